#include "account/member_status.h"

namespace runse {

MemberStatusLines MemberStatusOf(int isVip, std::string_view expiry) {
    MemberStatusLines lines;
    if (isVip == 0) {
        lines.group = "注册会员";
    } else if (isVip == 1) {
        lines.group = "VIP会员";
        lines.expiry = "VIP会员到期时间：" + std::string(expiry);
        lines.showExpiry = true;
    }
    return lines;
}

} // namespace runse
