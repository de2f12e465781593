/*
 * Keeps one process-wide base address, seeded from the build setting on first use; the testing
 * override replaces it after stripping trailing slashes, and ServiceHost strips it to what follows
 * the scheme.
 */
#include "service/service_base.h"

#include "build_config.h"

namespace runse {

namespace {

std::string& Base() {
    static std::string base = build::kServiceBase;
    return base;
}

} // namespace

const std::string& ServiceBase() {
    return Base();
}

void OverrideServiceBaseForTesting(std::string base) {
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    Base() = std::move(base);
}

std::string ServiceHost() {
    std::string host = ServiceBase();
    // Only the first "://" is removed; a base without one is kept whole.
    const auto scheme = host.find("://");
    if (scheme != std::string::npos) {
        host.erase(0, scheme + 3);
    }
    while (!host.empty() && host.back() == '/') {
        host.pop_back();
    }
    return host;
}

} // namespace runse
