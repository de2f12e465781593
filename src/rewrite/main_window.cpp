#include "rewrite/main_window.h"

#include "account/account_requests.h"
#include "history/history_keeping.h"
#include "history/main_window_extras.h"
#include "rewrite/main_window_logic.h"
#include "rewrite/rewrite_request.h"
#include "service/codec.h"
#include "service/service_base.h"
#include "shell/process.h"
#include "shell/session_state.h"
#include "ui_MainWindow.h"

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
};

// One rewrite run, on its own thread.
void RewriteWorker(const RunControls& c) {
    SetProperty(c.before, Prop::Text, QString());
    SetProperty(c.after, Prop::Text, QString());

    const std::string article = Utf8(GetText(c.input));
    const int mode = GetProperty(c.mode, Prop::CurrentItem).toInt();

    const RewriteOutcome outcome = RewriteArticle(article, mode, State().IsVip.load(), State().SessionCookies);
    if (outcome.Succeeded) {
        SetProperty(c.before, Prop::Text, ToQ(outcome.BeforeText));
        SetProperty(c.after, Prop::Text, ToQ(outcome.AfterText));
    } else {
        ShowMessage(ToQ(RewriteFailureMessage()), kIconInformation);
        OpenUrl(ToQ(ServiceBase()));
    }

    // The counts are those of the texts as the boxes hold them now.
    SetProperty(c.beforeCount, Prop::Caption, QString::number(CountChars(Utf8(GetText(c.before)))));
    SetProperty(c.afterCount, Prop::Caption, QString::number(CountChars(Utf8(GetText(c.after)))));
    if (outcome.Succeeded) {
        SetProperty(c.status, Prop::Caption, QString::fromUtf8(kRewriteDone));
        KeepRewrite(mode, outcome.BeforeText, outcome.AfterText);
    }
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
    // The account name ends where the sign-in button begins.
    ui->透明标签_用户名->setContentsMargins(0, 0, ui->透明标签_用户名->geometry().right() - ui->图形按钮1->x() + 1, 0);
    AttachHistoryAndBatch(this);
}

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
    if (PollSession(State().CsrfToken, State().SessionCookies) != WatchVerdict::Ended) {
        return;
    }
    // Stopped before the message, so no poll runs while the message waits for the user.
    SetProperty(ui->时钟1, Prop::TimerPeriod, 0);
    KeepDraftBeforeEnd(this);
    ShowMessage(QStringLiteral("你的登录已到期，或已在其它地方登录"), kIconInformation);
    TerminateOwnProcess();
}

void MainWindow::DailySignIn() {
    ShowMessage(ToQ(SignInToday(State().SessionCookies)), kIconInformation);
}

MainWindow::~MainWindow() = default;

void MainWindow::StartRewrite() {
    const std::string refusal = ArticleRefusal(Utf8(GetText(ui->超级编辑框1)));
    if (!refusal.empty()) {
        ShowMessage(ToQ(refusal), kIconInformation);
        return;
    }
    const RunControls controls{ui->超级编辑框1,   ui->组合框1,       ui->超级编辑框2, ui->超级编辑框3,
                               ui->透明标签_之前, ui->透明标签_之后, ui->透明标签4};
    StartThread([controls] { RewriteWorker(controls); });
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

} // namespace runse
