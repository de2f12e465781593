// runse-standin: the stand-in service that the demo and the end-to-end tests run the client
// against. See tools/standin/README.md.

#include "captcha.h"
#include "service.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using runse::standin::Config;

// This is a printf format: its single %d receives RUNSE_STANDIN_DEFAULT_PORT in PrintUsage, so any
// literal percent sign added here must be written %%.
constexpr const char* kUsage =
    R"(usage: runse-standin [options]

  --host ADDR           address to listen on (default 127.0.0.1)
  --port N              port to listen on (default %d; 0 picks a free port)
  --data FILE           SQLite file of the accounts (default runse-standin.db)
  --update-info FILE    GBK update information served at /update/info.txt
  --update-file FILE    file served at /update/<its file name>
  --synonyms FILE       synonym table to use instead of the built-in one
  --start-points N      points of a newly registered account (default 100)
  --session-lifetime S  seconds a login lasts (default 86400; 0: until the next login)
  --test-captcha DDDD   test mode: every captcha is these four digits (loopback only)
  --update-fault MODE   test mode of the update file: short (cut short of its
                        Content-Length), cut (closed before its first byte), chunked
                        (no Content-Length), error (status 500) or gzip (information
                        and file gzip-compressed when the request accepts it)
  --quiet               no line per request
  --help                this text
)";

void PrintUsage(std::FILE* to) {
    std::fprintf(to, kUsage, RUNSE_STANDIN_DEFAULT_PORT);
}

// Accepts a decimal string only if it is within [low, high]. The 18-character cap keeps strtoll
// from overflowing, since any 18-digit number fits in a long long. end must land on the
// terminating null, so "80x" fails. A leading sign or whitespace passes strtoll and is then judged
// by the range.
bool ParseNumber(const std::string& text, long long low, long long high, long long& value) {
    if (text.empty() || text.size() > 18) {
        return false;
    }
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return *end == '\0' && value >= low && value <= high;
}

// Fills the configuration from the arguments; false (after a message) on a usage error.
bool ParseArguments(int argc, char** argv, Config& config, bool& help) {
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // --help wins at once: the arguments after it are not examined, even invalid ones.
        if (flag == "--help" || flag == "-h") {
            help = true;
            return true;
        }
        if (flag == "--quiet") {
            config.log = false;
            continue;
        }
        // Every flag except --help and --quiet takes the next argument as its value, whatever it
        // looks like. An unknown flag in last place is therefore reported here rather than as
        // unknown below.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "runse-standin: %s needs a value (or is unknown)\n", flag.c_str());
            return false;
        }
        // A repeated flag overwrites the earlier value, so the last one counts.
        const std::string value = argv[++i];
        long long number = 0;
        if (flag == "--host") {
            config.host = value;
        } else if (flag == "--port") {
            if (!ParseNumber(value, 0, 65535, number)) {
                std::fprintf(stderr, "runse-standin: --port wants a number from 0 to 65535\n");
                return false;
            }
            config.port = static_cast<int>(number);
        } else if (flag == "--data") {
            config.dataFile = value;
        } else if (flag == "--update-info") {
            config.updateInfoFile = value;
        } else if (flag == "--update-file") {
            config.updateFile = value;
        } else if (flag == "--synonyms") {
            // The table is read in full while the arguments are parsed. An unreadable or empty
            // file is a usage error, not a fallback to the built-in table.
            std::ifstream in(value, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            if (!in || text.str().empty()) {
                std::fprintf(stderr, "runse-standin: cannot read the synonym table %s\n", value.c_str());
                return false;
            }
            config.synonymsText = text.str();
        } else if (flag == "--start-points") {
            if (!ParseNumber(value, 0, 1000000000, number)) {
                std::fprintf(stderr, "runse-standin: --start-points wants a number from 0 to 1000000000\n");
                return false;
            }
            config.startPoints = number;
        } else if (flag == "--session-lifetime") {
            // The upper bound is 100 years of 365 days, which is 3,153,600,000 seconds.
            if (!ParseNumber(value, 0, 100LL * 365 * 24 * 60 * 60, number)) {
                std::fprintf(stderr, "runse-standin: --session-lifetime wants a number of seconds, 0 or more\n");
                return false;
            }
            config.sessionLifetime = number;
        } else if (flag == "--update-fault") {
            if (value == "short") {
                config.updateFault = runse::standin::UpdateFault::Short;
            } else if (value == "error") {
                config.updateFault = runse::standin::UpdateFault::Error;
            } else if (value == "gzip") {
                config.updateFault = runse::standin::UpdateFault::Gzip;
            } else if (value == "cut") {
                config.updateFault = runse::standin::UpdateFault::Cut;
            } else if (value == "chunked") {
                config.updateFault = runse::standin::UpdateFault::Chunked;
            } else {
                std::fprintf(stderr, "runse-standin: --update-fault wants short, cut, chunked, error or gzip\n");
                return false;
            }
        } else if (flag == "--test-captcha") {
            if (!runse::standin::IsCaptchaText(value)) {
                std::fprintf(stderr, "runse-standin: --test-captcha wants exactly %d digits\n",
                             runse::standin::kCaptchaLength);
                return false;
            }
            // A set newCaptcha is what main treats as test mode. The lambda keeps its own copy of
            // the digits.
            config.newCaptcha = [value] { return value; };
        } else {
            std::fprintf(stderr, "runse-standin: unknown option %s\n", flag.c_str());
            return false;
        }
    }
    return true;
}

// This only warns. An empty path means the option was not given and is skipped. The file is
// checked just once, at start.
void WarnAboutMissingFile(const char* what, const std::string& path) {
    if (!path.empty() && !std::ifstream(path, std::ios::binary)) {
        std::fprintf(stderr, "runse-standin: warning: %s %s cannot be read; its address answers 404\n", what,
                     path.c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    Config config;
    // Logging is set on before parsing so that --quiet can turn it off.
    config.log = true;
    bool help = false;
    // Exit status 2 marks a usage error, 1 a failure to listen or an exception, and 0 help or a
    // normal run.
    if (!ParseArguments(argc, argv, config, help)) {
        PrintUsage(stderr);
        return 2;
    }
    if (help) {
        PrintUsage(stdout);
        return 0;
    }
    const bool testMode = static_cast<bool>(config.newCaptcha);
    // A non-loopback host is accepted with a warning, except in test mode, where it is refused.
    if (!runse::standin::IsLoopbackHost(config.host)) {
        // Known demo passwords and plain HTTP: fit for this machine only.
        if (testMode) {
            std::fprintf(stderr,
                         "runse-standin: --test-captcha is refused on %s: with a fixed captcha anyone who can "
                         "reach the address can try passwords freely; use a loopback address\n",
                         config.host.c_str());
            PrintUsage(stderr);
            return 2;
        }
        std::fprintf(stderr,
                     "runse-standin: warning: %s is not a loopback address, so other machines may reach this "
                     "test service: its demo accounts have published passwords and nothing is encrypted\n",
                     config.host.c_str());
    }
    WarnAboutMissingFile("the update information", config.updateInfoFile);
    WarnAboutMissingFile("the update file", config.updateFile);
    // The captcha is fetched once here, only to print it below.
    const std::string testCaptcha = testMode ? config.newCaptcha() : std::string();

    // SIGINT and SIGTERM are taken by one thread that stops the server; every other thread
    // (the server's workers included) inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // This must happen before the Service and the stopper thread exist, because new threads
    // inherit the mask. A thread with SIGINT unblocked could take it with the default action and
    // end the process without calling Stop. sigwait also needs the signals blocked in order to
    // receive them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        runse::standin::Service service(config);
        // The address printed later uses this return value, not config.port. A negative value
        // means binding failed.
        const int port = service.Bind();
        if (port < 0) {
            std::fprintf(stderr, "runse-standin: cannot listen on %s:%d\n", config.host.c_str(), config.port);
            return 1;
        }
        std::printf("runse-standin: accounts in %s\n", config.dataFile.c_str());
        // The list is printed only when it is non-empty, and the message treats that case as a
        // first start.
        if (!service.NewDemoAccounts().empty()) {
            std::printf("runse-standin: first start, demo accounts created (account / password):\n");
            for (const auto& demo : service.NewDemoAccounts()) {
                std::printf("  %-8s / %-9s  %s, %lld points%s%s\n", demo.username.c_str(), demo.password.c_str(),
                            demo.vip ? "VIP member" : "ordinary member", static_cast<long long>(demo.points),
                            demo.vip ? ", VIP until " : "", demo.vipUntil.c_str());
            }
        }
        if (testMode) {
            std::printf("runse-standin: test mode, every captcha is %s\n", testCaptcha.c_str());
        }
        if (config.updateFault != runse::standin::UpdateFault::None) {
            // Indexed by the enum's numeric value, so the names must follow UpdateFault's
            // declaration order, with index 0 for None.
            static const char* const names[] = {"", "short", "error", "gzip", "cut", "chunked"};
            std::printf("runse-standin: test mode, the update file answers %s\n",
                        names[static_cast<int>(config.updateFault)]);
        }
        std::printf("runse-standin: listening on http://%s:%d\n", config.host.c_str(), port);
        // Flushed so that a process reading the output through a pipe, where stdout is fully
        // buffered, sees these lines while Run blocks.
        std::fflush(stdout);

        // stopSignals is copied into the thread. Once SIGINT or SIGTERM arrives, the thread calls
        // Stop on the service that Run is serving.
        std::thread stopper([&service, stopSignals] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            service.Stop();
        });
        const bool served = service.Run();
        // Wake the stopper when the server ended by itself.
        pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
        std::printf("runse-standin: stopped\n");
        return served ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "runse-standin: %s\n", e.what());
        return 1;
    }
}
