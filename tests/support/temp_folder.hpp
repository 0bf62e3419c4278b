// A folder of its own for one test: made fresh under the system's temporary folder, and
// removed with everything in it when the test lets go of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vb::test {

class TempFolder {
public:
    explicit TempFolder(std::string_view prefix = "volbrand-test") {
        std::random_device entropy;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::uint64_t tag = (std::uint64_t{entropy()} << 32) ^ entropy();
            path_ = std::filesystem::temp_directory_path() / (std::string(prefix) + "-" + std::to_string(tag));
            std::error_code ec;
            if (std::filesystem::create_directory(path_, ec)) return;  // false: it exists already
        }
        throw std::runtime_error("cannot make a temporary folder");
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace vb::test
