/*
 * Builds and performs one HTTP exchange on an HttpRequest object: the caller's object, or one this
 * function owns. WebRequest clamps the method and sets timeouts, proxy and redirect options, the
 * proxy authorisation and Cookie headers, then the lines that CompleteRequestHeaders makes from
 * the caller's text plus defaults. It then sends the body, reads body, header text and status, and
 * passes the reply's cookies back through the out pointers, merged into the jar when asked.
 */
#include "service/web_request.h"

#include "service/digest.h"
#include "service/text.h"

#include <array>
#include <optional>

namespace runse {

namespace {

constexpr std::array<const char*, 8> kMethodNames = {"GET",     "POST",   "HEAD",  "PUT",
                                                     "OPTIONS", "DELETE", "TRACE", "CONNECT"};
constexpr std::string_view kCrLf = "\r\n";

// Any index outside 0..7 becomes kGet, so kMethodNames is never indexed out of range; for example
// 9 gives 0, sent as GET.
int ClampMethod(int method) {
    return method < 0 || method > 7 ? kGet : method;
}

bool Contains(std::string_view text, std::string_view sought) {
    return Search(text, sought) != -1;
}

// The break goes before the line, so the text stays CR LF joined lines with no trailing break.
void AppendLine(std::string& h, std::string_view line) {
    h += kCrLf;
    h += line;
}

} // namespace

std::string CompleteRequestHeaders(std::string_view headers, std::string_view url, int method) {
    std::string h(headers);
    if (h.empty()) {
        h = "Accept: */*";
    } else if (!Contains(h, "Accept:")) {
        AppendLine(h, "Accept: */*");
    }
    if (!Contains(h, "Referer:")) {
        AppendLine(h, std::string("Referer: ") + std::string(url));
    }
    if (!Contains(h, "Accept-Language:")) {
        AppendLine(h, "Accept-Language: zh-cn");
    }
    if (!Contains(h, "User-Agent:")) {
        AppendLine(h, "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
    }
    // Content-Type is handled for POST only; a lower-case name is rewritten first, so the check
    // below finds it and no second Content-Type line is appended.
    if (ClampMethod(method) == kPost) {
        if (Contains(h, "content-type")) {
            h = ReplaceAll(h, "content-type", "Content-Type");
        }
        if (!Contains(h, "Content-Type:")) {
            AppendLine(h, "Content-Type: application/x-www-form-urlencoded");
        }
    }
    return h;
}

std::string WebRequest(std::string_view url, const WebRequestOptions& options) {
    const int method = ClampMethod(options.method);

    std::optional<HttpRequest> own;
    HttpRequest* request = options.requestObject;
    if (request == nullptr) {
        own.emplace();
        request = &*own;
    }
    if (!request->Valid()) {
        return {};
    }

    if (options.timeoutSeconds != -1) {
        // -1 leaves the object's own timeouts; 3 gives 3000 ms for each of the four phases, and 0
        // or any other value below 1 gives 15000 ms.
        const int t = options.timeoutSeconds >= 1 ? options.timeoutSeconds * 1000 : 15000;
        request->SetTimeouts(t, t, t, t);
    }
    if (!options.proxy.empty()) {
        request->SetProxy(2, options.proxy);
    }
    request->Open(kMethodNames[method], url, false);
    if (options.noRedirect) {
        request->SetOption(HttpRequest::kOptionFollowRedirects, 0);
    }
    request->SetOption(HttpRequest::kOptionIgnoredCertificateErrors, 0x3300);
    if (!options.proxy.empty() && !options.proxyUser.empty() && options.proxyAuthMode == 1) {
        request->SetRequestHeader("Proxy-Authorization",
                                  "Basic " + Base64Encode(options.proxyUser + ":" + options.proxyPassword));
    }

    if (options.cookies != nullptr) {
        // An empty cookie text sends no "Cookie" header at all.
        const std::string cookieText = options.cookies->Text();
        if (!cookieText.empty()) {
            request->SetRequestHeader("Cookie", cookieText);
        }
    }
    // Caller lines and defaults are set one by one after the Cookie header; each line is split at
    // the colon Search finds, and a line with no colon or an empty trimmed name sets nothing.
    for (const std::string& piece : Split(CompleteRequestHeaders(options.headers, url, method), kCrLf)) {
        if (piece.empty()) {
            continue;
        }
        const int colon = Search(piece, ":");
        if (colon == -1) {
            continue; // no name: nothing is set for this line and the request goes on
        }
        const std::string name = Trim(Left(piece, colon - 1));
        if (!name.empty()) {
            request->SetRequestHeader(name, Trim(Middle(piece, colon + 1, static_cast<int>(piece.size()))));
        }
    }

    request->Send(options.bodyBytes.empty() ? options.body : options.bodyBytes);
    // A lent object keeps the reply for its owner; our own gives it up rather than copy it.
    std::string result = own ? request->TakeResponseBody() : request->ResponseBody();
    const std::string& headerText = request->GetAllResponseHeaders();
    if (options.replyHeaders != nullptr) {
        *options.replyHeaders = headerText;
    }
    if (options.status != nullptr) {
        *options.status = request->Status();
    }

    // The reply's cookies are read from its header text; with merging on and a jar given, the
    // jar's MergeReply result replaces them.
    std::string cookies = ReplyCookies(headerText);
    if (options.mergeCookies && options.cookies != nullptr) {
        cookies = options.cookies->MergeReply(cookies);
    }
    if (options.replyCookies != nullptr) {
        *options.replyCookies = std::move(cookies);
    }
    return result;
}

// Everything else keeps its default: timeout 0 means 15000 ms per phase, merging is on, and only
// the body comes back.
std::string WebRequest(std::string_view url, int method, std::string_view body, CookieJar& cookies) {
    WebRequestOptions options;
    options.method = method;
    options.body = body;
    options.cookies = &cookies;
    return WebRequest(url, options);
}

} // namespace runse
