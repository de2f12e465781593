#pragma once

// The rules of a rewrite as the user meets them: which articles and strengths are refused, the
// live count, the status line, and what a finished rewrite shows. Plain functions, so they read and
// test without a window.

#include "rewrite/changes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace runse {

inline constexpr std::size_t kMaxArticleChars = 2000;

inline constexpr const char* kRewriteRunning = "内容转换中请稍后...";
inline constexpr const char* kRewriteDone = "转换成功";
inline constexpr const char* kRewriteFailed = "转换失败，未得到结果";
inline constexpr const char* kRewriteKeptBack = "锁定词未保留，结果未显示";

// The message that refuses a rewrite of this article, or empty when it may be sent: an empty
// article and one of more than 2000 characters are refused; an article of blanks is sent.
std::string ArticleRefusal(std::string_view article);

// The live count under the input box: the character count, or "超额啦！" above 2000.
std::string LiveCountCaption(std::string_view article);

// The message that refuses a mode to an ordinary member (items 1 and 2), or empty.
std::string ModeRefusal(int isVip, int item);

// A random text colour, red + 256 * green + 65536 * blue, each channel drawn from 0..255 with a
// generator seeded from `seed`.
std::uint32_t RandomTextColour(std::uint64_t seed);

struct ProtectedRewrite;

// What a finished rewrite shows: the texts of the before and after boxes, the changes marked in
// them and the score (only for a rewrite shown whole), a message for the user, whether the service's
// web site is opened, the status line, and whether the rewrite goes into the history.
struct RewriteDisplay {
    std::string before;
    std::string after;
    bool marked = false;
    TextChanges changes;
    std::string score;
    std::string message;
    bool openSite = false;
    std::string status;
    bool keep = false;
};
// Compares the texts of a rewrite that came back whole, so call it off the window thread.
RewriteDisplay DisplayOfRewrite(const ProtectedRewrite& run);

} // namespace runse
