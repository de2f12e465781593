#pragma once

// A fresh folder under the system's temporary folder, removed with everything in it at the end.

#include <filesystem>
#include <random>
#include <string>

#include <stdlib.h>

namespace runse::test {

class TempDir {
public:
    explicit TempDir(const std::string& pattern = "runse-test-XXXXXX") {
        std::string path = (std::filesystem::temp_directory_path() / pattern).string();
#ifdef _WIN32
        // No mkdtemp: the X's become random letters until a new folder is made.
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            std::string candidate = path;
            for (auto i = candidate.rfind("XXXXXX"); i != std::string::npos && i < candidate.size(); ++i) {
                candidate[i] = static_cast<char>('a' + random() % 26);
            }
            std::error_code ec;
            if (std::filesystem::create_directory(candidate, ec)) {
                path_ = candidate;
            }
        }
#else
        path_ = mkdtemp(path.data()) != nullptr ? path : std::string();
#endif
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string Path() const {
        return path_;
    }
    std::string File(const std::string& name) const {
        return path_ + "/" + name;
    }

private:
    std::string path_;
};

} // namespace runse::test
