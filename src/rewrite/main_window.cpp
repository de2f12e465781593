#include "rewrite/main_window.h"

#include "account/account_requests.h"
#include "rewrite/changes.h"
#include "history/history_keeping.h"
#include "history/main_window_extras.h"
#include "rewrite/main_window_logic.h"
#include "rewrite/protected_terms.h"
#include "rewrite/rewrite_request.h"
#include "service/codec.h"
#include "service/service_base.h"
#include "shell/process.h"
#include "shell/session_state.h"
#include "ui_MainWindow.h"

#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSettings>
#include <QStyle>
#include <QVBoxLayout>

#include <chrono>

namespace runse {

namespace {

std::string Utf8(const QString& text) {
    return text.toStdString();
}

QString ToQ(const std::string& text) {
    return QString::fromStdString(text);
}

// The controls a rewrite run touches, held weakly: the worker reaches them only through the
// toolkit, and a control that is gone ignores it.
struct RunControls {
    QPointer<QObject> input;
    QPointer<QObject> mode;
    QPointer<QObject> before;
    QPointer<QObject> after;
    QPointer<QObject> beforeCount;
    QPointer<QObject> afterCount;
    QPointer<QObject> status;
    QPointer<QObject> score;
};

QVariantList Runs(const std::vector<TextRun>& runs) {
    QVariantList list;
    for (const TextRun& r : runs) {
        list.append(QPoint(r.start, r.length));
    }
    return list;
}

// One rewrite run, on its own thread. The protected terms go out as placeholders and come back.
void RewriteWorker(const RunControls& c, const std::vector<std::string>& terms) {
    SetProperty(c.before, Prop::Text, QString());
    SetProperty(c.after, Prop::Text, QString());
    SetProperty(c.score, Prop::Caption, QString());

    const std::string article = Utf8(GetText(c.input));
    const int mode = GetProperty(c.mode, Prop::CurrentItem).toInt();

    const ProtectedRewrite run =
        RewriteArticleProtected(article, mode, State().IsVip.load(), State().SessionCookies, terms);
    const RewriteOutcome& outcome = run.outcome;
    const bool restored = outcome.Succeeded && run.unrestored.empty();
    if (restored) {
        SetProperty(c.before, Prop::Text, ToQ(outcome.BeforeText));
        SetProperty(c.after, Prop::Text, ToQ(outcome.AfterText));
        // What changed, marked in both boxes, and the score beside the count.
        const TextChanges changes = CompareTexts(outcome.BeforeText, outcome.AfterText);
        SetProperty(c.before, Prop::Highlights, Runs(changes.removed));
        SetProperty(c.after, Prop::Highlights, Runs(changes.added));
        SetProperty(c.score, Prop::Caption, ToQ(RewriteScoreText(changes)));
    } else if (outcome.Succeeded) {
        // A term did not come back whole: the text is not shown rather than shown altered.
        SetProperty(c.before, Prop::Text, ToQ(outcome.BeforeText));
        ShowMessage(ToQ(UnrestoredTermsMessage(run.unrestored)), kIconInformation);
    } else {
        ShowMessage(ToQ(RewriteFailureMessage()), kIconInformation);
        OpenUrl(ToQ(ServiceBase()));
    }

    // The counts are those of the texts as the boxes hold them now.
    SetProperty(c.beforeCount, Prop::Caption, QString::number(CountChars(Utf8(GetText(c.before)))));
    SetProperty(c.afterCount, Prop::Caption, QString::number(CountChars(Utf8(GetText(c.after)))));
    if (restored) {
        KeepRewrite(mode, outcome.BeforeText, outcome.AfterText);
    }
    // The status line never keeps saying "running" after a run that ended without a result.
    SetProperty(c.status, Prop::Caption,
                QString::fromUtf8(restored            ? kRewriteDone
                                  : outcome.Succeeded ? kRewriteKeptBack
                                                      : kRewriteFailed));
}

QSettings Settings() {
    // The per-user settings of the workspace, apart from Config.ini and its credentials.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QCoreApplication::applicationName(),
                     QStringLiteral("workspace"));
}

} // namespace

MainWindow::MainWindow() : ui(std::make_unique<Ui::MainWindow>()) {
    ui->setupUi(this);
    ApplyDefinition();

    connect(ui->按钮1, &QPushButton::clicked, this, &MainWindow::StartRewrite);
    connect(ui->组合框1, &QComboBox::activated, this, &MainWindow::ModeGate);
    connect(ui->超级编辑框1, &QPlainTextEdit::textChanged, this, &MainWindow::LiveCharCount);
    connect(ui->时钟2, &Timer::elapsed, this, &MainWindow::RecolourLink);
    connect(ui->图形按钮2, &QAbstractButton::clicked, this, [this] { SetProperty(this, Prop::WindowState, 2); });
    connect(ui->图形按钮3, &QAbstractButton::clicked, this, [this] {
        KeepDraftBeforeEnd(this);
        EndProgram();
    });
    connect(ui->图形按钮4, &QAbstractButton::clicked, this, [] { OpenUrl(ToQ(ServiceBase())); });
    connect(ui->透明标签2, &TransparentLabel::pressed, this, [] { OpenUrl(ToQ(ServiceBase())); });
    connect(ui->时钟1, &Timer::elapsed, this, &MainWindow::SessionWatch);
    connect(ui->图形按钮1, &QAbstractButton::clicked, this, &MainWindow::DailySignIn);
    connect(ui->按钮_复制, &QPushButton::clicked, this, &MainWindow::CopyResult);
    connect(ui->按钮_锁定词, &QPushButton::clicked, this, &MainWindow::EditProtectedTerms);
    const QStringList stored = Settings().value(QStringLiteral("protectedTerms")).toStringList();
    for (const QString& term : stored) {
        m_terms.push_back(Utf8(term));
    }
    ShowTermCount();
    // The account name ends where the sign-in button begins.
    ui->透明标签_用户名->setContentsMargins(0, 0, ui->透明标签_用户名->geometry().right() - ui->图形按钮1->x() + 1, 0);
    AttachHistoryAndBatch(this);
}

MainWindow::~MainWindow() = default;

void MainWindow::OnCreated() {
    ShowMemberStatus();
}

void MainWindow::ShowMemberStatus() {
    const int isVip = State().IsVip.load();
    if (isVip == 0) {
        SetProperty(ui->透明标签_用户组, Prop::Caption, QStringLiteral("注册会员"));
    } else if (isVip == 1) {
        SetProperty(ui->透明标签_用户组, Prop::Caption, QStringLiteral("VIP会员"));
        SetProperty(ui->透明标签_到期时间, Prop::Caption, QStringLiteral("VIP会员到期时间：") + ToQ(State().VipExpiry));
        SetProperty(ui->透明标签_到期时间, Prop::Visible, true);
    }
}

void MainWindow::SessionWatch() {
    // The window stays alive while the service is asked; a tick that comes meanwhile waits its turn.
    if (m_watchRunning) {
        return;
    }
    m_watchRunning = true;
    WatchVerdict verdict = WatchVerdict::NoReply;
    RunWhileResponsive(nullptr, [&verdict] { verdict = PollSession(State().CsrfToken, State().SessionCookies); });
    m_watchRunning = false;
    if (verdict != WatchVerdict::Ended) {
        return;
    }
    // Stopped before the message, so no poll runs while the message waits for the user.
    SetProperty(ui->时钟1, Prop::TimerPeriod, 0);
    KeepDraftBeforeEnd(this);
    ShowMessage(QStringLiteral("你的登录已到期，或已在其它地方登录"), kIconInformation);
    TerminateOwnProcess();
}

void MainWindow::DailySignIn() {
    std::string message;
    RunWhileResponsive(ui->图形按钮1, [&message] { message = SignInToday(State().SessionCookies); });
    ShowMessage(ToQ(message), kIconInformation);
}

void MainWindow::StartRewrite() {
    const std::string refusal = ArticleRefusal(Utf8(GetText(ui->超级编辑框1)));
    if (!refusal.empty()) {
        ShowMessage(ToQ(refusal), kIconInformation);
        return;
    }
    const RunControls controls{ui->超级编辑框1,   ui->组合框1,       ui->超级编辑框2, ui->超级编辑框3,
                               ui->透明标签_之前, ui->透明标签_之后, ui->透明标签4,   ui->透明标签_改写率};
    StartThread([controls, terms = m_terms] { RewriteWorker(controls, terms); });
    // The worker's first change needs this thread, so this caption is in place before it.
    SetProperty(ui->透明标签4, Prop::Caption, QString::fromUtf8(kRewriteRunning));
}

void MainWindow::ModeGate(int item) {
    const std::string refusal = ModeRefusal(State().IsVip.load(), item);
    if (!refusal.empty()) {
        ShowMessage(ToQ(refusal), kIconInformation);
        SetProperty(ui->组合框1, Prop::CurrentItem, 0);
    }
}

void MainWindow::LiveCharCount() {
    SetProperty(ui->透明标签_字数统计, Prop::Caption, ToQ(LiveCountCaption(Utf8(GetText(ui->超级编辑框1)))));
}

void MainWindow::RecolourLink() {
    const auto seed = static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    SetProperty(ui->透明标签2, Prop::TextColor, static_cast<int>(RandomTextColour(seed)));
}

void MainWindow::CopyResult() {
    QString text = GetText(ui->超级编辑框3);
#ifndef _WIN32
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); // the line breaks of this platform
#endif
    QGuiApplication::clipboard()->setText(text);
    SetProperty(ui->透明标签4, Prop::Caption,
                text.isEmpty() ? QStringLiteral("没有可复制的结果") : QStringLiteral("已复制到剪贴板"));
}

void MainWindow::EditProtectedTerms() {
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("锁定词"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* help = new QLabel(QStringLiteral("润色时原样保留的词，每行一个：品牌名、关键词、产品型号。"), &dialog);
    help->setTextFormat(Qt::PlainText);
    help->setWordWrap(true);
    auto* editor = new QPlainTextEdit(&dialog);
    editor->setObjectName(QStringLiteral("锁定词编辑框"));
    QStringList lines;
    for (const std::string& term : m_terms) {
        lines << ToQ(term);
    }
    editor->setPlainText(lines.join(QLatin1Char('\n')));
    editor->setPlaceholderText(QStringLiteral("例如：\n润色宝\nACME-9000"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("保存"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    cancel->setProperty("role", QStringLiteral("secondary"));
    cancel->style()->unpolish(cancel); // the style sheet reads the property again
    cancel->style()->polish(cancel);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(help);
    layout->addWidget(editor);
    layout->addWidget(buttons);
    dialog.resize(320, 300);
    if (s_termsEditorHook) {
        s_termsEditorHook(&dialog);
    }
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    m_terms = ParseTermList(Utf8(editor->toPlainText()));
    QStringList stored;
    for (const std::string& term : m_terms) {
        stored << ToQ(term);
    }
    QSettings settings = Settings();
    settings.setValue(QStringLiteral("protectedTerms"), stored);
    ShowTermCount();
}

void MainWindow::ShowTermCount() {
    SetProperty(ui->按钮_锁定词, Prop::Caption,
                m_terms.empty() ? QStringLiteral("锁定词") : QStringLiteral("锁定词（%1）").arg(m_terms.size()));
}

std::function<void(QDialog*)> MainWindow::s_termsEditorHook;

} // namespace runse
