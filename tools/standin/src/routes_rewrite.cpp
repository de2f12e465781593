// The two rewrite endpoints: novip.php for every signed-in member (strength 1 only for
// ordinary members) and vip.php for VIP members. Each rewrite costs as many points as its
// strength. The rewritten text is the last member of the reply, "html" or "text".

#include "service.h"

#include <httplib.h>

#include <algorithm>

namespace runse::standin {

void Service::RewriteOrdinary(Exchange& ex) {
    RewriteArticle(ex, false);
}

void Service::RewriteVip(Exchange& ex) {
    RewriteArticle(ex, true);
}

void Service::RewriteArticle(Exchange& ex, bool vipEndpoint) {
    if (FormValue(ex.query, "type") != "cx") {
        Reply(ex, JsonReply(kBadInput).Add("msg", "未知的请求"));
        return;
    }
    const auto account = SignedIn(ex);
    if (!account) {
        Reply(ex, JsonReply(kNotSignedIn).Add("msg", "请先登录"));
        return;
    }
    const bool vip = account->IsVip(Today());
    if (vipEndpoint && !vip) {
        Reply(ex, JsonReply(kNotAllowed).Add("msg", "该接口仅限VIP会员使用"));
        return;
    }
    const std::string cate = FormValue(ex.form, "Cate");
    if (cate.size() != 1 || cate[0] < '0' + kMinStrength || cate[0] > '0' + kMaxStrength) {
        Reply(ex, JsonReply(kBadInput).Add("msg", "润色强度不正确"));
        return;
    }
    const int strength = cate[0] - '0';
    if (strength > 1 && !vip) {
        Reply(ex, JsonReply(kNotAllowed).Add("msg", "V2中度润色和V3变态润色仅限VIP会员使用"));
        return;
    }
    // Invalid UTF-8 becomes U+FFFD rather than a refusal.
    const std::u32string article = DecodeUtf8(FormValue(ex.form, "Center"));
    const bool blank = std::all_of(article.begin(), article.end(), [](char32_t c) {
        return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n' || c == U'\u3000';
    });
    if (blank) {
        Reply(ex, JsonReply(kBadInput).Add("msg", "请输入要润色的内容"));
        return;
    }
    const std::string text = EncodeUtf8(article);
    if (Utf16Length(text) > kMaxArticleLength) {
        Reply(ex, JsonReply(kBadInput).Add("msg", "内容不能超过2000字"));
        return;
    }
    const std::int64_t cost = strength;
    const auto left = store_->SpendPoints(account->id, cost);
    if (!left) {
        Reply(ex, JsonReply(kTooFewPoints)
                      .Add("msg", "积分不足，本次润色需要" + std::to_string(cost) + "积分，请签到或充值后再试"));
        return;
    }
    Reply(ex, JsonReply(kOk)
                  .Add("msg", "润色成功")
                  .Add("cost", cost)
                  .Add("points", *left)
                  .Add(vipEndpoint ? "text" : "html", Rewrite(text, strength, synonyms_)));
}

} // namespace runse::standin
