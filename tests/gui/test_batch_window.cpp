// The batch window as a user meets it: real windows under the offscreen platform, real files in
// temporary folders, and the stand-in service as a real process on loopback. Where a test must act
// between two requests, a loopback peer holds the requests back: in front of the stand-in, passing
// them on, or in its place, to look at a run in the middle. Message boxes are answered through the
// toolkit's seam.

#include "account/account_requests.h"
#include "account/login_request.h"
#include "batch/batch_window.h"
#include "history/history_keeping.h"
#include "history/history_window.h"
#include "rewrite/changes.h"
#include "service/codec.h"
#include "service/service_base.h"
#include "shell/look.h"
#include "shell/session_state.h"
#include "shell/toolkit.h"
#include "standin_process.h"
#include "test_peer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <curl/curl.h>

#include <cmath>

#include <atomic>
#include <chrono>
#include <thread>

namespace runse {

using test::StandinProcess;

namespace {

void SaveShot(QWidget* w, const QString& name) {
    const QString dir = qEnvironmentVariable("RUNSE_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        w->grab().save(dir + QStringLiteral("/") + name + QStringLiteral(".png"));
    }
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray Gbk(const QString& text) {
    const std::string bytes = Utf8ToLocal(text.toStdString());
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// An article of Chinese paragraphs, each indented with two full-width spaces and followed by a blank
// line, long enough to reach `characters`.
QString Article(int characters, const QString& lineBreak) {
    const QStringList sentences = {
        QStringLiteral("我们今天一起去公园散步，天气非常好，大家都很开心。"),
        QStringLiteral("这个方法可以帮助我们提高工作效率，节省很多时间。"),
        QStringLiteral("随着科技的发展，人们的生活发生了很大的变化。"),
        QStringLiteral("学习是一件需要长期坚持的事情，不能半途而废。"),
    };
    QString text;
    int sentence = 0;
    while (text.size() < characters) {
        text += QStringLiteral("　　");
        for (int i = 0; i < 12; ++i) {
            text += sentences[sentence++ % sentences.size()];
        }
        text += lineBreak + lineBreak;
    }
    return text;
}

// The shape of a text without its words: per line, whether it is blank and whether it is indented.
QStringList Shape(const QString& text) {
    QStringList shape;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        shape << (line.trimmed().isEmpty()                  ? QStringLiteral("blank")
                  : line.startsWith(QStringLiteral("　　")) ? QStringLiteral("indented")
                                                            : QStringLiteral("line"));
    }
    return shape;
}

// Signs in to the stand-in as the login window does, into the program's session.
bool SignInToStandin(const char* account, const char* password) {
    State().SessionCookies.Set("");
    FetchCaptchaBytes(State().SessionCookies);
    const LoginOutcome outcome = SignIn(account, password, test::kStandinCaptcha, State().SessionCookies);
    if (outcome.result != LoginOutcome::Result::SignedIn) {
        return false;
    }
    State().CsrfToken = outcome.CsrfToken;
    State().IsVip = outcome.Level.IsVip;
    return true;
}

// The same account signed in on another computer: the program's session ends.
bool SignInElsewhere(const char* account, const char* password) {
    CookieJar other;
    FetchCaptchaBytes(other);
    return SignIn(account, password, test::kStandinCaptcha, other).result == LoginOutcome::Result::SignedIn;
}

std::size_t CollectInto(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// A loopback peer in front of the stand-in: every request goes on to the stand-in as it came and its
// reply (status, body, cookies) comes back; rewrite requests beyond the number allowed are held
// until the test allows more, so a test knows exactly between which two requests it acts.
class HoldingProxy {
public:
    explicit HoldingProxy(std::string target) : m_target(std::move(target)) {
        m_peer.SetHandler([this](const test::RecordedRequest& request) {
            if (request.target.find("/Tarvo_Ai/data/") != std::string::npos) {
                const int n = ++m_rewrites;
                const QDeadlineTimer deadline(20000);
                while (n > m_allowed.load() && !deadline.hasExpired()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
            return Forward(request);
        });
    }
    std::string BaseUrl() const { return m_peer.BaseUrl(); }
    void AllowRewrites(int n) { m_allowed = n; }
    int RewritesArrived() const { return m_rewrites.load(); }

private:
    test::PeerReply Forward(const test::RecordedRequest& request) const {
        CURL* curl = curl_easy_init();
        curl_slist* headers = nullptr;
        for (const std::string& line : request.headerLines) {
            const QByteArray name = QByteArray::fromStdString(line.substr(0, line.find(':'))).toLower();
            if (name != "host" && name != "content-length" && name != "connection" && name != "expect") {
                headers = curl_slist_append(headers, line.c_str());
            }
        }
        headers = curl_slist_append(headers, "Expect:");
        const std::string url = m_target + request.target;
        std::string body;
        std::string replyHeaders;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        if (request.method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        }
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectInto);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CollectInto);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &replyHeaders);
        curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        test::PeerReply reply = test::PeerReply::Text(body, static_cast<int>(status));
        for (const QByteArray& line : QByteArray::fromStdString(replyHeaders).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.toLower().startsWith("set-cookie:") || trimmed.toLower().startsWith("content-type:")) {
                reply.headers.push_back(trimmed.toStdString());
            }
        }
        return reply;
    }

    std::string m_target;
    test::TestPeer m_peer;
    std::atomic<int> m_allowed{1 << 30};
    std::atomic<int> m_rewrites{0};
};

std::vector<QString> MessageTexts() {
    std::vector<QString> texts;
    for (const auto& m : testing::ShownMessages()) {
        texts.push_back(m.text);
    }
    return texts;
}

} // namespace

class TestBatchWindow : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> folder;
    QTemporaryDir places;
    std::unique_ptr<StandinProcess> standin;
    BatchWindow* window = nullptr;

    QString In(const QString& name) const { return folder->filePath(QStringLiteral("in/") + name); }
    QString Out(const QString& name) const { return folder->filePath(QStringLiteral("out/") + name); }
    template <class T = QWidget> T* Control(const char* name) { return window->findChild<T*>(QString::fromUtf8(name)); }
    QTreeWidget* List() { return Control<QTreeWidget>("列表_文件"); }
    QString Cell(int row, int column) { return List()->topLevelItem(row)->text(column); }
    QString StateOf(int row) { return Cell(row, 3); }
    QStringList Names() {
        QStringList names;
        for (int i = 0; i < List()->topLevelItemCount(); ++i) {
            names << Cell(i, 0);
        }
        return names;
    }
    void Click(const char* name) { QTest::mouseClick(Control(name), Qt::LeftButton); }
    void WaitForTheEnd() {
        QTRY_VERIFY_WITH_TIMEOUT(!window->Running(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(testing::RunningThreads(), 0, 10000);
    }
    void StartStandin(QStringList extra = {}) {
        standin = std::make_unique<StandinProcess>(extra);
        QVERIFY(!standin->Base().isEmpty());
        OverrideServiceBaseForTesting(standin->Base().toStdString());
    }
    // The name of the n-th small file (from 0), and of its output.
    static QString Small(int n) { return QStringLiteral("%1.txt").arg(n + 1, 3, 10, QLatin1Char('0')); }
    static QString SmallOut(int n) { return QStringLiteral("%1.润色.txt").arg(n + 1, 3, 10, QLatin1Char('0')); }
    // Files 001.txt ... of one line each, in the input folder, listed in the window.
    void ListSmallFiles(int count) {
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            const QString path = In(Small(i));
            Write(path, QStringLiteral("第%1篇：我们今天一起去公园散步，天气非常好。").arg(i + 1).toUtf8());
            paths << path;
        }
        window->AddInputs(paths);
        window->SetOutputFolder(folder->filePath(QStringLiteral("out")));
    }

private slots:
    void initTestCase() {
        // The workspace settings and the history in folders of the test's own.
        qputenv("XDG_CONFIG_HOME", places.path().toUtf8());
        qputenv("XDG_DATA_HOME", places.path().toUtf8());
        curl_global_init(CURL_GLOBAL_DEFAULT);
        QCoreApplication::setApplicationName(QStringLiteral("runse"));
        ApplyLook(*qApp);
        testing::SetEndProgramHook([] {});
        testing::RecordOpenedUrls(true);
        // Where a batch keeps its pieces, as the program wires it: the history, marked as a batch's.
        SetBatchRewriteKeeper([](int mode, const std::string& before, const std::string& after) {
            KeepRewrite(mode, before, after, true);
        });
    }

    void init() {
        folder = std::make_unique<QTemporaryDir>();
        QDir(folder->path()).mkpath(QStringLiteral("in"));
        QDir(folder->path()).mkpath(QStringLiteral("out"));
        testing::ClearShownMessages();
        testing::SetAutoAnswer(true);
        State().IsVip = 0;
        window = LoadWindow<BatchWindow>();
    }

    void cleanup() {
        QTRY_COMPARE_WITH_TIMEOUT(testing::RunningThreads(), 0, 20000);
        delete window;
        window = nullptr;
        standin.reset();
    }

    // A folder of articles in three encodings, one of 7,000 characters, one that is not text, and
    // files that are not articles; outputs in a folder of their own.
    void folderOfMixedFiles() {
        StartStandin();
        QVERIFY(SignInToStandin("vipdemo", "vip12345"));
        const QString article = Article(300, QStringLiteral("\r\n"));
        Write(In(QStringLiteral("a-utf8.txt")), article.toUtf8());
        Write(In(QStringLiteral("b-bom.txt")), QByteArray("\xEF\xBB\xBF") + article.toUtf8());
        Write(In(QStringLiteral("c-gbk.txt")), Gbk(article));
        const QString longArticle = Article(7000, QStringLiteral("\n"));
        QVERIFY(longArticle.size() >= 7000);
        Write(In(QStringLiteral("d-long.txt")), longArticle.toUtf8());
        Write(In(QStringLiteral("e-picture.txt")), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
        Write(In(QStringLiteral("notes.md")), "not an article");
        Write(In(QStringLiteral("old.润色.txt")), "an output of an earlier run");

        window->AddInputs({folder->filePath(QStringLiteral("in"))});
        QCOMPARE(Names(), (QStringList{"a-utf8.txt", "b-bom.txt", "c-gbk.txt", "d-long.txt", "e-picture.txt"}));
        QCOMPARE(Cell(0, 1), QStringLiteral("UTF-8"));
        QCOMPARE(Cell(1, 1), QStringLiteral("UTF-8 BOM"));
        QCOMPARE(Cell(2, 1), QStringLiteral("GBK"));
        QCOMPARE(Cell(2, 2), QString::number(article.size()));
        QCOMPARE(Cell(4, 1), QStringLiteral("不是文本"));
        // Outputs go beside the inputs until another folder is chosen.
        QCOMPARE(Control<QLineEdit>("编辑框_输出文件夹")->text(),
                 QDir::toNativeSeparators(folder->filePath(QStringLiteral("in"))));
        window->SetOutputFolder(folder->filePath(QStringLiteral("out")));
        // Adding the same folder again adds nothing.
        window->AddInputs({folder->filePath(QStringLiteral("in")), In(QStringLiteral("a-utf8.txt"))});
        QCOMPARE(List()->topLevelItemCount(), 5);

        Click("按钮_开始");
        QVERIFY(window->Running());
        QVERIFY(!Control("按钮_添加文件")->isEnabled());
        WaitForTheEnd();

        // The same article in three encodings gives the same UTF-8 output, without a byte-order mark.
        const QByteArray first = ReadAll(Out(QStringLiteral("a-utf8.润色.txt")));
        QVERIFY(!first.isEmpty());
        QVERIFY(first != article.toUtf8());
        QVERIFY(!first.startsWith("\xEF\xBB\xBF"));
        QCOMPARE(ReadAll(Out(QStringLiteral("b-bom.润色.txt"))), first);
        QCOMPARE(ReadAll(Out(QStringLiteral("c-gbk.润色.txt"))), first);
        QCOMPARE(QString::fromUtf8(first).toUtf8(), first); // valid UTF-8

        // The long article came back whole, in order, with every line break where it was.
        const QString rewrittenLong = QString::fromUtf8(ReadAll(Out(QStringLiteral("d-long.润色.txt"))));
        QVERIFY(rewrittenLong != longArticle);
        QCOMPARE(Shape(rewrittenLong), Shape(longArticle));
        QVERIFY(StateOf(3).startsWith(QStringLiteral("完成（分 ")));
        QVERIFY2(StateOf(3) != QStringLiteral("完成（分 1 段润色）"), qPrintable(StateOf(3)));

        QCOMPARE(StateOf(0), QStringLiteral("完成"));
        // The 改写率 of a finished file is the one the main window shows for the same texts.
        const QString rate =
            QString::number(std::lround(CompareTexts(ReadAll(In(QStringLiteral("a-utf8.txt"))).toStdString(),
                                                     ReadAll(Out(QStringLiteral("a-utf8.润色.txt"))).toStdString())
                                            .rewriteRate)) +
            QStringLiteral("%");
        QCOMPARE(Cell(0, 4), rate);
        QCOMPARE(Cell(4, 4), QString()); // none for a file that failed
        QCOMPARE(StateOf(4), QStringLiteral("失败：不是文本文件"));
        QVERIFY(!QFile::exists(Out(QStringLiteral("e-picture.润色.txt"))));
        QCOMPARE(QDir(folder->filePath(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden).size(), 4);
        QCOMPARE(Control<QLabel>("标签_进度")->text(), QStringLiteral("已处理 5 / 5"));
        QVERIFY(Control<QLabel>("标签_积分")->text().startsWith(QStringLiteral("剩余积分：9")));
        QCOMPARE(Control<QLabel>("标签_状态")->text(), QStringLiteral("全部处理完：完成 4 个，跳过 0 个，失败 1 个"));
        QVERIFY(MessageTexts().empty());
        QVERIFY(Control("按钮_开始")->isEnabled());
        QVERIFY(!Control("按钮_停止")->isEnabled());
        window->show();
        SaveShot(window, QStringLiteral("BatchWindow-done"));
    }

    // Inputs whose outputs would share a name: the same name in two folders, names that differ only
    // in letter case. Each gets an output of its own; an output picked as a file is not an input.
    void namesNeverShareAnOutput() {
        StartStandin();
        QVERIFY(SignInToStandin("vipdemo", "vip12345"));
        QDir(folder->path()).mkpath(QStringLiteral("in/2023"));
        QDir(folder->path()).mkpath(QStringLiteral("in/2024"));
        const QStringList inputs = {QStringLiteral("2023/01.txt"), QStringLiteral("2024/01.txt"),
                                    QStringLiteral("b.txt"), QStringLiteral("b.TXT"), QStringLiteral("a.txt")};
        for (int i = 0; i < inputs.size(); ++i) {
            Write(In(inputs[i]), QStringLiteral("K%1：我们今天一起去公园散步，天气非常好。").arg(i).toUtf8());
        }
        Write(In(QStringLiteral("a.润色.txt")), "an output of an earlier run");
        // A legal input name whose output name would pass the file system's 255 bytes.
        const QString longName = QString(QLatin1Char('x')).repeated(250) + QStringLiteral(".txt");
        Write(In(longName), "K9：我们今天一起去公园散步。");
        window->AddInputs({In(QStringLiteral("2023")), In(QStringLiteral("2024")), In(QStringLiteral("b.txt")),
                           In(QStringLiteral("b.TXT")), In(QStringLiteral("a.txt")), In(QStringLiteral("a.润色.txt")),
                           In(longName)});
        QCOMPARE(Names(), (QStringList{"01.txt", "01.txt", "b.txt", "b.TXT", "a.txt", longName}));
        window->SetOutputFolder(folder->filePath(QStringLiteral("out")));
        QCOMPARE(StateOf(3), QStringLiteral("等待"));
        QVERIFY2(StateOf(5).startsWith(QStringLiteral("无法处理：输出文件名太长")), qPrintable(StateOf(5)));

        Click("按钮_开始");
        WaitForTheEnd();
        const QStringList outputs = {QStringLiteral("2023/01.润色.txt"), QStringLiteral("2024/01.润色.txt"),
                                     QStringLiteral("b.润色.txt"), QStringLiteral("b (2).润色.txt"),
                                     QStringLiteral("a.润色.txt")};
        for (int i = 0; i < outputs.size(); ++i) {
            QCOMPARE(StateOf(i), QStringLiteral("完成"));
            QVERIFY2(ReadAll(Out(outputs[i])).startsWith(QStringLiteral("K%1").arg(i).toUtf8()),
                     qPrintable(outputs[i]));
        }
        QVERIFY(!QFile::exists(In(QStringLiteral("a.润色.润色.txt"))));
        QVERIFY(!QFile::exists(Out(QStringLiteral("a.润色.润色.txt"))));
        // Refused before any request: five files done for five requests.
        QVERIFY2(StateOf(5).startsWith(QStringLiteral("失败：输出文件名太长")), qPrintable(StateOf(5)));
        QVERIFY(Control<QLabel>("标签_积分")->text().startsWith(QStringLiteral("剩余积分：")));
        QCOMPARE(Control<QLabel>("标签_状态")->text(), QStringLiteral("全部处理完：完成 5 个，跳过 0 个，失败 1 个"));
    }

    // The main window's protected terms hold in a batch too, and every piece of a written file is
    // kept in the history, marked as a batch rewrite.
    void protectedTermsAndHistory() {
        StartStandin();
        QVERIFY(SignInToStandin("vipdemo", "vip12345"));
        OpenProgramHistory();
        QVERIFY(ProgramHistory() != nullptr);
        QSettings workspace(QSettings::NativeFormat, QSettings::UserScope, QCoreApplication::applicationName(),
                            QStringLiteral("workspace"));
        workspace.setValue(QStringLiteral("protectedTerms"), QStringList{QStringLiteral("天气")});
        workspace.sync();
        const QString article = QStringLiteral("今天天气非常好，我们非常开心。").repeated(30);
        Write(In(QStringLiteral("a.txt")), article.toUtf8());
        window->AddInputs({In(QStringLiteral("a.txt"))});
        window->SetOutputFolder(folder->filePath(QStringLiteral("out")));
        Click("按钮_开始");
        WaitForTheEnd();
        workspace.remove(QStringLiteral("protectedTerms"));
        QCOMPARE(StateOf(0), QStringLiteral("完成"));
        const QString out = QString::fromUtf8(ReadAll(Out(QStringLiteral("a.润色.txt"))));
        QCOMPARE(out.count(QStringLiteral("天气")), 30); // the term kept every time
        QVERIFY(out != article);                         // the rest rewritten
        const std::vector<HistoryLine> lines = ProgramHistory()->Search("", 10);
        QCOMPARE(lines.size(), 1u);
        QVERIFY(lines[0].batch);
        // The history window marks it so.
        auto* history = LoadWindow<HistoryWindow>(HistoryWindow::OpenRecord());
        auto* list = history->findChild<QTreeWidget*>(QStringLiteral("列表_历史"));
        QCOMPARE(list->topLevelItemCount(), 1);
        QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("V1正常润色·批量"));
        delete history;
        HistoryRecord record;
        QVERIFY(ProgramHistory()->Get(lines[0].id, record));
        QCOMPARE(QString::fromStdString(record.before), article);
        QCOMPARE(QString::fromStdString(record.after), out);
    }

    // Files as a Windows user's come: Notepad's "Unicode", a short GBK text whose bytes are valid
    // UTF-8 too, a UTF-8 file with one stray byte. Written back in their own encodings when asked.
    void encodingsOfWindowsFiles() {
        StartStandin();
        QVERIFY(SignInToStandin("vipdemo", "vip12345"));
        const QString text = QStringLiteral("我们今天一起去公园散步，天气非常好。");
        QByteArray utf16("\xFF\xFE", 2);
        for (const QChar c : text) {
            utf16.append(static_cast<char>(c.unicode() & 0xFF)).append(static_cast<char>(c.unicode() >> 8));
        }
        Write(In(QStringLiteral("a-unicode.txt")), utf16);
        Write(In(QStringLiteral("b-short-gbk.txt")), Gbk(QStringLiteral("一时")));
        Write(In(QStringLiteral("c-stray.txt")), text.toUtf8() + "\x80" + text.toUtf8());
        window->AddInputs({folder->filePath(QStringLiteral("in"))});
        window->SetOutputFolder(folder->filePath(QStringLiteral("out")));
        QCOMPARE(Cell(0, 1), QStringLiteral("UTF-16 LE"));
        QCOMPARE(Cell(1, 1), QStringLiteral("GBK"));
        QCOMPARE(Cell(2, 1), QStringLiteral("UTF-8 ⚠"));
        QCOMPARE(List()->topLevelItem(2)->toolTip(1), QStringLiteral("有 1 处无法识别的字节，已显示为 �"));
        Control<QCheckBox>("选择框_原编码")->setChecked(true);
        Click("按钮_开始");
        WaitForTheEnd();
        QCOMPARE(StateOf(0), QStringLiteral("完成"));
        QCOMPARE(StateOf(1), QStringLiteral("完成"));
        QCOMPARE(StateOf(2), QStringLiteral("完成；注意：有 1 处无法识别的字节，已显示为 �"));
        QVERIFY(ReadAll(Out(QStringLiteral("a-unicode.润色.txt"))).startsWith("\xFF\xFE"));
        const QByteArray gbk = ReadAll(Out(QStringLiteral("b-short-gbk.润色.txt")));
        QCOMPARE(QString::fromStdString(LocalToUtf8(gbk.toStdString())).size(), 2);
        QVERIFY(QString::fromUtf8(ReadAll(Out(QStringLiteral("c-stray.润色.txt")))).contains(QChar(0xFFFD)));
    }

    // A second login of the same account elsewhere ends the session in the middle of the batch: it
    // happens while the second file's request is held on its way to the stand-in. The file done stays
    // done, and a start after signing in again skips it.
    void sessionEndedMidBatchThenRestart() {
        StartStandin();
        HoldingProxy proxy(standin->Base().toStdString());
        OverrideServiceBaseForTesting(proxy.BaseUrl());
        QVERIFY(SignInToStandin("demo", "demo1234"));
        ListSmallFiles(5);
        proxy.AllowRewrites(1);
        Click("按钮_开始");
        QTRY_COMPARE_WITH_TIMEOUT(proxy.RewritesArrived(), 2, 20000);
        QVERIFY(SignInElsewhere("demo", "demo1234"));
        proxy.AllowRewrites(1000);
        WaitForTheEnd();

        QCOMPARE(StateOf(0), QStringLiteral("完成"));
        QVERIFY(QFile::exists(Out(SmallOut(0))));
        QCOMPARE(StateOf(1), QStringLiteral("失败：请先登录"));
        for (int row = 1; row < 5; ++row) {
            QVERIFY(!QFile::exists(Out(SmallOut(row))));
            if (row > 1) {
                QCOMPARE(StateOf(row), QStringLiteral("等待"));
            }
        }
        QCOMPARE(proxy.RewritesArrived(), 2);
        QCOMPARE(Control<QLabel>("标签_状态")->text(),
                 QStringLiteral("登录已失效，已停止：完成 1 个，跳过 0 个，失败 1 个，未处理 3 个"));
        QTRY_COMPARE(MessageTexts().size(), 1u);
        QVERIFY(MessageTexts()[0].startsWith(QStringLiteral("批量润色已停止：你的登录已到期，或已在其它地方登录")));

        // Signed in again: the finished file is skipped, the rest are done.
        const QByteArray kept = ReadAll(Out(SmallOut(0)));
        QVERIFY(SignInToStandin("demo", "demo1234"));
        testing::ClearShownMessages();
        Click("按钮_开始");
        WaitForTheEnd();
        QCOMPARE(StateOf(0), QStringLiteral("跳过：已有输出文件"));
        for (int row = 1; row < 5; ++row) {
            QCOMPARE(StateOf(row), QStringLiteral("完成"));
            QVERIFY(QFile::exists(Out(SmallOut(row))));
        }
        QCOMPARE(proxy.RewritesArrived(), 6);
        QCOMPARE(ReadAll(Out(SmallOut(0))), kept);
        QCOMPARE(Control<QLabel>("标签_状态")->text(), QStringLiteral("全部处理完：完成 4 个，跳过 1 个，失败 0 个"));
        QVERIFY(MessageTexts().empty());
    }

    // Points run out: the batch stops with the service's reason, and what is done stays done.
    void pointsRunOut() {
        StartStandin({QStringLiteral("--start-points"), QStringLiteral("2")});
        FetchCaptchaBytes(State().RegisterCookies);
        const RegisterAnswer registered =
            SendRegistration("poor", "poor1234", "poor@example.com", test::kStandinCaptcha, State().RegisterCookies);
        QVERIFY2(registered.Succeeded, registered.Message.c_str());
        QVERIFY(SignInToStandin("poor", "poor1234"));
        ListSmallFiles(4);
        Click("按钮_开始");
        WaitForTheEnd();
        QCOMPARE(StateOf(0), QStringLiteral("完成"));
        QCOMPARE(StateOf(1), QStringLiteral("完成"));
        QCOMPARE(StateOf(2), QStringLiteral("失败：积分不足"));
        QCOMPARE(StateOf(3), QStringLiteral("等待"));
        QVERIFY(QFile::exists(Out(SmallOut(1))));
        QVERIFY(!QFile::exists(Out(SmallOut(2))));
        QCOMPARE(Control<QLabel>("标签_积分")->text(), QStringLiteral("剩余积分：0"));
        QCOMPARE(Control<QLabel>("标签_状态")->text(),
                 QStringLiteral("积分不足，已停止：完成 2 个，跳过 0 个，失败 1 个，未处理 1 个"));
        QTRY_COMPARE(MessageTexts().size(), 1u);
        QVERIFY(MessageTexts()[0].startsWith(QStringLiteral("批量润色已停止：积分不足。")));
    }

    void strengthFollowsTheMemberRules_data() {
        QTest::addColumn<int>("isVip");
        QTest::addColumn<bool>("refused");
        QTest::newRow("ordinary member") << 0 << true;
        QTest::newRow("VIP member") << 1 << false;
    }
    void strengthFollowsTheMemberRules() {
        QFETCH(int, isVip);
        QFETCH(bool, refused);
        State().IsVip = isVip;
        auto* combo = Control<QComboBox>("组合框_强度");
        QTest::keyClick(combo, Qt::Key_End);
        QCOMPARE(combo->currentIndex(), refused ? 0 : 2);
        QCOMPARE(MessageTexts(), refused ? std::vector<QString>{QStringLiteral("你还不是VIP会员，注册会员请使用V1写作")}
                                         : std::vector<QString>{});
    }

    void startRefusedWithoutFilesOrAWritableFolder() {
        Click("按钮_开始");
        QCOMPARE(MessageTexts(), std::vector<QString>{QStringLiteral("请先添加要润色的文章（.txt 文件或文件夹）")});
        QVERIFY(!window->Running());

        // An output folder below a file can never be made.
        ListSmallFiles(1);
        const QString below = In(Small(0)) + QStringLiteral("/out");
        window->SetOutputFolder(below);
        testing::ClearShownMessages();
        Click("按钮_开始");
        QCOMPARE(MessageTexts(), std::vector<QString>{QStringLiteral("输出文件夹无法写入，请重新选择：") +
                                                      QDir::toNativeSeparators(below)});
        QVERIFY(!window->Running());
        QCOMPARE(testing::RunningThreads(), 0);
    }

    // A run held in the middle of a long article (the service's replies held back by a test peer),
    // paused, then stopped: no request after the pause, the file in the middle left unwritten, the
    // files after it not touched.
    void pausedAndStoppedInTheMiddle() {
        test::TestPeer peer;
        OverrideServiceBaseForTesting(peer.BaseUrl());
        std::atomic<int> allowed{2};
        std::atomic<int> served{0};
        peer.SetHandler([&](const test::RecordedRequest& request) {
            const int n = ++served;
            while (n > allowed.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // The piece back with one word changed, escaped as the service escapes.
            const QString center = QString::fromUtf8(QByteArray::fromPercentEncoding(
                QByteArray::fromStdString(request.body.substr(7, request.body.find("&Cate=") - 7))));
            QString rewritten = center; // named: a range over replace() of a temporary would dangle
            rewritten.replace(QStringLiteral("今天"), QStringLiteral("今日"));
            QString escaped;
            for (const QChar c : std::as_const(rewritten)) {
                escaped += c == '\r'   ? QStringLiteral("\\r")
                           : c == '\n' ? QStringLiteral("\\n")
                                       : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            }
            return test::PeerReply::Text("{\"code\":\"0\",\"points\":" + std::to_string(500 - n) + ",\"html\":\"" +
                                         escaped.toStdString() + "\"}");
        });
        Write(In(QStringLiteral("a.txt")), Article(300, QStringLiteral("\r\n")).toUtf8());
        Write(In(QStringLiteral("b-long.txt")), Article(7000, QStringLiteral("\r\n")).toUtf8());
        for (const char* name : {"c.txt", "d.txt", "e.txt"}) {
            Write(In(QString::fromLatin1(name)), Article(200, QStringLiteral("\r\n")).toUtf8());
        }
        window->AddInputs({folder->filePath(QStringLiteral("in"))});
        window->SetOutputFolder(folder->filePath(QStringLiteral("out")));
        window->show();
        Click("按钮_开始");
        // The first file and the first piece of the long one are answered; the second piece waits.
        QTRY_VERIFY_WITH_TIMEOUT(StateOf(1).startsWith(QStringLiteral("进行中（第 1 / 4 ")), 20000);
        QCOMPARE(StateOf(0), QStringLiteral("完成"));
        QCOMPARE(Control<QLabel>("标签_进度")->text(), QStringLiteral("已处理 1 / 5"));
        QCOMPARE(Control<QProgressBar>("进度条1")->value(), 1);
        QCOMPARE(Control<QLabel>("标签_积分")->text(), QStringLiteral("剩余积分：498"));
        SaveShot(window, QStringLiteral("BatchWindow-running"));

        // Paused while the second piece is on its way: it is answered, and nothing more is asked.
        Click("按钮_暂停");
        QCOMPARE(Control<QPushButton>("按钮_暂停")->text(), QStringLiteral("继续"));
        allowed = 1000;
        QTRY_VERIFY_WITH_TIMEOUT(StateOf(1).startsWith(QStringLiteral("进行中（第 2 / 4 ")), 20000);
        QVERIFY(window->Running());

        Click("按钮_停止");
        QCOMPARE(Control<QLabel>("标签_状态")->text(), QStringLiteral("正在停止：等当前的请求完成…"));
        WaitForTheEnd();
        QCOMPARE(served.load(), 3);
        QCOMPARE(StateOf(1), QStringLiteral("已停止，未写出"));
        QCOMPARE(StateOf(2), QStringLiteral("等待"));
        QVERIFY(QFile::exists(Out(QStringLiteral("a.润色.txt"))));
        QVERIFY(!QFile::exists(Out(QStringLiteral("b-long.润色.txt"))));
        // The output, and the two pieces of the long file paid for, kept beside it.
        const QStringList left =
            QDir(folder->filePath(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        QCOMPARE(left.size(), 2);
        QVERIFY2(left[0].startsWith(QStringLiteral(".runse-")) && left[0].endsWith(QStringLiteral(".resume")),
                 qPrintable(left.join(QLatin1Char(' '))));
        QCOMPARE(Control<QLabel>("标签_状态")->text(),
                 QStringLiteral("已停止：完成 1 个，跳过 0 个，失败 0 个，未处理 4 个"));
        QCOMPARE(Control<QPushButton>("按钮_暂停")->text(), QStringLiteral("暂停"));
        QVERIFY(MessageTexts().empty());
        SaveShot(window, QStringLiteral("BatchWindow-stopped"));

        // Started again: the long file goes on from its third piece; what is left costs 2 + 3 pieces.
        window->SetOutputFolder(folder->filePath(QStringLiteral("out")));
        QCOMPARE(Control<QLabel>("标签_状态")->text(),
                 QStringLiteral("开始后将润色 4 个文件，共 5 段，约需 5 积分（每段 1 积分）；剩余积分 497"));
        Click("按钮_开始");
        WaitForTheEnd();
        QCOMPARE(served.load(), 8);
        QCOMPARE(StateOf(1), QStringLiteral("完成（分 4 段润色）"));
        const QString longOut = QString::fromUtf8(ReadAll(Out(QStringLiteral("b-long.润色.txt"))));
        QCOMPARE(longOut.size(), Article(7000, QStringLiteral("\r\n")).size());
        QVERIFY(!longOut.contains(QStringLiteral("今天")));
        QCOMPARE(QDir(folder->filePath(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden).size(), 5);
    }
};

} // namespace runse

QTEST_MAIN(runse::TestBatchWindow)
#include "test_batch_window.moc"
