#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// A fresh, uniquely named directory directly inside the system's temporary directory, private
// to the user, removed recursively (errors ignored) when its owner goes away.
class TempDir {
public:
    // Throws std::filesystem::filesystem_error when the directory cannot be created.
    static TempDir create(std::string_view name_prefix = "zell-");

    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    explicit TempDir(std::filesystem::path path) noexcept : path_(std::move(path)) {}
    void remove() noexcept;

    std::filesystem::path path_;
};

}  // namespace platform
