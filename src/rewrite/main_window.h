#pragma once

// The window the user works in after signing in: the article, the strength, the rewrite button,
// and the article beside its rewritten form with their character counts. It knows no other window:
// what the rest of the program does with a rewrite, the draft, the history and the batch is wired
// in through its hooks and signals.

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

    // Checks the article and starts one rewrite: the request runs on a worker, the result is shown
    // when it is back. A press while a rewrite runs starts nothing (window thread).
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

    // What the program reaches (window thread).
    void ShowAccount(const QString& account);
    QString Article() const;
    void PutBackArticle(const QString& article);
    // Shows a kept rewrite in the before and after boxes, with its marks, counts and score, and
    // brings the window to the front. Refused (false) while a rewrite runs, whose result would
    // replace it.
    bool ShowRecord(const std::string& before, const std::string& after);
    bool RewriteRunning() const { return m_rewriteRunning; }
    bool SessionWatchRunning() const { return m_watchRunning; }

    // Hooks the program sets. The keeper runs on the rewrite's worker for every rewrite shown whole.
    using RewriteKeeper = std::function<void(int mode, const std::string& before, const std::string& after)>;
    void SetRewriteKeeper(RewriteKeeper keeper) { m_keeper = std::move(keeper); }
    // Asked before the user's close ends the program; false keeps everything running.
    void SetEndQuestion(std::function<bool()> question) { m_endQuestion = std::move(question); }

signals:
    void HistoryRequested();
    void BatchRequested();
    // The article as it stands, when it has rested a moment after a change and just before the
    // window ends the program by itself: the moments to keep it as the draft.
    void ArticleToKeep(const QString& article);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowTermCount();
    // The close button and the title bar: asks when asked to, keeps the draft, ends.
    bool MayEnd();

    std::unique_ptr<Ui::MainWindow> ui;
    std::vector<std::string> m_terms;
    bool m_termsIgnoreCase = false;
    RewriteKeeper m_keeper;
    std::function<bool()> m_endQuestion;
    bool m_rewriteRunning = false;
    // A session watch in progress: the next tick is skipped.
    bool m_watchRunning = false;
    bool m_signInRunning = false;
};

} // namespace runse
