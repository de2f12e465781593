#pragma once

// A stand-in started in-process on a free loopback port, with a data file in a fresh
// directory, an injectable "today", a clock the test moves and captchas whose texts the test
// can read.

#include "service.h"
#include "test_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace runse::standin::test {

std::filesystem::path MakeTempDir();

class RunningService {
public:
    explicit RunningService(Config config);
    ~RunningService();
    int Port() const { return port_; }
    Service& Get() { return *service_; }

private:
    std::unique_ptr<Service> service_;
    std::thread thread_;
    int port_ = -1;
};

class ServiceTest : public ::testing::Test {
protected:
    ServiceTest();
    ~ServiceTest() override;
    void SetUp() override { Start(); }

    // Starts the service on the fixture's data file; Restart() stops it and starts it again.
    void Start();
    void Restart();
    // Lets a test change the configuration before Start().
    virtual void Configure(Config& /*config*/) {}

    Conversation Talk() const { return Conversation(server_->Port()); }
    Service& Running() { return server_->Get(); }

    // Fetches a captcha picture into the conversation; its text.
    std::string FetchCaptcha(Conversation& conversation);
    // Sends a login with a fresh captcha of the conversation.
    Reply Login(Conversation& conversation, const std::string& username, const std::string& password);
    // A conversation signed in to the account (the test fails when the login is refused).
    Conversation SignedIn(const std::string& username, const std::string& password);
    // The csrf token of the user-centre page, empty when the page holds none.
    static std::string Token(Conversation& conversation);
    // Registration in a conversation of its own, with a fresh captcha.
    Reply Register(const std::string& username, const std::string& password, const std::string& confirmation,
                   const std::string& email);
    Reply Rewrite(Conversation& conversation, bool vipEndpoint, const std::string& article, const std::string& cate);
    // The member-level reply of a signed-in conversation.
    Reply Level(Conversation& conversation);

    void SetToday(const std::string& date);
    std::string Today();
    // Moves the service's clock (seconds since the epoch) on.
    void Advance(std::int64_t seconds);
    std::int64_t Now();

    std::filesystem::path dir_;
    std::int64_t startPoints_ = 100;

private:
    std::unique_ptr<RunningService> server_;
    int port_ = 0;
    std::mutex mutex_;
    std::string today_ = "2024-05-01";
    std::int64_t now_ = 1714550400; // 2024-05-01 08:00 UTC
    int captchaCounter_ = 0;
    std::string lastCaptcha_;
};

} // namespace runse::standin::test
