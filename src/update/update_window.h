#pragma once

// The update window: the notes of the published version, "稍后更新" and "立即更新", the download
// with its progress, the check of the publisher's signature, the countdown and the hand-over to the
// swap script.

#include "shell/toolkit.h"

#include <memory>

namespace Ui {
class UpdateWindow;
}

namespace runse {

class UpdateWindow final : public ToolkitWindow {
    Q_OBJECT
public:
    UpdateWindow();
    ~UpdateWindow() override;

    // Fills the notes and the version line.
    void OnCreated() override;
    // "立即更新": disables the window, shows the progress rows and starts the download worker; once
    // per window.
    void StartUpdate();

    // The pause between the countdown's steps (1000 ms); tests shorten it.
    static void SetCountdownStepForTesting(int milliseconds);

protected:
    // While an update runs the user is asked before the window goes: OK stops the download and ends
    // the program, Cancel keeps both.
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::UpdateWindow> ui;
    ThreadHandle m_download;
    bool m_started = false;
};

// The version check of the start: fetches the update information and shows the start window, offers
// the update (replacing the start window by the update window), or ends the program. Window thread.
void CheckVersionAtStart(ToolkitWindow* startWindow);

} // namespace runse
