/*
 * Decides what a user is refused and what a finished rewrite shows, from plain inputs. Refusals
 * are message texts, with empty meaning allowed. DisplayOfRewrite sorts a ProtectedRewrite into
 * one of three results: failed; kept back, when a protected term did not return; or shown whole
 * with the compared changes, the score and the history flag.
 */
#include "rewrite/rewrite_rules.h"

#include "rewrite/protected_terms.h"
#include "rewrite/rewrite_request.h"
#include "service/codec.h"

#include <random>

namespace runse {

std::string ArticleRefusal(std::string_view article) {
    if (article.empty()) {
        return "亲,内容不能为空的哦！";
    }
    // CountChars counts UTF-16 units, so a character beyond the basic plane counts 2 toward the
    // 2000 limit.
    if (CountChars(article) > kMaxArticleChars) {
        return "亲,你输入的文字过多,为保证重写质量请低于2000字！";
    }
    return {};
}

std::string LiveCountCaption(std::string_view article) {
    const std::size_t n = CountChars(article);
    return n > kMaxArticleChars ? std::string("超额啦！") : std::to_string(n);
}

std::string ModeRefusal(int isVip, int item) {
    // Only an isVip of exactly 0 is refused, and item 0 never is.
    if (isVip == 0 && (item == 1 || item == 2)) {
        return "你还不是VIP会员，注册会员请使用V1写作";
    }
    return {};
}

std::uint32_t RandomTextColour(std::uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::uniform_int_distribution<std::uint32_t> channel(0, 255);
    const std::uint32_t red = channel(generator);
    const std::uint32_t green = channel(generator);
    const std::uint32_t blue = channel(generator);
    // Red sits in the low byte: channels 1, 2 and 3 give 1 + 512 + 196608 = 197121.
    return red + 256 * green + 65536 * blue;
}

RewriteDisplay DisplayOfRewrite(const ProtectedRewrite& run) {
    const RewriteOutcome& outcome = run.outcome;
    RewriteDisplay shown;
    if (!outcome.Succeeded) {
        shown.message = RewriteFailureMessage();
        shown.openSite = true;
        // The status line never keeps saying "running" after a run that ended without a result.
        shown.status = kRewriteFailed;
        return shown;
    }
    shown.before = outcome.BeforeText;
    // The sent article is still shown; after, marking, score and history stay at their defaults.
    if (!run.unrestored.empty()) {
        // A term did not come back whole: the text is not shown rather than shown altered.
        shown.message = UnrestoredTermsMessage(run.unrestored);
        shown.status = kRewriteKeptBack;
        return shown;
    }
    shown.after = outcome.AfterText;
    shown.marked = true;
    shown.changes = CompareTexts(outcome.BeforeText, outcome.AfterText);
    shown.score = RewriteScoreText(shown.changes);
    shown.status = kRewriteDone;
    shown.keep = true;
    return shown;
}

} // namespace runse
