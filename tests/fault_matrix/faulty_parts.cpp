#include "faulty_parts.hpp"

#include "files.hpp"
#include "registry.hpp"

#include <handoff/handoff.hpp>
#include <platform/self.hpp>
#include <platform/text.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>

namespace faulty_zell {
namespace {

std::optional<std::string> registry_text(const std::optional<std::filesystem::path>& home) {
    if (!home) {
        return std::nullopt;
    }
    return zell::read_file_up_to(zell::plugin_registry_path(*home),
                                 zell::plugin_registry_size_limit);
}

// Ill-formed in several ways: a byte that never occurs, an overlong encoding, a surrogate and
// a sequence cut short.
constexpr std::string_view invalid_before = "\xff\xc0\xaf";
constexpr std::string_view invalid_after = "\xed\xa0\x80\xe2\x82";

constexpr std::string_view filler_line =
    "zell bulk output: 0123456789 abcdefghijklmnopqrstuvwxyz\n";

}  // namespace

void record_process(std::uint32_t pid) {
    const auto directory = platform::environment_variable(recorded_processes_variable);
    if (directory && !directory->empty()) {
        std::ofstream(platform::path_from_utf8(*directory) / std::to_string(pid));
    }
}

std::optional<std::filesystem::path> registry_named_tool(
    const std::optional<std::filesystem::path>& home) {
    const auto text = registry_text(home);
    if (!text) {
        return std::nullopt;
    }
    const auto registry = nlohmann::ordered_json::parse(*text, nullptr, false);
    const auto install_path =
        registry.is_discarded() ? std::nullopt : handoff::extract_install_path(registry);
    if (!install_path) {
        return std::nullopt;
    }
    return platform::path_from_utf8(*install_path) / platform::path_from_utf8(zell::tool_file_name);
}

bool registry_is_malformed(const std::optional<std::filesystem::path>& home) {
    const auto text = registry_text(home);
    return text && !nlohmann::ordered_json::accept(*text);
}

bool erase_first(std::string& text, std::string_view piece) {
    const auto at = text.find(piece);
    if (at == std::string::npos) {
        return false;
    }
    text.erase(at, piece.size());
    return true;
}

std::string join_output(std::string_view out, std::string_view err) {
    return std::to_string(out.size()) + "\n" + std::string(out) + std::string(err);
}

std::pair<std::string, std::string> split_output(std::string_view joined) {
    const auto line_end = joined.find('\n');
    std::size_t out_size = 0;
    const auto size_text = joined.substr(0, line_end);
    std::from_chars(size_text.data(), size_text.data() + size_text.size(), out_size);
    const auto rest =
        line_end == std::string_view::npos ? std::string_view{} : joined.substr(line_end + 1);
    out_size = std::min(out_size, rest.size());
    return {std::string(rest.substr(0, out_size)), std::string(rest.substr(out_size))};
}

void write_between_invalid_utf8(std::ostream& stream, std::string_view text) {
    while (!text.empty()) {
        const auto line_end = text.find('\n');
        const auto line = text.substr(0, line_end);
        stream << invalid_before << line << invalid_after;
        if (line_end == std::string_view::npos) {
            break;
        }
        stream << '\n';
        text.remove_prefix(line_end + 1);
    }
}

void write_filler(std::ostream& out, std::ostream& err, std::size_t bytes_per_stream) {
    constexpr std::size_t chunk_bytes = 1024 * 1024;
    std::string chunk;
    while (chunk.size() + filler_line.size() <= chunk_bytes) {
        chunk += filler_line;
    }
    chunk.resize(chunk_bytes, '.');
    chunk.back() = '\n';
    for (std::size_t written = 0; written < bytes_per_stream; written += chunk.size()) {
        const auto size = std::min(chunk.size(), bytes_per_stream - written);
        out.write(chunk.data(), static_cast<std::streamsize>(size));
        err.write(chunk.data(), static_cast<std::streamsize>(size));
    }
    out.flush();
    err.flush();
}

}  // namespace faulty_zell
