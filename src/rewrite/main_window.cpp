#include "rewrite/main_window.h"

#include "account/account_requests.h"
#include "account/member_status.h"
#include "rewrite/changes.h"
#include "rewrite/protected_terms.h"
#include "rewrite/rewrite_request.h"
#include "rewrite/rewrite_rules.h"
#include "service/codec.h"
#include "service/service_base.h"
#include "shell/controls.h"
#include "shell/places.h"
#include "shell/process.h"
#include "shell/session_state.h"
#include "ui_MainWindow.h"

#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QShortcut>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace runse {

namespace {

// Quiet time after the last change of the article before it is offered to be kept as the draft.
constexpr int kDraftDelayMs = 2000;

std::string Utf8(const QString& text) {
    return text.toStdString();
}

QString ToQ(const std::string& text) {
    return QString::fromStdString(text);
}

QVariantList Runs(const std::vector<TextRun>& runs) {
    QVariantList list;
    for (const TextRun& r : runs) {
        list.append(QPoint(r.start, r.length));
    }
    return list;
}

PictureButton* TopBarButton(QWidget* parent, const char* name, const QRect& geometry, const QString& picture,
                            const QString& tip) {
    auto* button = new PictureButton(parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setGeometry(geometry);
    button->setNormalPicture(Picture::FromResource(picture));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    return button;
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
        if (MayEnd()) {
            EndProgram();
        }
    });
    connect(ui->图形按钮4, &QAbstractButton::clicked, this, [] { OpenUrl(ToQ(ServiceBase())); });
    connect(ui->透明标签2, &TransparentLabel::pressed, this, [] { OpenUrl(ToQ(ServiceBase())); });
    connect(ui->时钟1, &Timer::elapsed, this, &MainWindow::SessionWatch);
    connect(ui->图形按钮1, &QAbstractButton::clicked, this, &MainWindow::DailySignIn);
    connect(ui->按钮_复制, &QPushButton::clicked, this, &MainWindow::CopyResult);
    connect(ui->按钮_锁定词, &QPushButton::clicked, this, &MainWindow::EditProtectedTerms);
    const ProtectedTermSettings terms = LoadProtectedTermSettings();
    m_terms = terms.terms;
    m_termsIgnoreCase = terms.ignoreCase;
    ShowTermCount();
    // The account name ends where the sign-in button begins.
    ui->透明标签_用户名->setContentsMargins(0, 0, ui->透明标签_用户名->geometry().right() - ui->图形按钮1->x() + 1, 0);

    // The top bar is free between the web-site notice and the member group.
    PictureButton* history = TopBarButton(this, "图形按钮_历史记录", QRect(538, 0, 49, 38),
                                          QStringLiteral(":/windows/main_history.svg"), QStringLiteral("历史记录"));
    PictureButton* batch = TopBarButton(this, "图形按钮_批量润色", QRect(587, 0, 49, 38),
                                        QStringLiteral(":/windows/main_batch.svg"), QStringLiteral("批量润色"));
    connect(history, &QAbstractButton::clicked, this, &MainWindow::HistoryRequested);
    connect(batch, &QAbstractButton::clicked, this, &MainWindow::BatchRequested);

    // Whatever ends the process, the article can be on the disk a moment after the last change.
    auto* keep = new QTimer(this);
    keep->setObjectName(QStringLiteral("草稿计时"));
    keep->setSingleShot(true);
    keep->setInterval(kDraftDelayMs);
    connect(ui->超级编辑框1, &QPlainTextEdit::textChanged, keep, qOverload<>(&QTimer::start));
    connect(keep, &QTimer::timeout, this, [this] { emit ArticleToKeep(Article()); });

    // What a screen reader says of each control; nothing visible changes. The boxes are named by
    // the headings drawn above them.
    const std::pair<QWidget*, const char*> names[] = {
        {ui->超级编辑框1, "原文输入"},
        {ui->超级编辑框2, "原文"},
        {ui->超级编辑框3, "润色结果"},
        {ui->组合框1, "重写模式选择"},
        {ui->按钮1, "一键智能辅助写作"},
        {ui->按钮_复制, "复制润色结果"},
        {ui->按钮_锁定词, "编辑锁定词"},
        {ui->图形按钮4, "打开官网"},
        {ui->图形按钮1, "每日签到"},
        {ui->图形按钮2, "最小化"},
        {ui->图形按钮3, "关闭"},
        {history, "历史记录"},
        {batch, "批量润色"},
    };
    for (const auto& [control, name] : names) {
        control->setAccessibleName(QString::fromUtf8(name));
    }
    ui->透明标签1->setBuddy(ui->组合框1);
    // Tab goes in reading order: the top bar from left to right, the article with its controls,
    // then the two texts side by side.
    QWidget* const order[] = {ui->图形按钮4,   history,         batch,           ui->图形按钮1, ui->图形按钮2,
                              ui->图形按钮3,   ui->超级编辑框1, ui->按钮_锁定词, ui->组合框1,   ui->按钮1,
                              ui->超级编辑框2, ui->超级编辑框3, ui->按钮_复制};
    for (std::size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }
    // Ctrl+Enter in the article rewrites it; Ctrl+Shift+C copies the result from anywhere in the window.
    ui->超级编辑框1->installEventFilter(this);
    auto* copy = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), this);
    copy->setContext(Qt::WindowShortcut);
    connect(copy, &QShortcut::activated, this, &MainWindow::CopyResult);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->超级编辑框1 && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            key->modifiers().testFlag(Qt::ControlModifier)) {
            StartRewrite();
            return true;
        }
    }
    return ToolkitWindow::eventFilter(watched, event);
}

MainWindow::~MainWindow() = default;

void MainWindow::OnCreated() {
    ShowMemberStatus();
    // The first key the user presses goes into the article, never to a picture button.
    ui->超级编辑框1->setFocus(Qt::OtherFocusReason);
}

void MainWindow::ShowMemberStatus() {
    const MemberStatusLines lines = MemberStatusOf(State().IsVip.load(), State().VipExpiry);
    if (!lines.group.empty()) {
        SetProperty(ui->透明标签_用户组, Prop::Caption, ToQ(lines.group));
    }
    if (lines.showExpiry) {
        // A line wider than its place is elided, with the whole line in its tool tip.
        SetProperty(ui->透明标签_到期时间, Prop::Caption, ToQ(lines.expiry));
        SetProperty(ui->透明标签_到期时间, Prop::Visible, true);
    }
}

void MainWindow::SessionWatch() {
    // A tick that comes while the service is still being asked is skipped.
    if (m_watchRunning) {
        return;
    }
    m_watchRunning = true;
    RunRequest<WatchVerdict>(
        this, [token = State().CsrfToken] { return PollSession(token, State().SessionCookies); },
        [this](WatchVerdict verdict) {
            m_watchRunning = false;
            if (verdict != WatchVerdict::Ended) {
                return;
            }
            // Stopped before the message, so no poll runs while the message waits for the user.
            SetProperty(ui->时钟1, Prop::TimerPeriod, 0);
            emit ArticleToKeep(Article());
            ShowMessage(QStringLiteral("你的登录已到期，或已在其它地方登录"), kIconInformation);
            TerminateOwnProcess();
        });
}

void MainWindow::DailySignIn() {
    if (m_signInRunning) {
        return;
    }
    m_signInRunning = true;
    SetProperty(ui->图形按钮1, Prop::Disabled, true);
    RunRequest<std::string>(
        this, [] { return SignInToday(State().SessionCookies); },
        [this](std::string message) {
            m_signInRunning = false;
            SetProperty(ui->图形按钮1, Prop::Disabled, false);
            ShowMessage(ToQ(message), kIconInformation);
        });
}

void MainWindow::StartRewrite() {
    if (m_rewriteRunning) {
        return; // a second press would pay for a second rewrite of the same article
    }
    const std::string article = Utf8(GetText(ui->超级编辑框1));
    const std::string refusal = ArticleRefusal(article);
    if (!refusal.empty()) {
        ShowMessage(ToQ(refusal), kIconInformation);
        return;
    }
    const int mode = GetProperty(ui->组合框1, Prop::CurrentItem).toInt();
    m_rewriteRunning = true;
    // A button that goes off with the focus would hand it to the next box, the before box: the
    // article keeps it instead.
    if (ui->按钮1->hasFocus()) {
        ui->超级编辑框1->setFocus(Qt::OtherFocusReason);
    }
    SetProperty(ui->按钮1, Prop::Disabled, true);
    SetProperty(ui->超级编辑框2, Prop::Text, QString());
    SetProperty(ui->超级编辑框3, Prop::Text, QString());
    SetProperty(ui->透明标签_改写率, Prop::Caption, QString());
    SetProperty(ui->透明标签4, Prop::Caption, QString::fromUtf8(kRewriteRunning));
    // The protected terms go out as placeholders and come back; the texts are compared on the
    // worker too, and a rewrite shown whole is kept there, so the window never waits for either.
    RunRequest<RewriteDisplay>(
        this,
        [article, mode, isVip = State().IsVip.load(), terms = m_terms, ignoreCase = m_termsIgnoreCase,
         keeper = m_keeper] {
            const ProtectedRewrite run =
                RewriteArticleProtected(article, mode, isVip, State().SessionCookies, terms, ignoreCase);
            RewriteDisplay shown = DisplayOfRewrite(run);
            if (shown.keep && keeper) {
                keeper(mode, run.outcome.BeforeText, run.outcome.AfterText);
            }
            return shown;
        },
        [this](RewriteDisplay shown) {
            m_rewriteRunning = false;
            SetProperty(ui->按钮1, Prop::Disabled, false);
            SetProperty(ui->超级编辑框2, Prop::Text, ToQ(shown.before));
            SetProperty(ui->超级编辑框3, Prop::Text, ToQ(shown.after));
            if (shown.marked) {
                // What changed, marked in both boxes, and the score beside the count.
                SetProperty(ui->超级编辑框2, Prop::Highlights, Runs(shown.changes.removed));
                SetProperty(ui->超级编辑框3, Prop::Highlights, Runs(shown.changes.added));
                SetProperty(ui->透明标签_改写率, Prop::Caption, ToQ(shown.score));
            }
            if (!shown.message.empty()) {
                ShowMessage(ToQ(shown.message), kIconInformation);
            }
            if (shown.openSite) {
                OpenUrl(ToQ(ServiceBase()));
            }
            // The counts are those of the texts as the boxes hold them now.
            SetProperty(ui->透明标签_之前, Prop::Caption, QString::number(CountChars(Utf8(GetText(ui->超级编辑框2)))));
            SetProperty(ui->透明标签_之后, Prop::Caption, QString::number(CountChars(Utf8(GetText(ui->超级编辑框3)))));
            SetProperty(ui->透明标签4, Prop::Caption, ToQ(shown.status));
        });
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
    editor->setAccessibleName(QStringLiteral("锁定词列表"));
    editor->setTabChangesFocus(true); // one term a line: Tab goes on to the buttons
    help->setBuddy(editor);
    auto* ignoreCase = new QCheckBox(QStringLiteral("英文字母不区分大小写（acme 也保留 ACME、Acme）"), &dialog);
    ignoreCase->setObjectName(QStringLiteral("锁定词不区分大小写"));
    ignoreCase->setChecked(m_termsIgnoreCase);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("保存"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    for (QAbstractButton* button : buttons->buttons()) {
        button->setIcon(QIcon()); // the look draws its buttons without stock icons
    }
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    cancel->setProperty("role", QStringLiteral("secondary"));
    cancel->style()->unpolish(cancel); // the style sheet reads the property again
    cancel->style()->polish(cancel);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(help);
    layout->addWidget(editor);
    layout->addWidget(ignoreCase);
    layout->addWidget(buttons);
    dialog.resize(320, 300);
    if (s_termsEditorHook) {
        s_termsEditorHook(&dialog);
    }
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    m_terms = ParseTermList(Utf8(editor->toPlainText()));
    m_termsIgnoreCase = ignoreCase->isChecked();
    SaveProtectedTermSettings({m_terms, m_termsIgnoreCase});
    ShowTermCount();
}

void MainWindow::ShowTermCount() {
    SetProperty(ui->按钮_锁定词, Prop::Caption,
                m_terms.empty() ? QStringLiteral("锁定词") : QStringLiteral("锁定词（%1）").arg(m_terms.size()));
}

void MainWindow::ShowAccount(const QString& account) {
    SetProperty(ui->透明标签_用户名, Prop::Caption, account);
}

QString MainWindow::Article() const {
    return GetText(ui->超级编辑框1);
}

void MainWindow::PutBackArticle(const QString& article) {
    SetProperty(ui->超级编辑框1, Prop::Text, article);
}

bool MainWindow::ShowRecord(const std::string& before, const std::string& after) {
    if (m_rewriteRunning) {
        return false;
    }
    // The input box is left alone: what the user typed there stays.
    SetProperty(ui->超级编辑框2, Prop::Text, ToQ(before));
    SetProperty(ui->超级编辑框3, Prop::Text, ToQ(after));
    // The counts of the texts as the boxes hold them, as after a rewrite.
    SetProperty(ui->透明标签_之前, Prop::Caption, QString::number(CountChars(Utf8(GetText(ui->超级编辑框2)))));
    SetProperty(ui->透明标签_之后, Prop::Caption, QString::number(CountChars(Utf8(GetText(ui->超级编辑框3)))));
    // What changed and the score, as after the rewrite itself.
    const TextChanges changes = CompareTexts(before, after);
    SetProperty(ui->超级编辑框2, Prop::Highlights, Runs(changes.removed));
    SetProperty(ui->超级编辑框3, Prop::Highlights, Runs(changes.added));
    SetProperty(ui->透明标签_改写率, Prop::Caption, ToQ(RewriteScoreText(changes)));
    showNormal();
    raise();
    activateWindow();
    return true;
}

bool MainWindow::MayEnd() {
    if (m_endQuestion && !m_endQuestion()) {
        return false;
    }
    emit ArticleToKeep(Article());
    return true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!MayEnd()) {
        event->ignore();
        return;
    }
    ToolkitWindow::closeEvent(event);
}

std::function<void(QDialog*)> MainWindow::s_termsEditorHook;

} // namespace runse
