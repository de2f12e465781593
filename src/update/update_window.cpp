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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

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

// Waits one step of the countdown on the worker, in short slices so that a stop is seen at once.
// False when the worker was told to stop.
bool CountdownPause() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_countdownStep.load());
    while (std::chrono::steady_clock::now() < until) {
        if (CurrentThreadStopRequested()) {
            return false;
        }
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(std::chrono::milliseconds(20),
                                                                       until - std::chrono::steady_clock::now()));
    }
    return !CurrentThreadStopRequested();
}

// The download into a staging folder only this user can enter, its check there, the countdown and
// the swap from there, on the worker thread. Every failure tells the user and ends the program;
// nothing half-done or unchecked is ever put in the program's place.
void DownloadWorker(const ProgressControls& c, const std::string& url, const std::string& version,
                    const std::string& signature) {
    const std::string stage = MakeStagingFolder(ProgramDirectory());
    if (stage.empty()) {
        ShowMessage(ToQ(DownloadFailureMessage(DownloadResult::CannotOpenFile)), kOk);
        EndProgram();
        return;
    }
    const DownloadResult result = HttpDownload(
        url, StagedFile(stage),
        [&c](std::int32_t total, std::int64_t done, std::int32_t elapsed, std::int64_t thisRun) {
            ShowDownloadProgress(c, total, done, elapsed, thisRun);
        },
        [] { return CurrentThreadStopRequested(); });
    if (CurrentThreadStopRequested()) {
        RemoveStagingFolder(stage);
        return; // the user chose to quit; the program is ending
    }
    if (result != DownloadResult::Done) {
        RemoveStagingFolder(stage);
        ShowMessage(ToQ(DownloadFailureMessage(result)), kOk);
        EndProgram();
        return;
    }
    if (!VerifyStagedUpdate(stage, version, signature)) {
        ShowMessage(ToQ(kBadSignatureMessage), kOk);
        EndProgram();
        return;
    }
    SetProperty(c.speed, Prop::Visible, false);
    SetProperty(c.size, Prop::Visible, false);
    const bool counted = RunCountdown(
        [&c](const std::string& text) { SetProperty(c.percent, Prop::Caption, ToQ(text)); }, &CountdownPause);
    if (!counted) {
        RemoveStagingFolder(stage);
        return;
    }
    StartSwap(stage, ProgramPath());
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
    // What a screen reader says; nothing visible changes.
    ui->超级编辑框1->setAccessibleName(QStringLiteral("更新内容"));
    ui->进度条1->setAccessibleName(QStringLiteral("下载进度"));
    setTabOrder(ui->超级编辑框1, ui->按钮2);
    setTabOrder(ui->按钮2, ui->按钮1);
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
    if (m_started) {
        return; // one download per window
    }
    m_started = true;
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
    const std::string version = PublishedVersion(State().UpdateInfoText);
    const std::string signature = UpdateSignature(State().UpdateInfoText);
    StartThread([controls, address, version, signature] { DownloadWorker(controls, address, version, signature); },
                &m_download);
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
    // In this order: the update information, then the connection.
    FetchUpdateInfo();
    const bool online = IsOnline();
    const std::string version = PublishedVersion();
    const StartDecision decision =
        DecideAtStart(online, version, CheckReplaceProgram(ProgramDirectory(), ProgramPath()));
    switch (decision.step) {
    case StartStep::Offline:
        ShowMessage(ToQ(decision.message), kIconInformation);
        // Nothing would be left for the user to reach.
        EndProgram();
        return;
    case StartStep::ShowStartWindow:
        SetProperty(startWindow, Prop::Visible, true);
        return;
    case StartStep::CannotUpdate:
        ShowMessage(ToQ(decision.message), kIconInformation);
        TerminateOwnProcess();
        return;
    case StartStep::AskToUpdate:
        if (ShowMessage(ToQ(decision.message), kYesNo) == kResultYes) {
            LoadWindow<UpdateWindow>();
            UnloadWindow(startWindow);
            return;
        }
        TerminateOwnProcess();
        return;
    }
}

} // namespace runse
