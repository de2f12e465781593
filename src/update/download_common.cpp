// What the update's downloads share on every platform: the header block, the messages and the
// size limit.

#include "update/plain_get.h"

#include "build_config.h"

#include <atomic>

namespace runse {

// Every line but the last ends in CR LF; HttpDownload splits the block at each CR LF into one
// request header per line, so an added line must keep that form.
std::string DownloadHeaderBlock() {
    return "Accept: */*\r\n"
           "Accept-Language: zh-cn\r\n"
           "Accept-Encoding: gzip, deflate\r\n"
           "User-Agent: Mozilla/4.0(compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)";
}

std::string DownloadFailureMessage(DownloadResult result) {
    switch (result) {
    case DownloadResult::Done:
        return {};
    case DownloadResult::InternetError:
        return "Internet连接错误!";
    case DownloadResult::CannotOpenUrl:
        return "不能打开该URL!";
    case DownloadResult::CannotOpenFile:
        return "不能打开本地的文件!";
    case DownloadResult::ReadError:
        return "读文件出错!";
    }
    // Reached only for a value outside the listed cases, which then gets no message, like Done.
    return {};
}

namespace {
// Atomic so that a test can lower the limit while downloads on other threads read it through
// UpdateSizeLimit.
std::atomic<std::int64_t> g_sizeLimit{build::kUpdateSizeLimit};
} // namespace

std::int64_t UpdateSizeLimit() {
    return g_sizeLimit.load();
}

void OverrideUpdateSizeLimitForTesting(std::int64_t bytes) {
    g_sizeLimit = bytes;
}

} // namespace runse
