#include "update/update_window.h"

#include "shell/controls.h"
#include "shell/process.h"
#include "shell/session_state.h"
#include "ui_UpdateWindow.h"
#include "update/plain_get.h"
#include "update/update_info.h"
#include "update/update_logic.h"

#include <QCloseEvent>
#include <QProgressBar>

#include <atomic>
#include <chrono>
#include <thread>

#include <unistd.h>

namespace runse {

namespace {

std::atomic<int> g_countdownStep{1000};

QString ToQ(const std::string& text) {
    return QString::fromStdString(text);
}

// The controls the download worker reaches, held weakly.
struct ProgressControls {
    QPointer<QObject> speed;
    QPointer<QObject> bar;
    QPointer<QObject> percent;
    QPointer<QObject> size;
};

void ShowDownloadProgress(const ProgressControls& c, std::int32_t total, std::int64_t done, std::int32_t elapsed,
                          std::int64_t thisRun) {
    const ProgressTexts t = DownloadProgressTexts(total, done, elapsed, thisRun);
    SetProperty(c.speed, Prop::Caption, ToQ(t.speed));
    if (t.bar) {
        SetProperty(c.bar, Prop::Progress, *t.bar);
    }
    if (t.percent) {
        SetProperty(c.percent, Prop::Caption, ToQ(*t.percent));
    }
    SetProperty(c.size, Prop::Caption, ToQ(t.size));
}

// The download, its check, the countdown and the swap, on the worker thread. Every failure tells
// the user and ends the program; nothing half-done is ever put in the program's place.
void DownloadWorker(const ProgressControls& c, const std::string& url, const std::string& signature) {
    const std::string directory = ProgramDirectory();
    const std::string path = directory + "/" + kDownloadedFileName;
    const DownloadResult result = HttpDownload(
        url, path,
        [&c](std::int32_t total, std::int64_t done, std::int32_t elapsed, std::int64_t thisRun) {
            ShowDownloadProgress(c, total, done, elapsed, thisRun);
        },
        [] { return CurrentThreadStopRequested(); });
    if (CurrentThreadStopRequested()) {
        return; // the user chose to quit; the program is ending
    }
    if (result != DownloadResult::Done) {
        ShowMessage(ToQ(DownloadFailureMessage(result)), kOk);
        EndProgram();
        return;
    }
    if (!VerifyFileSignature(path, signature, UpdatePublicKey())) {
        unlink(path.c_str());
        ShowMessage(QStringLiteral("下载的文件没有发布者的有效签名，已删除，程序未作更新。"), kOk);
        EndProgram();
        return;
    }
    SetProperty(c.speed, Prop::Visible, false);
    SetProperty(c.size, Prop::Visible, false);
    for (int second = 3; second >= 1; --second) {
        SetProperty(c.percent, Prop::Caption, QStringLiteral("更新完毕，等待%1秒自动运行新版本……").arg(second));
        std::this_thread::sleep_for(std::chrono::milliseconds(g_countdownStep.load()));
        if (CurrentThreadStopRequested()) {
            return;
        }
    }
    StartSwapScript(directory, ProgramPath(), static_cast<long>(getpid()));
    EndProgram();
}

} // namespace

UpdateWindow::UpdateWindow() : ui(std::make_unique<Ui::UpdateWindow>()) {
    ui->setupUi(this);
    ApplyDefinition();
    // A fixed border: the user cannot resize it, only the handlers change its height.
    setFixedSize(size());
    connect(ui->按钮1, &QPushButton::clicked, this, &UpdateWindow::StartUpdate);
    connect(ui->按钮2, &QPushButton::clicked, this, [this] { UnloadWindow(this); });
}

UpdateWindow::~UpdateWindow() = default;

void UpdateWindow::SetCountdownStepForTesting(int milliseconds) {
    g_countdownStep = milliseconds;
}

void UpdateWindow::OnCreated() {
    SetProperty(this, Prop::Height, 251);
    SetProperty(ui->标签1, Prop::Caption,
                GetProperty(ui->标签1, Prop::Caption).toString() + QString::fromLatin1(ProgramVersion));
    SetProperty(ui->超级编辑框1, Prop::Text, ToQ(UpdateNotes(State().UpdateInfoText)));
}

void UpdateWindow::StartUpdate() {
    SetProperty(this, Prop::Disabled, true);
    SetProperty(this, Prop::Caption, QStringLiteral("发现新版本，正在自动更新……"));
    const std::string address = UpdateDownloadAddress(State().UpdateInfoText);
    SetProperty(this, Prop::Height, 294);
    State().DownloadUrl = address;
    // The bar fills in green.
    QPalette palette = ui->进度条1->palette();
    palette.setColor(QPalette::Highlight, QColor(0, 255, 0));
    ui->进度条1->setPalette(palette);
    const ProgressControls controls{ui->标签_下载速度, ui->进度条1, ui->标签_已完成百分比, ui->标签_总大小};
    const std::string signature = UpdateSignature(State().UpdateInfoText);
    StartThread([controls, address, signature] { DownloadWorker(controls, address, signature); }, &m_download);
}

void UpdateWindow::closeEvent(QCloseEvent* event) {
    if (isEnabled()) {
        ToolkitWindow::closeEvent(event);
        return;
    }
    if (ShowMessage(QStringLiteral("退出后将无法更新完成，是否退出？"), kOkCancel | kIconQuestion,
                    QStringLiteral("询问")) == kResultOk) {
        ForceEndThread(m_download);
        EndProgram();
        event->accept();
        return;
    }
    event->ignore(); // the download goes on
}

void CheckVersionAtStart(ToolkitWindow* startWindow) {
    FetchUpdateInfo();
    if (!IsOnline()) {
        ShowMessage(QStringLiteral("您未联网，暂时无法使用此服务。"), kIconInformation);
        // Nothing would be left for the user to reach.
        EndProgram();
        return;
    }
    const std::string version = PublishedVersion();
    // No update information (the update server is down, an error page) is no new version.
    if (version.empty() || SameVersion(version)) {
        SetProperty(startWindow, Prop::Visible, true);
        return;
    }
    if (!CanReplaceProgram(ProgramDirectory(), ProgramPath())) {
        ShowMessage(QStringLiteral("软件版本已更新至：") + ToQ(version) +
                        QStringLiteral("。本程序由系统安装，不能自行更新，请通过系统的软件包更新。"),
                    kIconInformation);
        TerminateOwnProcess();
        return;
    }
    if (ShowMessage(QStringLiteral("软件版本已更新至：") + ToQ(version) + QStringLiteral("，是否更新？"), kYesNo) ==
        kResultYes) {
        LoadWindow<UpdateWindow>();
        UnloadWindow(startWindow);
        return;
    }
    TerminateOwnProcess();
}

} // namespace runse
