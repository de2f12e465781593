#include "account/login_window.h"

#include "account/account_requests.h"
#include "account/credentials.h"
#include "account/hint_edit.h"
#include "account/keyring.h"
#include "account/login_request.h"
#include "account/private_profile.h"
#include "rewrite/main_window.h"
#include "shell/controls.h"
#include "shell/process.h"
#include "shell/session_state.h"
#include "ui_LoginWindow.h"

#include <QDir>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStandardPaths>

namespace runse {

namespace {

const QString kLoginActive = QStringLiteral(":/windows/switch_login_active.svg");
const QString kRegisterActive = QStringLiteral(":/windows/switch_register_active.svg");

std::function<void(ToolkitWindow*)>& VersionCheck() {
    static std::function<void(ToolkitWindow*)> check;
    return check;
}

std::string Utf8(const QString& text) {
    return text.toStdString();
}

QString ToQ(const std::string& text) {
    return QString::fromStdString(text);
}

// What a registration sends, read on the window thread when the press is accepted, so a box
// emptied meanwhile cannot send an empty field.
struct Registration {
    std::string account;
    std::string password;
    std::string email;
    std::string captcha;
};

// One registration, on its own thread. The tab control is held weakly: a login may destroy the
// window while the registration runs, and a control that is gone ignores what the worker sets.
void RegisterWorker(const Registration& r, const QPointer<QObject>& pages, const QPointer<QObject>& button) {
    const RegisterAnswer answer = SendRegistration(r.account, r.password, r.email, r.captcha, State().RegisterCookies);
    // One registration at a time: the button takes presses again once the answer is in.
    SetProperty(button, Prop::Disabled, false);
    if (answer.Succeeded) {
        SetProperty(pages, Prop::CurrentTab, 0);
        ShowMessage(ToQ(answer.Message), kIconInformation);
        SetProperty(pages, Prop::CurrentTab, 0);
    } else {
        ShowMessage(ToQ(answer.Message), kIconInformation);
    }
}

// The field drawn around an edit box on a page picture: from the page's left margin, where the
// field's icon sits, to just beyond the box on the right, top and bottom.
QRect DrawnField(const QLineEdit* box) {
    constexpr int kPageMargin = 8;
    constexpr int kPad = 4;
    const QRect r = box->geometry();
    return QRect(QPoint(kPageMargin, r.top() - kPad - 1), QPoint(r.right() + kPad, r.bottom() + kPad + 1));
}

} // namespace

QString ConfigFilePath() {
#ifdef _WIN32
    return QString::fromStdString(ProgramDirectory()) + QStringLiteral("\\Config.ini");
#else
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    // The folder holds the remembered account: readable by its owner only.
    if (!QDir(folder).exists() && QDir().mkpath(folder)) {
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return folder + QStringLiteral("/Config.ini");
#endif
}

LoginWindow::LoginWindow() : ui(std::make_unique<Ui::LoginWindow>()) {
    ui->setupUi(this);
    ApplyDefinition();

    // The edit boxes are black on white whatever the palette of the look says.
    for (QLineEdit* box : findChildren<QLineEdit*>()) {
        QPalette palette = box->palette();
        palette.setColor(QPalette::Text, Qt::black);
        palette.setColor(QPalette::Base, Qt::white);
        box->setPalette(palette);
    }

    // A press anywhere on a drawn field, its icon and border included, puts the cursor in its box.
    ui->图片框3->installEventFilter(this);
    ui->图片框4->installEventFilter(this);

    connect(ui->图形按钮1, &QAbstractButton::clicked, this, &LoginWindow::ShowLoginPage);
    connect(ui->图形按钮2, &QAbstractButton::clicked, this, &LoginWindow::ShowRegisterPage);
    connect(ui->图形按钮3, &QAbstractButton::clicked, this, &LoginWindow::RunLogin);
    connect(ui->编辑框3, &QLineEdit::returnPressed, this, &LoginWindow::RunLogin);
    connect(ui->图形按钮4, &QAbstractButton::clicked, this, &LoginWindow::RegisterAccount);
    connect(ui->图形按钮12, &QAbstractButton::clicked, this, [] { EndProgram(); });
    connect(ui->图片框1, &PictureBox::pressed, this, [this] { FetchCaptcha(ui->图片框1, State().SessionCookies); });
    connect(ui->图片框5, &PictureBox::pressed, this, [this] { FetchCaptcha(ui->图片框5, State().RegisterCookies); });
    // Remembering the password needs the account, and forgetting the account forgets the password.
    connect(ui->选择框_记住密码, &QAbstractButton::clicked, this, [this](bool checked) {
        if (checked) {
            SetProperty(ui->选择框_记住账号, Prop::Checked, true);
        }
    });
    connect(ui->选择框_记住账号, &QAbstractButton::clicked, this, [this](bool checked) {
        if (!checked) {
            SetProperty(ui->选择框_记住密码, Prop::Checked, false);
        }
    });
}

LoginWindow::~LoginWindow() = default;

bool LoginWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && (watched == ui->图片框3 || watched == ui->图片框4)) {
        const auto* press = static_cast<QMouseEvent*>(event);
        for (QLineEdit* box : static_cast<QWidget*>(watched)->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly)) {
            if (press->button() == Qt::LeftButton && DrawnField(box).contains(press->position().toPoint())) {
                box->setFocus(Qt::MouseFocusReason);
                box->end(false);
                return true;
            }
        }
    }
    return ToolkitWindow::eventFilter(watched, event);
}

void LoginWindow::SetVersionCheck(std::function<void(ToolkitWindow*)> check) {
    VersionCheck() = std::move(check);
}

void LoginWindow::OnCreated() {
    FetchCaptcha(ui->图片框1, State().SessionCookies);
    InstallHint(this, ui->编辑框1, QStringLiteral("请输入账号"), kHintGrey, true);
    InstallHint(this, ui->编辑框2, QStringLiteral("请输入密码"), kHintGrey, true);
    InstallHint(this, ui->编辑框3, QStringLiteral("请输入验证码"), kHintGrey, true);
    if (VersionCheck()) {
        VersionCheck()(this);
    } else {
        SetProperty(this, Prop::Visible, true);
    }
    RestoreCredentials();
}

void LoginWindow::FetchCaptcha(PictureBox* box, CookieJar& jar) {
    // The box takes no press while its picture is on the way; the window stays alive.
    std::string bytes;
    RunWhileResponsive(box, [&bytes, &jar] { bytes = FetchCaptchaBytes(jar); });
    const QByteArray picture(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // Only a readable picture is shown; an error page or an empty reply leaves the box empty.
    SetProperty(box, Prop::Picture, Picture::FromBytes(picture).IsReadable() ? QVariant(picture) : QVariant(QString()));
}

void LoginWindow::ShowLoginPage() {
    SetProperty(ui->高级选择夹1, Prop::CurrentTab, 0);
    SetProperty(ui->图形按钮1, Prop::NormalPicture, kLoginActive);
    SetProperty(ui->图形按钮2, Prop::NormalPicture, GetProperty(ui->图形按钮2, Prop::DisabledPicture));
}

void LoginWindow::ShowRegisterPage() {
    if (m_switching) {
        return; // a second press while the first one's captcha is on the way
    }
    m_switching = true;
    FetchCaptcha(ui->图片框5, State().RegisterCookies);
    m_switching = false;
    InstallHint(this, ui->编辑框4, QStringLiteral("请输入账号"), kHintGrey, true);
    InstallHint(this, ui->编辑框5, QStringLiteral("请输入密码"), kHintGrey, true);
    InstallHint(this, ui->编辑框6, QStringLiteral("请输入邮箱"), kHintGrey, true);
    InstallHint(this, ui->编辑框7, QStringLiteral("请输入验证码"), kHintGrey, true);
    SetProperty(ui->高级选择夹1, Prop::CurrentTab, 1);
    SetProperty(ui->图形按钮2, Prop::NormalPicture, kRegisterActive);
    SetProperty(ui->图形按钮1, Prop::NormalPicture, GetProperty(ui->图形按钮1, Prop::DisabledPicture));
}

void LoginWindow::RunLogin() {
    // A message box or the keyring runs a local event loop; a second Enter or click meanwhile
    // must not start a second login.
    if (m_loginRunning) {
        return;
    }
    m_loginRunning = true;
    const std::string password = Utf8(GetText(ui->编辑框2));
    const std::string account = Utf8(GetText(ui->编辑框1));
    const std::string captcha = Utf8(GetText(ui->编辑框3));
    LoginOutcome outcome;
    RunWhileResponsive(ui->图形按钮3, [&] { outcome = SignIn(account, password, captcha, State().SessionCookies); });
    switch (outcome.result) {
    case LoginOutcome::Result::Refused:
        ShowMessage(ToQ(outcome.Message), kIconInformation);
        m_loginRunning = false;
        return;
    case LoginOutcome::Result::NoToken:
        // Signed in without the page that carries the session's token: nothing can work.
        TerminateOwnProcess();
        m_loginRunning = false;
        return;
    case LoginOutcome::Result::SignedIn:
        break;
    }
    SessionState& state = State();
    state.CsrfToken = outcome.CsrfToken;
    state.VipExpiry = outcome.Level.Expiry;
    state.IsVip = outcome.Level.IsVip;
    SaveCredentials();
    ShowMessage(ToQ(WelcomeText(outcome.Level.Group, Utf8(GetText(ui->编辑框1)))), kIconInformation);
    MainWindow* main = LoadWindow<MainWindow>();
    SetProperty(main->findChild<QObject*>(QStringLiteral("透明标签_用户名")), Prop::Caption, GetText(ui->编辑框1));
    UnloadWindow(this);
}

void LoginWindow::RegisterAccount() {
    Registration r{Utf8(GetText(ui->编辑框4)), Utf8(GetText(ui->编辑框5)), Utf8(GetText(ui->编辑框6)),
                   Utf8(GetText(ui->编辑框7))};
    const std::string refusal = RegistrationRefusal(r.account, r.password, r.email, r.captcha);
    if (!refusal.empty()) {
        ShowMessage(ToQ(refusal), kIconInformation);
        return;
    }
    QPointer<QObject> pages(ui->高级选择夹1);
    QPointer<QObject> button(ui->图形按钮4);
    SetProperty(ui->图形按钮4, Prop::Disabled, true);
    if (!StartThread([r = std::move(r), pages, button] { RegisterWorker(r, pages, button); })) {
        SetProperty(ui->图形按钮4, Prop::Disabled, false);
    }
}

void LoginWindow::SaveCredentials() {
    const std::string path = Utf8(ConfigFilePath());
    const bool rememberAccount = GetProperty(ui->选择框_记住账号, Prop::Checked).toBool();
    const bool rememberPassword = GetProperty(ui->选择框_记住密码, Prop::Checked).toBool();
    const std::string account = rememberAccount ? StoredAccount(Utf8(GetText(ui->编辑框1))) : std::string();
    WriteProfileString(path, kCredentialSection, kAccountKey, account);
    // The password never goes into the file: "pass" stays empty, the keyring keeps it.
    WriteProfileString(path, kCredentialSection, kPasswordKey, "");
    if (rememberPassword) {
        StorePassword(GetText(ui->编辑框2));
    } else {
        ForgetPassword();
    }
}

void LoginWindow::RestoreCredentials() {
    const std::string path = Utf8(ConfigFilePath());
    const QString account = ToQ(RestoredAccount(ReadProfileString(path, kCredentialSection, kAccountKey)));
    QString password = LoadPassword();
    if (password.isEmpty()) {
        // Earlier versions kept the password scrambled in the file; the next login clears it there.
        password = ToQ(RestoredLegacyPassword(ReadProfileString(path, kCredentialSection, kPasswordKey)));
    }
    if (!account.isEmpty()) {
        SetProperty(ui->编辑框1, Prop::Text, account);
        SetProperty(ui->选择框_记住账号, Prop::Checked, true);
    }
    if (!password.isEmpty()) {
        SetProperty(ui->编辑框2, Prop::Text, password);
        SetProperty(ui->选择框_记住密码, Prop::Checked, true);
    }
}

} // namespace runse
