// Account endpoints: login, registration, the user-centre page, member information, the
// session watch and the daily sign-in.

#include "service.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>

namespace runse::standin {

namespace {

// Name and password limits count decoded characters, not bytes: "张三" is 6 UTF-8 bytes but counts
// as 2.
constexpr std::size_t kMinNameLength = 2;
constexpr std::size_t kMaxNameLength = 20;
constexpr std::size_t kMinPasswordLength = 6;
constexpr std::size_t kMaxPasswordLength = 32;

// 2 to 20 characters: Chinese characters, ASCII letters, digits and "_".
bool IsAccountName(std::string_view name) {
    // The bytes are checked before decoding, so invalid UTF-8 refuses the name instead of being
    // decoded into replacement characters and counted.
    if (!IsValidUtf8(name)) {
        return false;
    }
    const std::u32string chars = DecodeUtf8(name);
    if (chars.size() < kMinNameLength || chars.size() > kMaxNameLength) {
        return false;
    }
    return std::all_of(chars.begin(), chars.end(), [](char32_t c) {
        // The c < 0x80 test comes first, so std::isalnum only ever sees ASCII values; every
        // non-ASCII character must pass IsHan instead.
        return IsHan(c) || (c < 0x80 && (std::isalnum(static_cast<int>(c)) != 0 || c == '_'));
    });
}

bool IsEmailAddress(std::string_view address) {
    // The cap is 100 bytes of the raw address, not characters.
    if (address.size() > 100) {
        return false;
    }
    const std::size_t at = address.find('@');
    if (at == std::string_view::npos || at == 0 || address.find('@', at + 1) != std::string_view::npos) {
        return false;
    }
    const std::string_view local = address.substr(0, at);
    const bool localOk = std::all_of(local.begin(), local.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
               std::string_view("._%+-").find(c) != std::string_view::npos;
    });
    if (!localOk) {
        return false;
    }
    // Domain: two or more labels of letters, digits and "-", the last one of letters only.
    std::string_view domain = address.substr(at + 1);
    int labels = 0;
    std::string_view label;
    // The domain is split at each dot, and `label` keeps the last piece for the check after the
    // loop; "mail.example.cn" gives three labels ending in "cn", while "a.cn." fails because its
    // last label is empty.
    while (true) {
        const std::size_t dot = domain.find('.');
        label = domain.substr(0, dot);
        const bool labelOk = !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
                             std::all_of(label.begin(), label.end(), [](char c) {
                                 return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
                             });
        if (!labelOk) {
            return false;
        }
        ++labels;
        if (dot == std::string_view::npos) {
            break;
        }
        domain.remove_prefix(dot + 1);
    }
    return labels >= 2 && label.size() >= 2 && std::all_of(label.begin(), label.end(), [](char c) {
               return std::isalpha(static_cast<unsigned char>(c)) != 0;
           });
}

constexpr auto kText = JsonReply::CodeAs::Text;

// `attributes` is appended verbatim, so it must begin with "; ", as every caller's does.
std::string CookieLine(const char* name, const std::string& value, const char* attributes) {
    return std::string(name) + "=" + value + attributes;
}

// "YYYY-MM-DD" -> "YYYY/MM/DD 23:59:59", the last moment of a VIP membership as the member-level
// answer writes it (its slashes go out escaped as \/).
std::string ExpiryText(const std::string& date) {
    std::string text = date;
    std::replace(text.begin(), text.end(), '-', '/');
    return text + " 23:59:59";
}

} // namespace

// The checks run in order (captcha, name, account, password), and the first that fails decides the
// answer. No session is started unless all of them pass.
void Service::Login(Exchange& ex) {
    // The captcha is checked first and answers only once, right or wrong.
    if (!AnswerCaptcha(ex.conversation, FormValue(ex.form, "vercode"))) {
        Reply(ex, Answer(kWrongCaptcha, "验证码错误,请重新获取验证码"));
        return;
    }
    // The password field is compared with the stored digest as it is, so the client must send the
    // MD5 hex of the GBK password bytes, as Register stores it.
    const std::string username = FormValue(ex.form, "username");
    if (username.empty()) {
        Reply(ex, Answer(kBadInput, "请输入账号"));
        return;
    }
    const auto account = store_->FindByName(username);
    if (!account) {
        Reply(ex, Answer(kUnknownAccount, "账号不存在"));
        return;
    }
    // The stored digest is lower-case hex; the comparison is exact.
    if (FormValue(ex.form, "password") != account->passwordMd5) {
        Reply(ex, Answer(kWrongPassword, "密码错误"));
        return;
    }
    const std::string sessionToken = RandomToken(32);
    store_->StartSession(account->id, sessionToken, RandomToken(32), Now());
    // A new conversation (the one that answered the captcha ends here), then the two cookies that
    // together name the session.
    ex.res.set_header("Set-Cookie", CookieLine(kConversationCookie, RandomToken(26), "; path=/; HttpOnly"));
    // Each set_header call adds a separate Set-Cookie line. The user cookie is readable by scripts
    // and the login cookie is not, and SignedIn accepts the session only when both are present and
    // agree.
    ex.res.set_header("Set-Cookie", CookieLine(kUserCookie, std::to_string(account->id), "; path=/"));
    ex.res.set_header("Set-Cookie", CookieLine(kLoginCookie, sessionToken, "; path=/; HttpOnly"));
    Reply(ex, Answer(kOk, "登录成功"));
}

// Validation runs in a fixed order, and each step answers with its own message, so only the first
// problem found is reported.
void Service::Register(Exchange& ex) {
    if (!AnswerCaptcha(ex.conversation, FormValue(ex.form, "vercode"))) {
        Reply(ex, Answer(kWrongCaptcha, "验证码错误,请重新获取验证码"));
        return;
    }
    const std::string username = FormValue(ex.form, "username");
    const std::string password = FormValue(ex.form, "password");
    const std::string email = FormValue(ex.form, "email");
    if (username.empty()) {
        Reply(ex, Answer(kBadInput, "请输入账号"));
        return;
    }
    if (!IsAccountName(username)) {
        Reply(ex, Answer(kBadInput, "账号须为2到20个汉字、字母、数字或下划线"));
        return;
    }
    if (password.empty()) {
        Reply(ex, Answer(kBadInput, "请输入密码"));
        return;
    }
    if (password != FormValue(ex.form, "passwords")) {
        Reply(ex, Answer(kBadInput, "两次输入的密码不一致"));
        return;
    }
    // The password is stored as the MD5 of its GBK bytes, so a character that GBK cannot encode
    // makes the password unusable and is refused here, before the length check.
    const auto gbkPassword = Utf8ToGbk(password);
    if (!gbkPassword) {
        Reply(ex, Answer(kBadInput, "密码含有无法使用的字符"));
        return;
    }
    // The length is counted in characters: six Chinese characters (18 bytes) pass the minimum of
    // 6.
    const std::size_t passwordLength = DecodeUtf8(password).size();
    if (passwordLength < kMinPasswordLength || passwordLength > kMaxPasswordLength) {
        Reply(ex, Answer(kBadInput, "密码长度须为6到32位"));
        return;
    }
    if (!IsEmailAddress(email)) {
        Reply(ex, Answer(kBadInput, "邮箱格式不正确"));
        return;
    }
    NewAccount account;
    account.username = username;
    account.passwordMd5 = Md5Hex(*gbkPassword);
    account.email = email;
    account.points = config_.startPoints;
    // A duplicate name is detected by the store at creation rather than by an earlier lookup, so
    // the answer reflects the store's own state.
    if (store_->Create(account) == AccountStore::CreateResult::Taken) {
        Reply(ex, Answer(kAccountTaken, "该账号已被注册"));
        return;
    }
    Reply(ex, Answer(kOk, "注册成功,请登录"));
}

void Service::DailySignIn(Exchange& ex) {
    const auto account = SignedIn(ex);
    if (!account) {
        Reply(ex, Answer(kNotSignedIn, "请先登录"));
        return;
    }
    // SignIn returns the new point total, or nothing when the account has already signed in on the
    // Today() date; the bonus is added only in the first case.
    const auto points = store_->SignIn(account->id, Today(), kSignInBonus);
    if (!points) {
        Reply(ex, Answer(kSignedInToday, "今天已经签到过了,明天再来吧"));
        return;
    }
    Reply(ex, Answer(kOk, "签到成功,获得" + std::to_string(kSignInBonus) + "积分,当前积分" + std::to_string(*points))
                  .Add("points", *points));
}

// The page is served with status 200 whether or not anyone is signed in. The signed-in version
// exposes the account's csrfToken and id to page scripts through the `site` object.
void Service::UserCentre(Exchange& ex) {
    std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>用户中心</title>\n";
    const auto account = SignedIn(ex);
    if (!account) {
        page += "</head><body><h1>用户中心</h1><p>您还没有登录，请先登录。</p></body></html>\n";
    } else {
        const bool vip = account->IsVip(Today());
        page += "<script>var site = {basecrsfcode:'" + account->csrfToken +
                "',siteurl:'/',uid:" + std::to_string(account->id) + "};</script>\n";
        page += "</head><body><h1>用户中心</h1>\n<ul>\n";
        page += "<li>账号：" + HtmlEscape(account->username) + "</li>\n";
        page += std::string("<li>会员组：") + (vip ? "VIP会员" : "注册会员") + "</li>\n";
        if (vip) {
            page += "<li>到期时间：" + account->vipUntil + "</li>\n";
        }
        page += "<li>积分：" + std::to_string(account->points) + "</li>\n</ul></body></html>\n";
    }
    ex.res.set_header("Cache-Control", "no-store");
    ex.res.set_content(page, "text/html; charset=utf-8");
}

void Service::MemberInfo(Exchange& ex) {
    // Get.php writes its code as a text. The session watch is asked by GET, the member level by
    // POST; the other method is refused before anything is looked at.
    const std::string type = FormValue(ex.query, "type");
    // Any other type maps to nullptr, which skips the method check and falls through to the
    // "未知的请求" answer.
    const char* method = type == "UserNav" ? "GET" : type == "UpvipHtml" ? "POST" : nullptr;
    // HEAD is let through for UserNav because HEAD requests reach the GET route. For example, a
    // POST with type=UserNav gets 405 with "Allow: GET".
    if (method != nullptr && ex.req.method != method && !(ex.req.method == "HEAD" && type == "UserNav")) {
        ex.res.status = 405;
        ex.res.set_header("Allow", method);
        return;
    }
    // SignedIn may add cookie-deleting headers even when the answer turns out to be a refusal.
    const auto account = SignedIn(ex);
    if (type == "UserNav") {
        // The session watch: code 0 while the session and its token are valid, else 1.
        if (!account || FormValue(ex.query, "csrfToken") != account->csrfToken) {
            Reply(ex, Answer(kNotSignedIn, "登录已失效,请重新登录", kText));
            return;
        }
        Reply(ex, Answer(kOk, "", kText).Add("username", account->username).Add("points", account->points));
        return;
    }
    if (type != "UpvipHtml") {
        Reply(ex, Answer(kBadInput, "未知的请求", kText));
        return;
    }
    if (!account) {
        Reply(ex, Answer(kNotSignedIn, "请先登录", kText));
        return;
    }
    if (FormValue(ex.form, "csrfToken") != account->csrfToken) {
        Reply(ex, Answer(kBadToken, "令牌无效，请重新登录", kText));
        return;
    }
    // A member whose VIP date has passed is answered as ordinary, with an empty utime.
    const bool vip = account->IsVip(Today());
    Reply(ex, Answer(kOk, "", kText)
                  .Add("levename", vip ? "VIP会员" : "注册会员")
                  .Add("utime", vip ? ExpiryText(account->vipUntil) : std::string())
                  .Add("points", account->points));
}

} // namespace runse::standin
