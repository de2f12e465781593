#pragma once

// The history window: the kept rewrites, newest first, one line each; a search over their texts;
// a rewrite opened back into the main window's before and after boxes; one or all removed.

#include "shell/toolkit.h"

#include <memory>

namespace Ui {
class HistoryWindow;
}

namespace runse {

class HistoryWindow final : public ToolkitWindow {
    Q_OBJECT
public:
    // The main window whose boxes a rewrite is opened into.
    explicit HistoryWindow(QWidget* mainWindow);
    ~HistoryWindow() override;

    void OnCreated() override;

    // Handlers (window thread).
    // Lists the rewrites that hold the search box's text, at most kMaxLines of them.
    void Refresh();
    // Shows the selected rewrite's texts below the list.
    void ShowSelected();
    // Puts the selected rewrite into the main window's before and after boxes, with their counts.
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
    QPointer<QWidget> m_main;
    bool m_removing = false; // 全部删除 under way on a worker
};

// Opens the history window of the main window, or brings the open one to the front.
void ShowHistoryWindow(QWidget* mainWindow);

} // namespace runse
