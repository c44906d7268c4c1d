#pragma once

// A file held open the way an antivirus scan or the search indexer holds one on Windows: read
// and written by others, but neither deleted nor renamed over (no FILE_SHARE_DELETE). On POSIX,
// where an open file never stands in the way, it is merely open.

#include <filesystem>

namespace platform_test {

class HeldFile {
  public:
    // Throws std::filesystem::filesystem_error when the file cannot be opened.
    explicit HeldFile(const std::filesystem::path& path);
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile();

    // Lets go of the file; nothing happens a second time.
    void release() noexcept;

  private:
    void* handle_ = nullptr;  // a HANDLE or a descriptor's value
};

}  // namespace platform_test
