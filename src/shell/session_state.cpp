#include "shell/session_state.h"

#include <mutex>

namespace runse {

namespace {

std::mutex g_cleanupMutex;
bool g_cleanupRegistered = false;
std::function<void()> g_cleanupExtra;

} // namespace

SessionState& State() {
    static SessionState state;
    return state;
}

void RegisterExitCleanup(std::function<void()> extra) {
    std::lock_guard lock(g_cleanupMutex);
    g_cleanupRegistered = true;
    g_cleanupExtra = std::move(extra);
}

void RunExitCleanup() {
    std::function<void()> extra;
    {
        std::lock_guard lock(g_cleanupMutex);
        if (!g_cleanupRegistered) {
            return;
        }
        g_cleanupRegistered = false;
        extra = std::move(g_cleanupExtra);
    }
    SessionState& s = State();
    s.RegisterCookies.Set({});
    s.SessionCookies.Set({});
    // The other texts may still be read by a worker that the ending process has not stopped yet;
    // only the jars, which lock, are emptied. The process ends right after.
    if (extra) {
        extra();
    }
}

} // namespace runse
