#pragma once

// The rewrite request: one article and a strength go to the service, the rewritten article
// comes back. The service does all the rewriting; the client composes one form-encoded POST and
// cuts the text out of the reply.

#include "service/cookies.h"

#include <string>
#include <string_view>

namespace runse {

struct RewriteOutcome {
    bool Succeeded = false;
    std::string BeforeText; // the article as sent, on success
    std::string AfterText;  // the decoded rewritten text, on success (may be empty)
};

// Mode index 0, 1, 2: "V1正常润色", "V2中度润色", "V3变态润色".
inline constexpr int kModeCount = 3;

// "Center=<article as percent-encoded UTF-8>&Cate=<mode+1>&vfcode=" (pure ASCII).
std::string RewriteRequestBody(std::string_view article, int modeIndex);

// The endpoint for the member flag: vip.php for 1, novip.php otherwise.
std::string RewriteAddress(int isVip);

// Reads a reply of the endpoint for `isVip`: success only for a "code" of exactly 0; the text
// between the member's start marker ("html" or "text") and the first "\"}" after it, unescaped.
RewriteOutcome ReadRewriteReply(std::string_view reply, std::string_view article, int isVip);

// Posts the article and reads the reply. Blocking, one request, on a worker thread. The session
// cookies are sent and the reply's cookies merged into them. Shows nothing.
RewriteOutcome RewriteArticle(std::string_view article, int modeIndex, int isVip, CookieJar& sessionCookies);

// The text of the failure report: "伪原创失败，可能是积分不足导致请前往" + host + "充值积分！".
std::string RewriteFailureMessage();

} // namespace runse
