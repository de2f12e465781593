#pragma once

// A fresh folder under the system's temporary folder, removed with everything in it at the end.

#include <filesystem>
#include <string>

#include <stdlib.h>

namespace runse::test {

class TempDir {
public:
    explicit TempDir(const std::string& pattern = "runse-test-XXXXXX") {
        std::string path = (std::filesystem::temp_directory_path() / pattern).string();
        path_ = mkdtemp(path.data()) != nullptr ? path : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace runse::test
