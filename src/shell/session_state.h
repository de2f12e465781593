#pragma once

// The program-wide state that the windows share, and the program's version.

#include "service/cookies.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

namespace runse {

// The version the update check compares with the published one, and the one the update window shows.
inline constexpr const char* ProgramVersion = "2.3";

// All members start empty or 0 and live until the process ends.
//
// Threads: the cookie jars are read and replaced by worker threads and the window thread at once;
// each jar serialises its own read-merge-replace. The other texts are written by the window thread
// before any worker that reads them starts (CsrfToken, VipExpiry and IsVip at login, DownloadUrl
// before the download worker), so they need no lock.
struct SessionState {
    CookieJar RegisterCookies; // the registration conversation
    CookieJar SessionCookies;  // the login conversation, later the signed-in session
    std::string CsrfToken;
    std::string VipExpiry;
    std::atomic<int> IsVip{0}; // 1 VIP member, 0 ordinary registered member
    std::string UpdateInfoText;
    std::string DownloadUrl;
    std::FILE* DownloadFile = nullptr; // owned by the download routine while it runs
};

SessionState& State();

// The exit clean-up: releases the texts of the shared state. Registered once at program start;
// EndProgram runs it, self-termination does not.
void RegisterExitCleanup(std::function<void()> extra = {});
void RunExitCleanup();

} // namespace runse
