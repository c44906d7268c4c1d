// The candidate probe (probe_record.hpp): records how it was started beside itself, writes its
// two known lines and ends with the exit code written beside it.

#include "probe_record.hpp"

#include <platform/self.hpp>
#include <platform/standard_streams.hpp>
#include <platform/text.hpp>

#include <charconv>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

// The whole file must be one decimal number that fits an int. "3" gives 3, while "3\n" leaves
// from_chars one byte short of the end and throws, as an empty file does.
int read_exit_code(const fs::path& directory) {
    const fs::path path =
        directory / platform::path_from_utf8(candidate_probe::exit_code_file_name);
    std::ifstream file(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    int code = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
    if (!file.is_open() || text.empty() || error != std::errc() ||
        end != text.data() + text.size()) {
        throw std::runtime_error("no exit code in " + platform::path_to_utf8(path));
    }
    return code;
}

// Appends the run in one write, so that runs that overlap still leave whole lines.
void append_record(const fs::path& directory, const candidate_probe::Run& run) {
    const fs::path path = directory / platform::path_from_utf8(candidate_probe::runs_file_name);
    const std::string line = candidate_probe::record_line(run) + "\n";
    std::ofstream file(path, std::ios::binary | std::ios::app);
    file.write(line.data(), static_cast<std::streamsize>(line.size()));
    // The bytes may still sit in the stream's buffer after write(). Closing first makes a failed
    // flush show in the state tested next.
    file.close();
    if (!file) {
        throw std::runtime_error("cannot append to " + platform::path_to_utf8(path));
    }
}

}  // namespace

int main() {
    // Comes before any output, so that the known lines go out with a bare line feed on every
    // platform.
    platform::use_binary_standard_streams();
    try {
        const fs::path directory = platform::current_executable_path().parent_path();
        // The run is recorded before the exit code is read, so a probe without its code file still
        // leaves its record.
        append_record(directory, candidate_probe::this_run());
        // Read before the known lines are written: a probe that fails here leaves stdout empty and
        // explains itself on stderr alone.
        const int exit_code = read_exit_code(directory);
        std::cout << candidate_probe::stdout_line << '\n' << std::flush;
        std::cerr << candidate_probe::stderr_line << '\n' << std::flush;
        return exit_code;
    } catch (const std::exception& error) {
        std::cerr << "candidate probe: " << error.what() << '\n';
        return candidate_probe::failure_exit_code;
    }
}
