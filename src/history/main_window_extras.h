#pragma once

// What the history and batch bring to the main window, kept apart from it: two buttons in the top
// bar (历史, 批量), the draft kept while the article is typed, and, once the window is up, the
// history opened and a kept draft offered back.

namespace runse {

class ToolkitWindow;

// Called once by the main window's constructor, after its controls exist.
void AttachHistoryAndBatch(ToolkitWindow* mainWindow);

} // namespace runse
