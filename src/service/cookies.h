#pragma once

// Cookie texts: cookies written name=value, separated by "; ". A cookie text is the whole
// state of one conversation with the service; nothing else links two requests.

#include <mutex>
#include <string>
#include <string_view>

namespace runse {

// The cookies set by a reply, as "name=value; name=value", read from the reply's header text
// (lines separated by CR LF). Only lines named exactly "Set-Cookie" count (a lower-case name is
// ignored); the attributes after the first ";" are dropped.
std::string ReplyCookies(std::string_view replyHeaders);

// Merges the cookies of a reply into an older cookie text: the reply's cookies first, in their
// order, then the old ones that the reply did not set again, in their old order. Spaces are
// removed, a cookie set to "deleted" leaves the text, and repeated entries are kept once.
std::string MergeCookies(std::string_view oldCookies, std::string_view newCookies);

// A cookie text shared by threads. A request reads it when it starts and merges its reply into
// whatever the jar holds when the reply arrives, under one lock, so two overlapping requests
// never lose each other's cookies. No lock is held during a transfer.
class CookieJar {
public:
    CookieJar() = default;
    explicit CookieJar(std::string text) : m_text(std::move(text)) {}
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;

    std::string Text() const;
    void Set(std::string text);
    // Replaces the text by MergeCookies(current text, replyCookies) and returns the result.
    std::string MergeReply(std::string_view replyCookies);

private:
    mutable std::mutex m_mutex;
    std::string m_text;
};

} // namespace runse
