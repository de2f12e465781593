#include "account/login_window.h"

#include "account/account_requests.h"
#include "account/credentials.h"
#include "account/hint_edit.h"
#include "account/keyring.h"
#include "account/login_request.h"
#include "account/private_profile.h"
#include "shell/controls.h"
#include "shell/places.h"
#include "shell/process.h"
#include "shell/session_state.h"
#include "ui_LoginWindow.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QMouseEvent>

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

// The field drawn around an edit box on a page picture: from the page's left margin, where the
// field's icon sits, to just beyond the box on the right, top and bottom.
QRect DrawnField(const QLineEdit* box) {
    constexpr int kPageMargin = 8;
    constexpr int kPad = 4;
    const QRect r = box->geometry();
    return QRect(QPoint(kPageMargin, r.top() - kPad - 1), QPoint(r.right() + kPad, r.bottom() + kPad + 1));
}

} // namespace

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

    // What a screen reader says of each control; nothing visible changes. The page switches are
    // named for where they go, apart from the login and registration they lead to.
    const std::pair<QWidget*, const char*> names[] = {
        {ui->编辑框1, "账号"},
        {ui->编辑框2, "密码"},
        {ui->编辑框3, "验证码"},
        {ui->图片框1, "验证码图片，按空格键换一张"},
        {ui->编辑框4, "注册账号"},
        {ui->编辑框5, "注册密码"},
        {ui->编辑框6, "注册邮箱"},
        {ui->编辑框7, "注册验证码"},
        {ui->图片框5, "注册验证码图片，按空格键换一张"},
        {ui->选择框_记住账号, "记住账号"},
        {ui->选择框_记住密码, "记住密码"},
        {ui->图形按钮1, "切换到登录页"},
        {ui->图形按钮2, "切换到注册页"},
        {ui->图形按钮3, "登录"},
        {ui->图形按钮4, "注册"},
        {ui->图形按钮12, "关闭"},
    };
    for (const auto& [control, name] : names) {
        control->setAccessibleName(QString::fromUtf8(name));
    }
    // The words beside the check boxes are their labels.
    ui->透明标签1->setBuddy(ui->选择框_记住账号);
    ui->透明标签2->setBuddy(ui->选择框_记住密码);
    // The captcha pictures take the keyboard too: Space or Enter fetches a new one.
    ui->图片框1->setFocusPolicy(Qt::StrongFocus);
    ui->图片框5->setFocusPolicy(Qt::StrongFocus);
    // Tab goes in reading order: the close button and the page switches at the top, then the
    // fields of the page shown.
    QWidget* const order[] = {ui->图形按钮12,      ui->图形按钮1, ui->图形按钮2, ui->编辑框1,
                              ui->编辑框2,         ui->编辑框3,   ui->图片框1,   ui->选择框_记住账号,
                              ui->选择框_记住密码, ui->图形按钮3, ui->编辑框4,   ui->编辑框5,
                              ui->编辑框6,         ui->编辑框7,   ui->图片框5,   ui->图形按钮4};
    for (std::size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }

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

void LoginWindow::SetRequestRunning(bool running) {
    m_requestRunning = running;
    // The controls that start a request; the page switches and Enter are turned away by the flag,
    // so that the switches keep their looks.
    for (QWidget* control : std::initializer_list<QWidget*>{ui->图片框1, ui->图片框5, ui->图形按钮3, ui->图形按钮4}) {
        SetProperty(control, Prop::Disabled, running);
    }
}

void LoginWindow::OnCreated() {
    // The steps keep their order: the rest of the start waits for the captcha's answer, as the
    // window, still hidden, waited for it before.
    FetchCaptcha(ui->图片框1, State().SessionCookies, [this] {
        InstallHint(this, ui->编辑框1, QStringLiteral("请输入账号"), kHintGrey, true);
        InstallHint(this, ui->编辑框2, QStringLiteral("请输入密码"), kHintGrey, true);
        InstallHint(this, ui->编辑框3, QStringLiteral("请输入验证码"), kHintGrey, true);
        // The first key the user presses goes to the account box, never to a picture button.
        ui->编辑框1->setFocus(Qt::OtherFocusReason);
        if (VersionCheck()) {
            VersionCheck()(this);
        } else {
            SetProperty(this, Prop::Visible, true);
        }
        RestoreCredentials();
    });
}

void LoginWindow::FetchCaptcha(PictureBox* box, CookieJar& jar, std::function<void()> then) {
    if (m_requestRunning) {
        return; // the window's request in progress shares the conversation
    }
    SetRequestRunning(true);
    // The jar lives in the program's state for the whole process; the box is this window's, and the
    // continuation runs only while the window exists.
    RunRequest<std::string>(
        this, [&jar] { return FetchCaptchaBytes(jar); },
        [this, box, then = std::move(then)](std::string bytes) {
            SetRequestRunning(false);
            const QByteArray picture(bytes.data(), static_cast<qsizetype>(bytes.size()));
            // Only a readable picture is shown; an error page or an empty reply leaves the box empty.
            SetProperty(box, Prop::Picture,
                        Picture::FromBytes(picture).IsReadable() ? QVariant(picture) : QVariant(QString()));
            if (then) {
                then();
            }
        });
}

void LoginWindow::ShowLoginPage() {
    SetProperty(ui->高级选择夹1, Prop::CurrentTab, 0);
    SetProperty(ui->图形按钮1, Prop::NormalPicture, kLoginActive);
    SetProperty(ui->图形按钮2, Prop::NormalPicture, GetProperty(ui->图形按钮2, Prop::DisabledPicture));
}

void LoginWindow::ShowRegisterPage() {
    if (m_requestRunning) {
        return; // a second press while the first one's captcha is on the way
    }
    FetchCaptcha(ui->图片框5, State().RegisterCookies, [this] {
        InstallHint(this, ui->编辑框4, QStringLiteral("请输入账号"), kHintGrey, true);
        InstallHint(this, ui->编辑框5, QStringLiteral("请输入密码"), kHintGrey, true);
        InstallHint(this, ui->编辑框6, QStringLiteral("请输入邮箱"), kHintGrey, true);
        InstallHint(this, ui->编辑框7, QStringLiteral("请输入验证码"), kHintGrey, true);
        SetProperty(ui->高级选择夹1, Prop::CurrentTab, 1);
        SetProperty(ui->图形按钮2, Prop::NormalPicture, kRegisterActive);
        SetProperty(ui->图形按钮1, Prop::NormalPicture, GetProperty(ui->图形按钮1, Prop::DisabledPicture));
    });
}

void LoginWindow::RunLogin() {
    // A second Enter or click while a login or a captcha is on the way starts nothing.
    if (m_requestRunning) {
        return;
    }
    // What signs in is what the boxes held at the press; the same account and password are then
    // remembered and greeted, whatever the boxes hold by the time the service answers.
    const std::string password = Utf8(GetText(ui->编辑框2));
    const std::string account = Utf8(GetText(ui->编辑框1));
    const std::string captcha = Utf8(GetText(ui->编辑框3));
    SetRequestRunning(true);
    RunRequest<LoginOutcome>(
        this, [account, password, captcha] { return SignIn(account, password, captcha, State().SessionCookies); },
        [this, account, password](LoginOutcome outcome) {
            SetRequestRunning(false);
            switch (outcome.result) {
            case LoginOutcome::Result::Refused:
                ShowMessage(ToQ(outcome.Message), kIconInformation);
                // The service checks a captcha once: the one on screen is spent, so the next try
                // gets a new one, as a press on the picture would fetch it.
                FetchCaptcha(ui->图片框1, State().SessionCookies);
                return;
            case LoginOutcome::Result::NoToken:
                // Signed in without the page that carries the session's token: nothing can work.
                TerminateOwnProcess();
                return;
            case LoginOutcome::Result::SignedIn:
                break;
            }
            SessionState& state = State();
            state.CsrfToken = outcome.CsrfToken;
            state.VipExpiry = outcome.Level.Expiry;
            state.IsVip = outcome.Level.IsVip;
            SaveCredentials(account, password);
            ShowMessage(ToQ(WelcomeText(outcome.Level.Group, account)), kIconInformation);
            // Nothing of the login is left running; the program may unload the window now.
            SetRequestRunning(true);
            emit SignedIn(ToQ(account));
        });
}

void LoginWindow::RegisterAccount() {
    const std::string account = Utf8(GetText(ui->编辑框4));
    const std::string password = Utf8(GetText(ui->编辑框5));
    const std::string email = Utf8(GetText(ui->编辑框6));
    const std::string captcha = Utf8(GetText(ui->编辑框7));
    const std::string refusal = RegistrationRefusal(account, password, email, captcha);
    if (!refusal.empty()) {
        ShowMessage(ToQ(refusal), kIconInformation);
        return;
    }
    if (m_requestRunning) {
        return;
    }
    // What is sent is what was checked, read here when the press was taken.
    SetRequestRunning(true);
    RunRequest<RegisterAnswer>(
        this,
        [account, password, email, captcha] {
            return SendRegistration(account, password, email, captcha, State().RegisterCookies);
        },
        [this](RegisterAnswer answer) {
            SetRequestRunning(false);
            if (answer.Succeeded) {
                SetProperty(ui->高级选择夹1, Prop::CurrentTab, 0);
            }
            ShowMessage(ToQ(answer.Message), kIconInformation);
            if (answer.Succeeded) {
                SetProperty(ui->高级选择夹1, Prop::CurrentTab, 0);
            }
        });
}

void LoginWindow::SaveCredentials(const std::string& account, const std::string& password) {
    const std::string path = Utf8(ConfigFilePath());
    const bool rememberAccount = GetProperty(ui->选择框_记住账号, Prop::Checked).toBool();
    const std::string stored = rememberAccount ? StoredAccount(account) : std::string();
    // The keyring entry is found again through the account the file names: without it, no password.
    const bool rememberPassword = GetProperty(ui->选择框_记住密码, Prop::Checked).toBool() && !stored.empty();
    WriteProfileString(path, kCredentialSection, kAccountKey, stored);
    // The password never goes into the file: "pass" stays empty, the keyring keeps it.
    WriteProfileString(path, kCredentialSection, kPasswordKey, "");
    WriteProfileString(path, kCredentialSection, kPasswordKeptKey, rememberPassword ? "1" : "");
    if (rememberPassword) {
        StorePassword(ToQ(account), ToQ(password));
    } else {
        ForgetPassword(ToQ(account));
    }
}

void LoginWindow::RestoreCredentials() {
    const std::string path = Utf8(ConfigFilePath());
    const RestorePlan plan =
        PlanRestore(QFileInfo::exists(ConfigFilePath()), ReadProfileString(path, kCredentialSection, kAccountKey),
                    ReadProfileString(path, kCredentialSection, kPasswordKeptKey),
                    ReadProfileString(path, kCredentialSection, kPasswordKey));
    if (!plan.account.empty()) {
        SetProperty(ui->编辑框1, Prop::Text, ToQ(plan.account));
        SetProperty(ui->选择框_记住账号, Prop::Checked, true);
    }
    auto fillPassword = [this](const QString& password) {
        // A password the user has begun to type meanwhile is theirs.
        if (password.isEmpty() || !GetText(ui->编辑框2).isEmpty()) {
            return;
        }
        SetProperty(ui->编辑框2, Prop::Text, password);
        SetProperty(ui->选择框_记住密码, Prop::Checked, true);
    };
    if (plan.passwordFromKeyring) {
        LoadPassword(ToQ(plan.account), this, fillPassword);
    } else {
        // Earlier versions kept the password scrambled in the file; the next login clears it there.
        fillPassword(ToQ(plan.legacyPassword));
    }
}

} // namespace runse
