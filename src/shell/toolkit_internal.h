#pragma once

// Shared by the toolkit's own files; nothing else includes it.

#include <functional>

namespace runse::detail {

// True on the thread that runs the event loop (or when there is no application yet).
bool OnWindowThread();
// Runs fn on the window thread and returns when it has run.
void RunOnWindowThread(const std::function<void()>& fn);

} // namespace runse::detail
