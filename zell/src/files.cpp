// Whole-file reads with a size limit, and whole-file writes, in place or through a temporary
// file renamed over the target.

#include "files.hpp"

#include "state_file.hpp"

#include <platform/files.hpp>

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace zell {

std::optional<std::string> read_state_file(const std::filesystem::path& path, std::size_t limit) {
    const auto file = InputFile::open(path);
    if (!file) {
        return std::nullopt;
    }
    // Refusing a file that is already too large costs no read; the loop below still stops at
    // the limit should the file grow meanwhile.
    const std::uint64_t size = file->size();
    if (size > limit) {
        return std::nullopt;
    }
    // Read straight into the result, sized for the whole file and one byte more, so that the
    // usual read is a single one that also sees the end.
    std::string content;
    std::size_t chunk = static_cast<std::size_t>(size) + 1;
    for (;;) {
        const std::size_t before = content.size();
        content.resize(before + chunk);
        const std::size_t count = file->read_at(before, content.data() + before, chunk);
        content.resize(before + count);
        if (content.size() > limit) {
            return std::nullopt;
        }
        if (count < chunk) {
            return content;
        }
        chunk = 64 * 1024;
    }
}

std::optional<std::string> read_file_up_to(const std::filesystem::path& path, std::size_t limit) {
    try {
        return read_state_file(path, limit);
    } catch (const std::filesystem::filesystem_error&) {
        return std::nullopt;
    }
}

void write_whole_file(const std::filesystem::path& path, std::string_view content) {
    OutputFile file = OutputFile::open(path, OutputMode::replace);
    if (const auto error = file.write(content)) {
        throw std::filesystem::filesystem_error("cannot write file", path, *error);
    }
}

std::error_code make_directories(const std::filesystem::path& directory) {
    try {
        platform::create_directories(directory);
    } catch (const std::filesystem::filesystem_error& error) {
        return error.code();
    }
    return {};
}

void remove_file(const std::filesystem::path& path) {
    if (const auto failure = platform::remove_tree(path)) {
        throw std::filesystem::filesystem_error(
            *failure, path, std::make_error_code(std::errc::device_or_resource_busy));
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
        // A reader of the target (or a scan of it) on Windows holds it for a moment.
        platform::replace_file(temporary, target);
    } catch (...) {
        platform::remove_tree(temporary);
        throw;
    }
}

}  // namespace zell
