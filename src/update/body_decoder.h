#pragma once

// The content decoding of a downloaded body, shared by the download over curl and over WinINet.

#include <zlib.h>

#include <cctype>
#include <cstddef>
#include <functional>
#include <string>

namespace runse {

// Undoes the content encoding of the body piece by piece: none, gzip, or deflate (zlib-wrapped or,
// as some servers send it, raw).
class BodyDecoder {
public:
    ~BodyDecoder() {
        if (m_started) {
            inflateEnd(&m_z);
        }
    }

    // False for an encoding that was not asked for.
    bool Choose(std::string encoding) {
        for (char& c : encoding) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        encoding.erase(0, encoding.find_first_not_of(" \t"));
        encoding.erase(encoding.find_last_not_of(" \t") + 1);
        if (encoding.empty() || encoding == "identity") {
            m_mode = Mode::Identity;
        } else if (encoding == "gzip" || encoding == "x-gzip") {
            m_mode = Mode::Gzip;
        } else if (encoding == "deflate") {
            m_mode = Mode::Deflate;
        } else {
            return false;
        }
        return true;
    }

    // Passes the decoded bytes of `data` to `out`; false on bytes that do not decode or when `out`
    // refuses.
    bool Feed(const char* data, std::size_t n, const std::function<bool(const char*, std::size_t)>& out) {
        if (m_mode == Mode::Identity) {
            return n == 0 || out(data, n);
        }
        if (!m_started && !Start(data, n)) {
            return false;
        }
        m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        m_z.avail_in = static_cast<uInt>(n);
        // Until the input is used up and zlib has nothing more to give: a full output buffer may
        // leave decoded bytes behind in zlib.
        bool full = false;
        while ((m_z.avail_in > 0 || full) && !m_ended) {
            m_z.next_out = m_buffer;
            m_z.avail_out = sizeof m_buffer;
            const int rc = inflate(&m_z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                return false;
            }
            const std::size_t produced = sizeof m_buffer - m_z.avail_out;
            if (produced > 0 && !out(reinterpret_cast<const char*>(m_buffer), produced)) {
                return false;
            }
            m_ended = rc == Z_STREAM_END;
            full = m_z.avail_out == 0;
            if (rc == Z_BUF_ERROR && produced == 0) {
                break;
            }
        }
        return true;
    }

    // True when the encoded stream is complete (or there was none).
    bool Complete() const { return m_mode == Mode::Identity || !m_started || m_ended; }

private:
    enum class Mode { Identity, Gzip, Deflate };

    bool Start(const char* data, std::size_t n) {
        int windowBits = 15 + 16; // gzip
        if (m_mode == Mode::Deflate) {
            // A zlib header: compression method 8 and a check that makes the pair a multiple of 31.
            const bool zlib =
                n < 2 || ((static_cast<unsigned char>(data[0]) & 0x0f) == 8 &&
                          ((static_cast<unsigned char>(data[0]) << 8) | static_cast<unsigned char>(data[1])) % 31 == 0);
            windowBits = zlib ? 15 : -15;
        }
        m_started = inflateInit2(&m_z, windowBits) == Z_OK;
        return m_started;
    }

    Mode m_mode = Mode::Identity;
    z_stream m_z{};
    bool m_started = false;
    bool m_ended = false;
    unsigned char m_buffer[16384];
};

} // namespace runse
