// The two rewrite endpoints: novip.php for every signed-in member (strength 1 only for
// ordinary members) and vip.php for VIP members. Each rewrite costs as many points as its
// strength. The rewritten text is the last member of the reply, "html" or "text". These scripts
// write their code as a text.

#include "service.h"

#include <httplib.h>

#include <algorithm>

namespace runse::standin {

namespace {
constexpr auto kText = JsonReply::CodeAs::Text;
} // namespace

void Service::RewriteOrdinary(Exchange& ex) {
    RewriteArticle(ex, false);
}

void Service::RewriteVip(Exchange& ex) {
    RewriteArticle(ex, true);
}

void Service::RewriteArticle(Exchange& ex, bool vipEndpoint) {
    if (FormValue(ex.query, "type") != "cx") {
        Reply(ex, Answer(kBadInput, "未知的请求", kText));
        return;
    }
    const auto account = SignedIn(ex);
    if (!account) {
        Reply(ex, Answer(kNotSignedIn, "请先登录", kText));
        return;
    }
    const bool vip = account->IsVip(Today());
    if (vipEndpoint && !vip) {
        Reply(ex, Answer(kNotAllowed, "该接口仅限VIP会员使用", kText));
        return;
    }
    const std::string cate = FormValue(ex.form, "Cate");
    if (cate.size() != 1 || cate[0] < '0' + kMinStrength || cate[0] > '0' + kMaxStrength) {
        Reply(ex, Answer(kBadInput, "润色强度不正确", kText));
        return;
    }
    const int strength = cate[0] - '0';
    if (strength > 1 && !vip) {
        Reply(ex, Answer(kNotAllowed, "V2中度润色和V3变态润色仅限VIP会员使用", kText));
        return;
    }
    // Every UTF-16 unit takes at most three UTF-8 bytes (an invalid byte counts as one unit), so
    // a longer article is refused before it is decoded.
    const std::string center = FormValue(ex.form, "Center");
    if (center.size() > 3 * kMaxArticleLength) {
        Reply(ex, Answer(kBadInput, "内容不能超过2000字", kText));
        return;
    }
    // Invalid UTF-8 becomes U+FFFD rather than a refusal.
    const std::u32string article = DecodeUtf8(center);
    const bool blank = std::all_of(article.begin(), article.end(), [](char32_t c) {
        return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n' || c == U'\u3000';
    });
    if (blank) {
        Reply(ex, Answer(kBadInput, "请输入要润色的内容", kText));
        return;
    }
    const std::string text = EncodeUtf8(article);
    if (Utf16Length(text) > kMaxArticleLength) {
        Reply(ex, Answer(kBadInput, "内容不能超过2000字", kText));
        return;
    }
    const std::int64_t cost = strength;
    const auto left = store_->SpendPoints(account->id, cost);
    if (!left) {
        Reply(ex,
              Answer(kTooFewPoints, "积分不足,本次润色需要" + std::to_string(cost) + "积分,请签到或充值后再试", kText));
        return;
    }
    Reply(ex, Answer(kOk, "润色成功", kText)
                  .Add("cost", cost)
                  .Add("points", *left)
                  .Add(vipEndpoint ? "text" : "html", Rewrite(text, strength, synonyms_)));
}

} // namespace runse::standin
