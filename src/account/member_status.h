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
// The expiry is shown with the reply's JSON escapes decoded ("2027\/12\/13" reads 2027/12/13);
// what the login read and keeps is not changed.
MemberStatusLines MemberStatusOf(int isVip, std::string_view expiry);

// A JSON string's escapes decoded (\/ \\ \" \b \f \n \r \t and \uXXXX, pairs of surrogates
// combined); an escape that is not one of these, and a lone surrogate, stay as they are written.
std::string DecodedJsonText(std::string_view text);

} // namespace runse
