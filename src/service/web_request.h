#pragma once

// One synchronous HTTP(S) exchange with the service. Every request of the program goes through
// WebRequest; the only thing that links two requests is the caller's cookie text, which is sent
// as the "Cookie" header and afterwards merged with the cookies that the reply set.

#include "service/cookies.h"
#include "service/http_request.h"

#include <string>
#include <string_view>

namespace runse {

// Method indexes; an index outside 0..7 is taken as GET.
enum WebMethod : int { kGet = 0, kPost = 1, kHead = 2, kPut = 3, kOptions = 4, kDelete = 5, kTrace = 6, kConnect = 7 };

// Every argument but the address. Left out means empty, 0 or false, except where noted.
struct WebRequestOptions {
    int method = kGet;
    std::string body;                    // sent when bodyBytes is empty
    CookieJar* cookies = nullptr;        // absent: no "Cookie" header and no merge
    std::string* replyCookies = nullptr; // out: the reply's cookies, or the merged text when merging
    std::string headers;                 // extra request headers, "Name: value" lines joined by CR LF
    std::string* replyHeaders = nullptr; // out: the reply's header lines
    int* status = nullptr;               // out: HTTP status, 0 when no reply arrived
    bool noRedirect = false;
    std::string bodyBytes;  // binary body; when not empty it is sent instead of body
    std::string proxy;      // "host:port"
    int timeoutSeconds = 0; // per phase; -1 keeps the request object's own, below 1 is 15
    std::string proxyUser;
    std::string proxyPassword;
    int proxyAuthMode = 1;                // 1: proxy credentials go as Basic authorisation
    HttpRequest* requestObject = nullptr; // a request object of the caller's, used instead of a new one
    bool mergeCookies = true;
};

// Performs the request and returns the reply body as bytes; empty when no reply arrived. A
// failure raises nothing and shows nothing: the body is empty, the status 0, and the caller's
// cookies are kept (the merge then only tidies them).
std::string WebRequest(std::string_view url, const WebRequestOptions& options = {});

// The form of every request the program itself makes: address, method, text body and cookie jar.
std::string WebRequest(std::string_view url, int method, std::string_view body, CookieJar& cookies);

// The request header text after the default headers were added to `headers` for this method.
std::string CompleteRequestHeaders(std::string_view headers, std::string_view url, int method);

} // namespace runse
