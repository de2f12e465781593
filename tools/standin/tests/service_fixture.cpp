#include "service_fixture.h"

#include <cstdlib>
#include <stdexcept>

namespace runse::standin::test {

std::filesystem::path MakeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "runse-standin-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary directory");
    }
    return pattern;
}

RunningService::RunningService(Config config) : service_(std::make_unique<Service>(std::move(config))) {
    port_ = service_->Bind();
    if (port_ <= 0) {
        throw std::runtime_error("cannot bind a loopback port");
    }
    // The socket listens from Bind() on, so requests queue until Run() accepts them.
    thread_ = std::thread([this] { service_->Run(); });
}

RunningService::~RunningService() {
    service_->Stop();
    thread_.join();
}

ServiceTest::ServiceTest() : dir_(MakeTempDir()) {}

ServiceTest::~ServiceTest() {
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void ServiceTest::Start() {
    Config config;
    config.port = port_; // 0 at first; a restart takes the same port again
    config.dataFile = (dir_ / "accounts.db").string();
    config.startPoints = startPoints_;
    config.today = [this] { return Today(); };
    config.now = [this] { return Now(); };
    // Captchas 1000, 1001, ...: every new one differs from the one before.
    config.newCaptcha = [this] {
        std::lock_guard lock(mutex_);
        lastCaptcha_ = std::to_string(1000 + captchaCounter_++ % 9000);
        return lastCaptcha_;
    };
    Configure(config);
    server_ = std::make_unique<RunningService>(std::move(config));
    port_ = server_->Port();
}

void ServiceTest::Restart() {
    server_.reset();
    Start();
}

std::string ServiceTest::FetchCaptcha(Conversation& conversation) {
    const Reply reply = conversation.Get(kCaptchaTarget);
    EXPECT_EQ(reply.status, 200);
    std::lock_guard lock(mutex_);
    return lastCaptcha_;
}

Reply ServiceTest::Login(Conversation& conversation, const std::string& username, const std::string& password) {
    const std::string captcha = FetchCaptcha(conversation);
    return conversation.Post(kLoginTarget, "username=" + Encode(username) + "&password=" + LoginDigest(password) +
                                               "&vercode=" + captcha + "&savedate=0");
}

Conversation ServiceTest::SignedIn(const std::string& username, const std::string& password) {
    Conversation conversation = Talk();
    const Reply reply = Login(conversation, username, password);
    EXPECT_EQ(ClientField(reply.body, "code"), "0") << "login of " << username << ": " << reply.body;
    return conversation;
}

std::string ServiceTest::Token(Conversation& conversation) {
    const std::string page = conversation.Get(kUserCentreTarget).body;
    const std::string marker = "basecrsfcode:'";
    const std::size_t start = page.find(marker);
    if (start == std::string::npos) {
        return {};
    }
    const std::size_t end = page.find('\'', start + marker.size());
    return end == std::string::npos ? std::string() : page.substr(start + marker.size(), end - start - marker.size());
}

Reply ServiceTest::Register(const std::string& username, const std::string& password, const std::string& confirmation,
                            const std::string& email) {
    Conversation conversation = Talk();
    const std::string captcha = FetchCaptcha(conversation);
    return conversation.Post(kRegisterTarget, "username=" + Encode(username) + "&password=" + Encode(password) +
                                                  "&passwords=" + Encode(confirmation) + "&email=" + Encode(email) +
                                                  "&vercode=" + captcha);
}

Reply ServiceTest::Rewrite(Conversation& conversation, bool vipEndpoint, const std::string& article,
                           const std::string& cate) {
    return conversation.Post(vipEndpoint ? kVipRewriteTarget : kOrdinaryRewriteTarget,
                             "Center=" + Encode(article) + "&Cate=" + cate + "&vfcode=");
}

Reply ServiceTest::Level(Conversation& conversation) {
    return conversation.Post(kLevelTarget, "csrfToken=" + Token(conversation));
}

void ServiceTest::SetToday(const std::string& date) {
    std::lock_guard lock(mutex_);
    today_ = date;
}

std::string ServiceTest::Today() {
    std::lock_guard lock(mutex_);
    return today_;
}

void ServiceTest::Advance(std::int64_t seconds) {
    std::lock_guard lock(mutex_);
    now_ += seconds;
}

std::int64_t ServiceTest::Now() {
    std::lock_guard lock(mutex_);
    return now_;
}

} // namespace runse::standin::test
