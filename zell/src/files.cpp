// Whole-file reads with a size limit, and whole-file writes, in place or through a temporary
// file renamed over the target.

#include "files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <system_error>

namespace zell {
namespace {

std::error_code last_error_or(std::errc fallback) {
    return errno != 0 ? std::error_code(errno, std::generic_category())
                      : std::make_error_code(fallback);
}

}  // namespace

std::optional<std::string> read_file_up_to(const std::filesystem::path& path, std::size_t limit) {
    // Only a regular file has an end to read to: opening a FIFO would wait for a writer.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    // Refusing a file that is already too large costs no read; the loop below still stops at
    // the limit should the file grow meanwhile.
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > limit) {
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    // Read straight into the result, sized for the whole file and one byte more, so that the
    // usual read is a single one that also sees the end.
    std::string content;
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uintmax_t>(size, limit)) + 1;
    for (;;) {
        const std::size_t before = content.size();
        content.resize(before + chunk);
        file.read(content.data() + before, static_cast<std::streamsize>(chunk));
        const auto count = static_cast<std::size_t>(file.gcount());
        content.resize(before + count);
        if (content.size() > limit) {
            return std::nullopt;
        }
        if (count < chunk) {
            break;
        }
        chunk = 64 * 1024;
    }
    if (file.bad()) {
        return std::nullopt;
    }
    return content;
}

void write_whole_file(const std::filesystem::path& path, std::string_view content) {
    errno = 0;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        throw std::filesystem::filesystem_error("cannot create file", path,
                                                last_error_or(std::errc::io_error));
    }
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    file.close();
    if (file.fail()) {
        throw std::filesystem::filesystem_error("cannot write file", path,
                                                last_error_or(std::errc::io_error));
    }
}

void write_file_atomically(const std::filesystem::path& target, std::string_view content,
                           std::string_view temporary_tag) {
    std::filesystem::path temporary = target;
    temporary.replace_filename(".");
    temporary += target.filename();
    temporary += ".";
    temporary += std::string(temporary_tag);
    temporary += ".tmp";
    try {
        write_whole_file(temporary, content);
        std::filesystem::rename(temporary, target);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw;
    }
}

}  // namespace zell
