#pragma once

// What the main window's top bar says of the member: the group, and for a VIP member the line with
// the expiry date, from what the login read.

#include <string>
#include <string_view>

namespace runse {

struct MemberStatusLines {
    std::string group;  // "注册会员", "VIP会员", or empty (nothing is shown)
    std::string expiry; // "VIP会员到期时间：" + the expiry, for a VIP member
    bool showExpiry = false;
};
// `isVip` as the login set it: 0 an ordinary member, 1 a VIP member; any other value shows nothing.
MemberStatusLines MemberStatusOf(int isVip, std::string_view expiry);

} // namespace runse
