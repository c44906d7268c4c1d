// The test programs' shared file and text helpers (testkit/support.hpp).

#include <platform/files.hpp>
#include <platform/text.hpp>
#include <testkit/support.hpp>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace testkit {

namespace fs = std::filesystem;

namespace {

// The reason the last stream operation failed, where the C library kept one.
std::error_code last_error() {
    // A zero errno would make an error code that means success, so EIO takes its place when no
    // reason was recorded.
    return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
}

}  // namespace

void write_file(const fs::path& path, std::string_view content) {
    // Cleared first, so that a value left by an earlier call is not reported as this write's
    // reason.
    errno = 0;
    std::ofstream file(platform::system_path(path), std::ios::binary | std::ios::trunc);
    if (file) {
        file.write(content.data(), static_cast<std::streamsize>(content.size()));
        // Closing flushes what is still buffered, and a failure there shows in the stream's state,
        // so the check has to come after it.
        file.close();
    }
    if (!file) {
        throw fs::filesystem_error("cannot write file", path, last_error());
    }
}

std::string read_file(const fs::path& path) {
    errno = 0;
    std::ifstream file(platform::system_path(path), std::ios::binary);
    if (!file) {
        throw fs::filesystem_error("cannot read file", path, last_error());
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> entry_names(const fs::path& directory) {
    std::vector<std::string> names;
    for (const platform::DirectoryEntry& entry : platform::directory_entries(directory)) {
        names.push_back(platform::path_to_utf8(entry.path.filename()));
    }
    // Sorted by byte value, so the result does not depend on the order in which the directory was
    // listed.
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t count_of(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    // Each search resumes after the whole match, so matches do not overlap: "aa" is counted twice
    // in "aaaa", not three times. The needle must not be empty, since its length is what moves the
    // search on.
    for (auto at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

std::string without_carriage_returns(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops a CR only when an LF directly follows: "a\r\r\nb" becomes "a\r\nb", and a lone or
        // final CR stays.
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            plain += text[i];
        }
    }
    return plain;
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    // A final line feed ends the last line and starts no new one: "a\n\nb\n" gives "a", "" and
    // "b", and an empty text gives no lines.
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace testkit
