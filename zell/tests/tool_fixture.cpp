// The fixtures of zell_tests: a sandboxed home with its plugin registry, runs of the built
// tool in it, planted listeners, and the helpers the cases share.

#include "tool_fixture.hpp"

#include <platform/process.hpp>
#include <platform/text.hpp>
#include <testkit/testkit.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace zell_test {

// Resolved against the current directory on each call, so the result holds for a child wherever it
// runs. TOOL_PATH is defined at the end of this source file.
std::filesystem::path tool_path() {
    return std::filesystem::absolute(platform::path_from_utf8(handoff_integration::TOOL_PATH));
}

// Hands on the caller's source location, which the default argument in the header captured,
// instead of this line's.
std::filesystem::path copy_tool_binary(const std::filesystem::path& dir,
                                       std::source_location where) {
    return handoff_integration::copy_program_into(dir, tool_path(), where);
}

std::filesystem::path probe_path() {
    return std::filesystem::absolute(platform::path_from_utf8(ZELL_PROBE_PATH));
}

std::filesystem::path Sandbox::listener_directory(std::string_view id) const {
    return handoff_integration::listener_directory(home(), id);
}

std::filesystem::path Sandbox::registry_path() const {
    return handoff_integration::registry_path(home());
}

platform::ProcessRequest Sandbox::request(std::vector<std::string> arguments,
                                          Environment extra) const {
    return program_request(tool_path(), std::move(arguments), std::move(extra));
}

platform::ProcessRequest Sandbox::program_request(const std::filesystem::path& program,
                                                  std::vector<std::string> arguments,
                                                  Environment extra) const {
    // What tool_command sets comes first and `extra` last, so a case adds its variables to a
    // finished sandbox environment.
    handoff_integration::ToolCommand command = handoff_integration::tool_command(home(), program);
    for (std::string& argument : arguments) {
        // Both lists are by-value parameters, so moving out of them leaves the caller's own
        // untouched. Cases rely on that: one compares its argument list after the run, another
        // passes the same environment to two runs.
        command.arg(std::move(argument));
    }
    for (auto& [name, value] : extra) {
        command.env(std::move(name), std::move(value));
    }
    return std::move(command).request();
}

platform::ProcessOutcome Sandbox::run(std::vector<std::string> arguments, Environment extra) const {
    return run_request(request(std::move(arguments), std::move(extra)));
}

platform::ProcessOutcome Sandbox::run_program(const std::filesystem::path& program,
                                              std::vector<std::string> arguments,
                                              Environment extra) const {
    return run_request(program_request(program, std::move(arguments), std::move(extra)));
}

namespace {

// Arguments are joined by single spaces without quoting, so {"send", "two words"} reads "send two
// words". The text is for people and is never run.
std::string failed_run_description(const platform::ProcessRequest& request) {
    std::string description = "failed to run " + platform::path_to_utf8(request.program.filename());
    for (const auto& argument : request.arguments) {
        description += ' ' + argument;
    }
    return description;
}

}  // namespace

// Only a run that cannot be carried out fails here. A nonzero exit code is an ordinary outcome,
// which the case judges itself.
platform::ProcessOutcome run_request(const platform::ProcessRequest& request) {
    return testkit::required(failed_run_description(request),
                             [&] { return platform::run_process(request); });
}

platform::ProcessOutcome run_request(const platform::ProcessRequest& request,
                                     const platform::OutputTarget& output) {
    return testkit::required(failed_run_description(request),
                             [&] { return platform::start_process(request, output).wait(); });
}

std::vector<std::string> poll_arguments(const std::string& id, std::vector<std::string> extra,
                                        std::string seconds) {
    std::vector<std::string> arguments{"poll", id, "listen", "--pulse-interval",
                                       std::move(seconds)};
    // `extra` goes after the interval, so poll_arguments("a", {"--psyche"}) gives: poll a listen
    // --pulse-interval 1 --psyche.
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

std::string sent_name(const platform::ProcessOutcome& outcome) {
    // Checked first, with stderr as the message, so that a refused send shows its own reason and
    // not just an unexpected output.
    testkit::check_eq(outcome.exit_code, 0, outcome.stderr_bytes);
    const std::string_view prefix = "SENT ";
    testkit::check(
        outcome.stdout_bytes.starts_with(prefix) && outcome.stdout_bytes.ends_with(".msg\n"),
        testkit::fill("unexpected send output: {}", outcome.stdout_bytes));
    // Drops the prefix and the final line feed: "SENT x.msg\n" has 11 bytes, and 11 - 5 - 1 leaves
    // the 5 of "x.msg". The check above guarantees both ends, so the subtraction cannot wrap.
    return outcome.stdout_bytes.substr(prefix.size(),
                                       outcome.stdout_bytes.size() - prefix.size() - 1);
}

namespace {

platform::StartedProcess start_short_run() {
    platform::ProcessRequest request;
    request.program = tool_path();
    // Asking for the version ends by itself, with no input and no sandbox.
    request.arguments = {"--version"};
    return testkit::required("failed to start zell --version",
                             [&] { return platform::start_process(request); });
}

}  // namespace

// Watches the child by its id and does not call wait on process_, because the child must stay
// uncollected for its id to remain reserved.
EndedChild::EndedChild() : process_(start_short_run()) {
    // The bound only spares a loaded machine; the run itself takes milliseconds.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (platform::process_is_running(pid()) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asked afresh, since the loop ends either way: a child that ended just at the deadline still
    // passes.
    testkit::check(!platform::process_is_running(pid()),
                   testkit::fill("zell --version (pid {}) did not end", pid()));
}

// Creates the file if it is missing. Writes whole blocks of 1 MiB and then the rest: 2.5 MiB
// become two full blocks and a half one.
void append_fill(const std::filesystem::path& path, std::uintmax_t count, char fill) {
    const std::string block(std::size_t{1} << 20, fill);
    std::ofstream file(path, std::ios::binary | std::ios::app);
    while (file && count > 0) {
        // The minimum is taken in the wider type before the cast, so a count beyond size_t is not
        // cut short.
        const auto size = static_cast<std::size_t>(std::min<std::uintmax_t>(count, block.size()));
        file.write(block.data(), static_cast<std::streamsize>(size));
        count -= size;
    }
    // Closed before the test of the stream, because the last buffered bytes may fail only when
    // they are flushed.
    file.close();
    if (!file) {
        throw std::runtime_error("cannot append to " + platform::path_to_utf8(path));
    }
}

// A file of 3 bytes in directory a gives the lines "a/" and "a/b.txt 3". Throws if `root` does not
// exist.
std::vector<std::string> tree_listing(const std::filesystem::path& root) {
    std::vector<std::string> listing;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string line;
        // Joined name by name so that the separator is '/' on Windows too.
        for (const auto& name : entry.path().lexically_relative(root)) {
            if (!line.empty()) {
                line += '/';
            }
            line += platform::path_to_utf8(name);
        }
        // is_directory and is_regular_file look through links, hence the extra test. A link is
        // listed by its bare path, with no suffix.
        if (entry.is_directory() && !entry.is_symlink()) {
            line += '/';
        } else if (entry.is_regular_file() && !entry.is_symlink()) {
            line += ' ' + std::to_string(entry.file_size());
        }
        listing.push_back(std::move(line));
    }
    // Directory iteration has no fixed order. Sorting lets two listings be compared with ==.
    std::sort(listing.begin(), listing.end());
    return listing;
}

std::string nested_json(std::size_t depth, std::string_view open, std::string_view innermost,
                        std::string_view close) {
    std::string text;
    // The exact final size: 100 000 levels of the 5-byte "{\"a\":" and "}" around "1" take 600 001
    // bytes. Depth 0 gives `innermost` alone.
    text.reserve(depth * (open.size() + close.size()) + innermost.size());
    for (std::size_t i = 0; i < depth; ++i) {
        text += open;
    }
    text += innermost;
    for (std::size_t i = 0; i < depth; ++i) {
        text += close;
    }
    return text;
}

}  // namespace zell_test

namespace handoff_integration {

// zell's own tests judge the bundled zell, whichever tool the suite is built to judge.
const std::string_view TOOL_PATH = ZELL_BUILT_TOOL_PATH;

}  // namespace handoff_integration
