/*
 * Turns the remembered account into its Config.ini form and back. Storing goes from UTF-8 to the
 * local encoding, shifts every byte up by ConfigShift, then quotes the value if a profile line
 * cannot hold it whole. Restoring runs the same steps in reverse. The round trip works only when
 * both sides use the same shift and the local form converts back to the same UTF-8. PlanRestore
 * combines this with the "savedpass" flag to choose between the keyring and a legacy scrambled
 * password.
 */
#include "account/credentials.h"

#include "build_config.h"
#include "service/codec.h"

namespace runse {

namespace {

bool NeedsQuoting(std::string_view value) {
    if (value.empty()) {
        return false;
    }
    // The explicit length of 3 is needed, because a plain literal would stop at its zero byte.
    if (value.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
        return true;
    }
    auto edge = [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '\''; };
    return edge(value.front()) || edge(value.back());
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

} // namespace

int ConfigShift() {
    static_assert(build::kConfigShift >= 1 && build::kConfigShift <= 255, "the shift is one byte value");
    return build::kConfigShift;
}

std::string ShiftBytes(std::string_view bytes, int amount, int mode) {
    std::string out(bytes);
    // Mode 1 adds and any other mode subtracts. The mask wraps the sum, so 0xF0 + 0x20 = 0x110
    // becomes 0x10, and subtracting 0x20 from 0x10 gives 0xF0 back.
    const int step = mode == 1 ? amount : -amount;
    for (char& c : out) {
        c = static_cast<char>((static_cast<unsigned char>(c) + step) & 0xFF);
    }
    return out;
}

std::string EncodeProfileValue(std::string_view value) {
    if (!NeedsQuoting(value)) {
        return std::string(value);
    }
    // Two pairs of quotes: the reader drops the outer pair, and the inner pair tells the quoted
    // form from a plain value, which never begins with a quote.
    static constexpr char kHex[] = "0123456789ABCDEF";
    // For " a%" this gives `"" a%25""`. The reader drops the outer pair, and the decoder strips
    // the inner pair and restores " a%".
    std::string out = "\"\"";
    for (char c : value) {
        if (c == '%' || c == '\0' || c == '\r' || c == '\n') {
            const auto b = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        } else {
            out += c;
        }
    }
    out += "\"\"";
    return out;
}

std::string DecodeProfileValue(std::string_view read) {
    // Anything not wrapped in quotes is a plain value and comes back unchanged.
    if (read.size() < 2 || read.front() != '"' || read.back() != '"') {
        return std::string(read);
    }
    const std::string_view body = read.substr(1, read.size() - 2);
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        // A "%" is decoded only when two hex digits follow, in either case. A "%" near the end, or
        // one followed by other characters, is kept as it is.
        if (body[i] == '%' && i + 2 < body.size() && HexDigit(body[i + 1]) >= 0 && HexDigit(body[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(body[i + 1]) * 16 + HexDigit(body[i + 2]));
            i += 2;
        } else {
            out += body[i];
        }
    }
    return out;
}

std::string StoredAccount(std::string_view account) {
    const std::string local = Utf8ToLocal(account);
    // An account whose local bytes do not convert back to the same text is dropped, so it is never
    // stored as a different account.
    if (account.empty() || LocalToUtf8(local) != account) {
        return {};
    }
    return EncodeProfileValue(ShiftBytes(local, ConfigShift(), 1));
}

std::string RestoredAccount(std::string_view stored) {
    if (stored.empty()) {
        return {};
    }
    return LocalToUtf8(ShiftBytes(DecodeProfileValue(stored), ConfigShift(), 0));
}

std::string RestoredLegacyPassword(std::string_view stored) {
    return RestoredAccount(stored);
}

RestorePlan PlanRestore(bool fileExists, std::string_view storedAccount, std::string_view storedPasswordKept,
                        std::string_view storedPassword) {
    RestorePlan plan;
    if (!fileExists) {
        return plan;
    }
    plan.account = RestoredAccount(storedAccount);
    // The keyring is asked only when an account was restored and the flag is exactly "1".
    // Otherwise the legacy "pass" value is used.
    plan.passwordFromKeyring = !plan.account.empty() && storedPasswordKept == "1";
    if (!plan.passwordFromKeyring) {
        plan.legacyPassword = RestoredLegacyPassword(storedPassword);
    }
    return plan;
}

} // namespace runse
