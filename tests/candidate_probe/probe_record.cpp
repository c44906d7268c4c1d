// The probe's record: a run written as one JSON line and read back byte for byte, and the
// staging of the probe as zell.exe with the exit code it is to end with.

#include "probe_record.hpp"

#include <platform/process.hpp>
#include <platform/self.hpp>
#include <platform/text.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace candidate_probe {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A digit's position is its value, which serves both ways: text_json indexes by value and
// text_from_json finds the position. Upper-case digits are therefore not found and are refused.
constexpr std::string_view hex_digits = "0123456789abcdef";

// Lossy decoding changes just what is not well-formed UTF-8, so an unchanged result means a JSON
// string can hold the text exactly. Otherwise the bytes go out in hex: FF FE becomes
// {"bytes":"fffe"}.
Json text_json(std::string_view bytes) {
    if (platform::decode_utf8_lossy(bytes) == bytes) {
        return std::string(bytes);
    }
    std::string hex;
    for (const char c : bytes) {
        // Through unsigned char, since a negative char would shift to a negative value and index
        // outside the digits.
        const auto byte = static_cast<unsigned char>(c);
        hex += hex_digits[byte >> 4];
        hex += hex_digits[byte & 0xF];
    }
    return Json{{"bytes", hex}};
}

// The strict inverse of text_json. A text that merely looks like {"bytes":"41"} was written as a
// JSON string, so it returns in the first branch and is not taken for a byte object.
std::string text_from_json(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    // The order matters: operator[] on a const object needs the key to exist, so contains() has to
    // be asked before it. The size test refuses an object with further members.
    if (!value.is_object() || value.size() != 1 || !value.contains("bytes") ||
        !value["bytes"].is_string()) {
        throw std::runtime_error("not a recorded text: " + value.dump());
    }
    const auto hex = value["bytes"].get<std::string>();
    if (hex.size() % 2 != 0) {
        throw std::runtime_error("odd number of hex digits: " + hex);
    }
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const auto high = hex_digits.find(hex[i]);
        const auto low = hex_digits.find(hex[i + 1]);
        if (high == std::string_view::npos || low == std::string_view::npos) {
            throw std::runtime_error("not lower-case hex: " + hex);
        }
        // The high digit comes first: "41" gives 4 and 1, and 4 << 4 | 1 is 0x41.
        bytes += static_cast<char>(high << 4 | low);
    }
    return bytes;
}

Json texts_json(const std::vector<std::string>& texts) {
    // Made an array from the start, because a default Json is null and an empty list has to be
    // written as [].
    Json array = Json::array();
    for (const std::string& text : texts) {
        array.push_back(text_json(text));
    }
    return array;
}

// Turns a missing member into an error that names it. The reference points into `object`, which
// must outlive its use.
const Json& member(const Json& object, std::string_view name) {
    const auto found = object.find(name);
    if (found == object.end()) {
        throw std::runtime_error("a record without " + std::string(name));
    }
    return *found;
}

// The exact text of a path: its bytes on POSIX, its UTF-16 as UTF-8 on Windows, or the nearest
// UTF-8 where Windows holds an unpaired surrogate, which the record could not show otherwise.
std::string path_text(const fs::path& path) {
    try {
        return platform::path_to_exact_text(path);
    } catch (const fs::filesystem_error&) {
        return platform::path_to_utf8(path);
    }
}

}  // namespace

// An entry without a value and a name with no entry give the same answer; the two can be told
// apart only in `variables` itself.
std::optional<std::string> Run::variable(std::string_view name) const {
    const auto found = std::find_if(variables.begin(), variables.end(),
                                    [&](const auto& entry) { return entry.first == name; });
    return found == variables.end() ? std::nullopt : found->second;
}

Run this_run() {
    Run run;
    run.executable = path_text(platform::current_executable_path());
    std::vector<std::string> command_line = platform::command_line_arguments();
    // A process can be started with no arguments at all, not even a program name. Then begin() + 1
    // would be out of range, and program and arguments stay empty.
    if (!command_line.empty()) {
        run.program = command_line.front();
        run.arguments.assign(std::make_move_iterator(command_line.begin() + 1),
                             std::make_move_iterator(command_line.end()));
    }
    for (const std::string_view name : recorded_variables) {
        run.variables.emplace_back(std::string(name), platform::environment_variable(name));
    }
    // The overload with an error code keeps a removed current directory from ending the probe; the
    // field just stays absent.
    std::error_code no_directory;
    const fs::path current = fs::current_path(no_directory);
    if (!no_directory) {
        run.working_directory = path_text(current);
    }
    return run;
}

std::string record_line(const Run& run) {
    Json variables = Json::object();
    for (const auto& [name, value] : run.variables) {
        // null marks an unset variable, so that it stays distinct from one set to the empty
        // string, which is written as "".
        variables[name] = value ? text_json(*value) : Json(nullptr);
    }
    const Json record{{"executable", text_json(run.executable)},
                      {"program", text_json(run.program)},
                      {"arguments", texts_json(run.arguments)},
                      {"variables", std::move(variables)},
                      {"working_directory",
                       run.working_directory ? text_json(*run.working_directory) : Json(nullptr)}};
    // Every text is UTF-8 by now, and dump() escapes line breaks: the record is one line.
    return record.dump();
}

Run read_record_line(std::string_view line) {
    // With exceptions off, text that does not parse gives a discarded value. Input such as "[]"
    // parses but is no object, so both tests are needed.
    const Json record = Json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.is_object()) {
        throw std::runtime_error("not a JSON object: " + std::string(line));
    }
    // Exceptions of the JSON library do not derive from std::runtime_error. They are turned into
    // it here, so that a caller has one type to catch; those thrown by member and text_from_json
    // pass through as they are.
    try {
        Run run;
        run.executable = text_from_json(member(record, "executable"));
        run.program = text_from_json(member(record, "program"));
        for (const Json& argument : member(record, "arguments")) {
            run.arguments.push_back(text_from_json(argument));
        }
        for (const auto& [name, value] : member(record, "variables").items()) {
            run.variables.emplace_back(
                name, value.is_null() ? std::nullopt : std::optional(text_from_json(value)));
        }
        // The member itself is required even when the run had no directory: null reads as absent,
        // a missing member throws.
        if (const Json& directory = member(record, "working_directory"); !directory.is_null()) {
            run.working_directory = text_from_json(directory);
        }
        return run;
    } catch (const nlohmann::json::exception& error) {
        throw std::runtime_error(std::string(error.what()) + " in " + std::string(line));
    }
}

std::vector<Run> recorded_runs(const fs::path& directory) {
    const fs::path path = directory / platform::path_from_utf8(runs_file_name);
    std::error_code error;
    // A file that is not there gives false with no error set. An error means the question could
    // not be answered, which must not pass for "no runs".
    if (!fs::exists(path, error)) {
        if (error) {
            throw std::runtime_error("cannot look for " + platform::path_to_utf8(path) + ": " +
                                     error.message());
        }
        return {};
    }
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        throw std::runtime_error("cannot open " + platform::path_to_utf8(path));
    }
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<Run> runs;
    // A view into `text`, cut from the front, so `text` must stay alive and unchanged through the
    // loop.
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        // append_record ends each record with a line feed, so a tail without one is an incomplete
        // write, even if it happens to parse.
        if (end == std::string_view::npos) {
            throw std::runtime_error("a record cut short: " + std::string(rest));
        }
        runs.push_back(read_record_line(rest.substr(0, end)));
        rest.remove_prefix(end + 1);
    }
    return runs;
}

std::string show_texts(const std::vector<std::string>& texts) {
    return texts_json(texts).dump();
}

std::string show_runs(const std::vector<Run>& runs) {
    std::string text;
    for (const Run& run : runs) {
        text += record_line(run) + "\n";
    }
    return text;
}

// Staging again into the same directory replaces the exit code but leaves the record file alone,
// so runs from before still count in recorded_runs.
fs::path stage(const fs::path& probe, const fs::path& directory, int exit_code) {
    const fs::path copy = directory / "zell.exe";
    platform::copy_program(probe, copy);
    const fs::path code_path = directory / platform::path_from_utf8(exit_code_file_name);
    std::ofstream code_file(code_path, std::ios::binary | std::ios::trunc);
    // Digits only, with no line feed, because the probe refuses a code file that holds anything
    // after the number.
    code_file << exit_code;
    // Closed before the check so that a failed flush is noticed, and before the caller can start
    // the probe that reads it.
    code_file.close();
    if (!code_file) {
        throw fs::filesystem_error("cannot write the probe's exit code", code_path,
                                   std::make_error_code(std::errc::io_error));
    }
    return copy;
}

}  // namespace candidate_probe
