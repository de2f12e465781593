#pragma once

// The history window: the kept rewrites, newest first, one line each; a search over their texts;
// a rewrite opened back into the main window's before and after boxes; one or all removed.

#include "shell/toolkit.h"

#include <functional>
#include <memory>
#include <string>

namespace Ui {
class HistoryWindow;
}

namespace runse {

class HistoryWindow final : public ToolkitWindow {
    Q_OBJECT
public:
    // Opens a kept rewrite (its article and rewritten text) where the user works; false when it
    // could not be shown now.
    using OpenRecord = std::function<bool(const std::string& before, const std::string& after)>;
    explicit HistoryWindow(OpenRecord open);
    ~HistoryWindow() override;

    void OnCreated() override;

    // Handlers (window thread).
    // Lists the rewrites that hold the search box's text, at most kMaxLines of them.
    void Refresh();
    // Shows the selected rewrite's texts below the list.
    void ShowSelected();
    // Opens the selected rewrite through the function the window was given.
    void OpenSelected();
    void RemoveSelected();
    // Asks first; removes on a worker thread and shows the list again when through (AllRemoved).
    void RemoveAll();
    void AllRemoved(bool removed);
    bool Removing() const { return m_removing; }

    static constexpr std::size_t kMaxLines = 500;

private:
    std::int64_t SelectedId() const;
    void SetUsable(bool usable);

    std::unique_ptr<Ui::HistoryWindow> ui;
    OpenRecord m_open;
    bool m_removing = false; // 全部删除 under way on a worker
};

// Opens the history window, or brings the open one to the front.
void ShowHistoryWindow(HistoryWindow::OpenRecord open);

} // namespace runse
