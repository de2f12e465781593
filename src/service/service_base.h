#pragma once

#include <string>

namespace runse {

// Base address of the rewriting service, e.g. "http://127.0.0.1:8686", without a trailing
// slash. Fixed at build time; tests point it at a loopback peer before any request starts.
const std::string& ServiceBase();
void OverrideServiceBaseForTesting(std::string base);

// ServiceBase without its scheme, as shown to the user ("127.0.0.1:8686").
std::string ServiceHost();

} // namespace runse
