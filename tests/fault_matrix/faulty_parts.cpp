// The pieces every build of the faulty tool shares: the registry read in the variants' careless
// ways, candidates run and quoted naively, processes recorded, and odd output written.

#include "faulty_parts.hpp"

#include "environment.hpp"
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
#include <system_error>

namespace faulty_zell {
namespace {

// Gives the raw registry text that the strict and the careless readers below share, so they all
// judge the same bytes under the same size limit. Without a home there is no registry to look for.
std::optional<std::string> registry_text(const std::optional<std::filesystem::path>& home) {
    if (!home) {
        return std::nullopt;
    }
    return zell::read_file_up_to(zell::plugin_registry_path(*home),
                                 zell::plugin_registry_size_limit);
}

// The plugin registry under `home` as JSON; absent when there is none or it is not JSON.
std::optional<nlohmann::ordered_json> registry_json(
    const std::optional<std::filesystem::path>& home) {
    const auto text = registry_text(home);
    if (!text) {
        return std::nullopt;
    }
    // With exceptions turned off, bad input yields a discarded value instead of a throw. The
    // ordered type keeps keys as they stand in the file, which any_plugins_tool relies on when it
    // takes the first plugin.
    auto registry = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (registry.is_discarded()) {
        return std::nullopt;
    }
    return registry;
}

// Ill-formed in several ways: a byte that never occurs, an overlong encoding, a surrogate and
// a sequence cut short.
constexpr std::string_view invalid_before = "\xff\xc0\xaf";
constexpr std::string_view invalid_after = "\xed\xa0\x80\xe2\x82";

constexpr std::string_view filler_line =
    "zell bulk output: 0123456789 abcdefghijklmnopqrstuvwxyz\n";

// <install path>/zell.exe when it is a regular file and not the running executable.
std::optional<std::filesystem::path> usable_tool(const std::filesystem::path& install_path) {
    auto tool = install_path / platform::path_from_utf8(zell::tool_file_name);
    std::error_code error;
    // The error_code overload reports a missing or unreadable path as "not a regular file" rather
    // than throwing. It goes first so that the same-file comparison only sees a file that exists.
    if (!std::filesystem::is_regular_file(tool, error) ||
        handoff::is_same_file(tool, platform::current_executable_path())) {
        return std::nullopt;
    }
    return tool;
}

// The arguments of a Windows command line that holds no program name, read by the rules of the
// C runtime.
std::vector<std::string> windows_arguments(std::string_view line) {
    std::vector<std::string> arguments;
    std::size_t at = 0;
    const auto is_blank = [&](std::size_t i) { return line[i] == ' ' || line[i] == '\t'; };
    for (;;) {
        while (at < line.size() && is_blank(at)) {
            ++at;
        }
        if (at == line.size()) {
            return arguments;
        }
        // Pushed even when it stays empty, so a bare "" on the line yields an empty argument.
        // Blanks end an argument only outside quotes, and an unclosed quote runs to the end of the
        // line.
        std::string argument;
        bool in_quotes = false;
        while (at < line.size() && (in_quotes || !is_blank(at))) {
            // A run of backslashes is measured whole because its meaning depends on what follows
            // it. Before a quote each pair gives one backslash; anywhere else they are all
            // literal, so \\server keeps both.
            const auto backslashes_end = line.find_first_not_of('\\', at);
            const auto backslashes =
                (backslashes_end == std::string_view::npos ? line.size() : backslashes_end) - at;
            if (backslashes > 0) {
                const bool before_quote =
                    at + backslashes < line.size() && line[at + backslashes] == '"';
                argument.append(before_quote ? backslashes / 2 : backslashes, '\\');
                at += backslashes;
                // An odd run escapes the quote: \\\" gives one backslash and a literal quote.
                // After an even run the quote is left unread, and the next pass treats it as a
                // delimiter.
                if (before_quote && backslashes % 2 == 1) {
                    argument += '"';
                    ++at;
                }
            } else if (line[at] == '"') {
                // Inside quotes a doubled quote stands for one literal quote and the quoted part
                // goes on, so "a""b" reads as a"b.
                if (in_quotes && at + 1 < line.size() && line[at + 1] == '"') {
                    argument += '"';
                    at += 2;
                } else {
                    in_quotes = !in_quotes;
                    ++at;
                }
            } else {
                argument += line[at++];
            }
        }
        arguments.push_back(std::move(argument));
    }
}

}  // namespace

void record_process(std::uint32_t pid) {
    const auto directory = platform::environment_variable(recorded_processes_variable);
    if (!directory || directory->empty()) {
        return;
    }
    if (const auto identity = platform::process_identity(pid)) {
        // The name is the whole record, so a tool ended while recording leaves none half made.
        std::ofstream(platform::path_from_utf8(*directory) / record_name(*identity));
    }
}

std::optional<std::filesystem::path> registry_install_path(
    const std::optional<std::filesystem::path>& home) {
    const auto registry = registry_json(home);
    const auto install_path = registry ? handoff::extract_install_path(*registry) : std::nullopt;
    if (!install_path) {
        return std::nullopt;
    }
    return platform::path_from_utf8(*install_path);
}

// Only builds the path. Unlike usable_tool, it checks neither that the file exists nor that it
// differs from the running executable, so callers may get either.
std::optional<std::filesystem::path> registry_named_tool(
    const std::optional<std::filesystem::path>& home) {
    const auto install_path = registry_install_path(home);
    if (!install_path) {
        return std::nullopt;
    }
    return *install_path / platform::path_from_utf8(zell::tool_file_name);
}

std::optional<std::filesystem::path> any_plugins_tool(
    const std::optional<std::filesystem::path>& home) {
    const auto registry = registry_json(home);
    // The order matters: on a const JSON object, operator[] needs the key to exist, and front()
    // needs a non-empty container. Each test makes the next one valid.
    if (!registry || !registry->is_object() || !registry->contains("plugins") ||
        !(*registry)["plugins"].is_object() || (*registry)["plugins"].empty()) {
        return std::nullopt;
    }
    const auto& records = (*registry)["plugins"].front();
    if (!records.is_array() || records.empty() || !records[0].is_object() ||
        !records[0].contains("installPath") || !records[0]["installPath"].is_string()) {
        return std::nullopt;
    }
    return usable_tool(platform::path_from_utf8(records[0]["installPath"].get<std::string>()));
}

std::optional<std::filesystem::path> tool_named_in_malformed_registry(
    const std::optional<std::filesystem::path>& home) {
    const auto text = registry_text(home);
    // Text that is valid JSON is turned away, so this finds a tool only where registry_json would
    // give nothing.
    if (!text || nlohmann::ordered_json::accept(*text)) {
        return std::nullopt;
    }
    // Matched as plain text, so a space after the colon is enough for the key not to be found.
    constexpr std::string_view key = "\"installPath\":\"";
    const auto start = text->find(key);
    if (start == std::string::npos) {
        return std::nullopt;
    }
    std::string install_path;
    for (auto at = start + key.size(); at < text->size() && (*text)[at] != '"'; ++at) {
        if ((*text)[at] == '\\' && at + 1 < text->size()) {
            ++at;
        }
        install_path += (*text)[at];
    }
    return usable_tool(platform::path_from_utf8(install_path));
}

// Joins the arguments into one line and reads it back as a child process would. An empty argument
// adds only a separator and vanishes: whoami, "", between, "" comes back as whoami, between. A
// quoted argument ending in a backslash escapes its own closing quote and swallows text from the
// next.
std::vector<std::string> as_naively_quoted(std::span<const std::string> arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        const bool quoted = argument.find_first_of(" \t") != std::string::npos;
        line += (line.empty() ? "" : " ") + (quoted ? "\"" + argument + "\"" : argument);
    }
    return windows_arguments(line);
}

platform::ProcessOutcome run_candidate(const std::filesystem::path& candidate,
                                       std::span<const std::string> arguments,
                                       CandidateMarks marks) {
    platform::ProcessRequest request{.program = candidate,
                                     .arguments = {arguments.begin(), arguments.end()}};
    const std::pair<std::string_view, bool> variables[] = {
        {zell::trampoline_guard_variable, marks.guard},
        {zell::handoff_child_variable, marks.handoff_child}};
    for (const auto& [name, set] : variables) {
        if (set) {
            request.environment.emplace_back(std::string(name), "1");
        } else {
            request.removed_environment.emplace_back(name);
        }
    }
    return platform::run_process(request);
}

// A registry that could not be read counts as not malformed, while an empty text does count, since
// it is not JSON.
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

// The length in front lets split_output find the border whatever the output contains: "ab\n" and
// "c" join to "3\nab\nc".
std::string join_output(std::string_view out, std::string_view err) {
    return std::to_string(out.size()) + "\n" + std::string(out) + std::string(err);
}

std::pair<std::string, std::string> split_output(std::string_view joined) {
    const auto line_end = joined.find('\n');
    std::size_t out_size = 0;
    const auto size_text = joined.substr(0, line_end);
    // When no number can be read, out_size stays 0 and the whole rest goes to the second string.
    std::from_chars(size_text.data(), size_text.data() + size_text.size(), out_size);
    const auto rest =
        line_end == std::string_view::npos ? std::string_view{} : joined.substr(line_end + 1);
    // Without this cap, a length beyond the text would make the second substr throw.
    out_size = std::min(out_size, rest.size());
    return {std::string(rest.substr(0, out_size)), std::string(rest.substr(out_size))};
}

// Wraps each line separately and keeps the line breaks outside the odd bytes, so the line
// structure survives. A final newline does not start another line.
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
    // Whole lines of 56 bytes fill 1048544 of the 1048576 bytes; 31 dots and a newline take the
    // remaining 32, so the next chunk starts on a fresh line.
    chunk.resize(chunk_bytes, '.');
    chunk.back() = '\n';
    for (std::size_t written = 0; written < bytes_per_stream; written += chunk.size()) {
        // Shortens the last chunk so each stream gets exactly bytes_per_stream. Writing to the
        // streams in turn makes both grow together, so a caller that drains one pipe before the
        // other would stall.
        const auto size = std::min(chunk.size(), bytes_per_stream - written);
        out.write(chunk.data(), static_cast<std::streamsize>(size));
        err.write(chunk.data(), static_cast<std::streamsize>(size));
    }
    out.flush();
    err.flush();
}

}  // namespace faulty_zell
