#include "rewrite/rewrite_request.h"

#include "service/codec.h"
#include "service/extract.h"
#include "service/service_base.h"
#include "service/web_request.h"

#include <cassert>

namespace runse {

std::string RewriteRequestBody(std::string_view article, int modeIndex) {
    assert(modeIndex >= 0 && modeIndex < kModeCount);
    if (modeIndex < 0 || modeIndex >= kModeCount) {
        modeIndex = 0;
    }
    return "Center=" + UrlEncode(article, true, true) + "&Cate=" + std::to_string(modeIndex + 1) + "&vfcode=";
}

std::string RewriteAddress(int isVip) {
    return ServiceBase() + (isVip == 1 ? "/zb_users/theme/Tarvo_Ai/data/vip.php?type=cx"
                                       : "/zb_users/theme/Tarvo_Ai/data/novip.php?type=cx");
}

RewriteOutcome ReadRewriteReply(std::string_view reply, std::string_view article, int isVip) {
    RewriteOutcome outcome;
    if (JsonField(reply, "code") != "0") {
        return outcome;
    }
    const std::string_view startMarker = isVip == 1 ? "\"text\":\"" : "\"html\":\"";
    outcome.Succeeded = true;
    outcome.BeforeText = article;
    outcome.AfterText = UnescapeUnicode(TakeBetween(reply, startMarker, "\"}"));
    return outcome;
}

RewriteOutcome RewriteArticle(std::string_view article, int modeIndex, int isVip, CookieJar& sessionCookies) {
    std::string reply =
        WebRequest(RewriteAddress(isVip), kPost, RewriteRequestBody(article, modeIndex), sessionCookies);
    // The reply is UTF-8 (normally pure ASCII with \uXXXX escapes); stray invalid bytes become U+FFFD.
    // The checked text replaces the raw one, so only one of them is held while the reply is read.
    reply = CheckUtf8(reply);
    return ReadRewriteReply(reply, article, isVip);
}

std::string RewriteFailureMessage() {
    return "伪原创失败，可能是积分不足导致请前往" + ServiceHost() + "充值积分！";
}

} // namespace runse
