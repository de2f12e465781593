#pragma once

// The window the user works in after signing in: the article, the strength, the rewrite button,
// and the article beside its rewritten form with their character counts.

#include "shell/toolkit.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QDialog;

namespace Ui {
class MainWindow;
}

namespace runse {

class MainWindow final : public ToolkitWindow {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    // Checks the article and starts one rewrite run on its own thread (window thread).
    void StartRewrite();
    // Refuses the VIP strengths to an ordinary member (window thread, user selections only).
    void ModeGate(int item);
    // Shows the live character count of the article (window thread, every text change).
    void LiveCharCount();
    // Gives the web-site link a new random colour (window thread, every tick of 时钟2).
    void RecolourLink();

    // The account side (window thread). The member group and, for VIP members, the expiry line,
    // once when the window is created.
    void ShowMemberStatus();
    // Every tick of 时钟1: asks whether the login still holds; when the service says it does not,
    // stops the timer, tells the user and ends the program. A poll that got no reply is skipped.
    void SessionWatch();
    // 图形按钮1: the daily sign-in, and the service's answer.
    void DailySignIn();

    void OnCreated() override;

    // The workspace (window thread). Copies the rewritten text as plain text.
    void CopyResult();
    // The editor of the protected terms, kept in the per-user settings.
    void EditProtectedTerms();
    const std::vector<std::string>& ProtectedTerms() const { return m_terms; }
    // Tests answer the editor: the hook runs before it opens.
    static std::function<void(QDialog*)> s_termsEditorHook;

private:
    void ShowTermCount();

    std::unique_ptr<Ui::MainWindow> ui;
    std::vector<std::string> m_terms;
    // A session watch or a sign-in in progress: the next tick or press waits for it.
    bool m_watchRunning = false;
};

} // namespace runse
