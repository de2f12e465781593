/*
 * Reads the cookies a reply sets and folds them into the session's cookie text. ReplyCookies pulls
 * name=value pairs out of raw header lines, and MergeCookies combines them with the older text.
 * CookieJar keeps that text behind a mutex, so a request merges its reply into the current text
 * rather than the one it started with.
 */
#include "service/cookies.h"

#include "service/extract.h"
#include "service/text.h"

#include <vector>

namespace runse {

namespace {

constexpr std::string_view kSetCookie = "Set-Cookie:";

std::string_view CookieName(std::string_view piece) {
    const auto eq = piece.find('=');
    return eq == std::string_view::npos ? piece : piece.substr(0, eq);
}

bool EndsWithDeleted(std::string_view piece) {
    constexpr std::string_view kDeleted = "=deleted";
    return piece.size() >= kDeleted.size() && piece.substr(piece.size() - kDeleted.size()) == kDeleted;
}

} // namespace

std::string ReplyCookies(std::string_view replyHeaders) {
    std::string r;
    for (const std::string& piece : Split(replyHeaders, "\r\n")) {
        // The name is what stands before the first ": ", untrimmed and case-sensitive.
        const int colon = Search(piece, ": ");
        // A line without ": " gets an empty name and is skipped.
        const std::string_view name = colon == -1 ? std::string_view{} : std::string_view(piece).substr(0, colon - 1);
        if (name != "Set-Cookie") {
            continue;
        }
        std::string cookie;
        // With attributes, only the text up to the first ";" is the cookie, so "Set-Cookie: a=1;
        // path=/" gives "a=1".
        if (Search(piece, ";") != -1) {
            cookie = Trim(TakeBetween(piece, kSetCookie, ";"));
        } else {
            cookie = Trim(ReplaceAll(piece, kSetCookie, "", true));
        }
        r += cookie;
        r += "; ";
    }
    if (r.size() >= 2) {
        r.resize(r.size() - 2);
    }
    return r;
}

std::string MergeCookies(std::string_view oldCookies, std::string_view newCookies) {
    const std::vector<std::string> oldPieces = Split(RemoveSpaces(oldCookies), ";");
    std::vector<std::string> list = Split(RemoveSpaces(newCookies), ";");

    // An old cookie survives unless a cookie of the same name is already listed.
    for (const std::string& piece : oldPieces) {
        // Names are compared after spaces are removed; a piece without "=" is its own name.
        const std::string_view name = CookieName(piece);
        bool taken = false;
        for (const std::string& listed : list) {
            if (CookieName(listed) == name) {
                taken = true;
                break;
            }
        }
        if (!taken) {
            list.push_back(piece);
        }
    }

    // Cookies set to "deleted" leave the text; every entry is kept at its first occurrence only.
    std::string joined;
    for (const std::string& piece : list) {
        // The deleted check runs after the name check, so a reply's "sid=deleted" first masks the
        // old sid and then drops out: old "sid=1; uid=7" with new "sid=deleted" gives "uid=7".
        if (!EndsWithDeleted(piece)) {
            joined += piece;
            joined += "; ";
        }
    }
    if (joined.size() >= 2) {
        joined.resize(joined.size() - 2);
    }

    std::vector<std::string> kept;
    for (std::string& piece : Split(joined, "; ")) {
        bool seen = false;
        for (const std::string& k : kept) {
            // Only identical entries fold, so "a=1;a=2" within one reply keeps both.
            if (k == piece) {
                seen = true;
                break;
            }
        }
        if (!seen) {
            kept.push_back(std::move(piece));
        }
    }
    std::string result;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) {
            result += "; ";
        }
        result += kept[i];
    }
    return result;
}

std::string CookieJar::Text() const {
    std::lock_guard lock(m_mutex);
    return m_text;
}

void CookieJar::Set(std::string text) {
    std::lock_guard lock(m_mutex);
    m_text = std::move(text);
}

std::string CookieJar::MergeReply(std::string_view replyCookies) {
    std::lock_guard lock(m_mutex);
    // Merging into m_text under the lock keeps the cookies that another request merged meanwhile.
    m_text = MergeCookies(m_text, replyCookies);
    return m_text;
}

} // namespace runse
