// Reading the tool's command line: each command and its options, the listener id checked for
// a name the file system takes as it is, the pulse interval, and the usage text.

#include "cli.hpp"

#include "file_names.hpp"
#include "printable.hpp"

#include <platform/text.hpp>

#include <cstdint>

namespace zell {
namespace {

using namespace std::string_view_literals;

// Valid text comes through the lossy decode unchanged, so any difference means a malformed
// sequence was replaced.
bool is_valid_utf8(std::string_view text) {
    return platform::decode_utf8_lossy(text) == text;
}

// C0 controls, DEL, and the C1 controls U+0080..U+009F (encoded as C2 80..C2 9F).
bool holds_control_character(std::string_view utf8) {
    // A byte scan is enough because C2 can only be a lead byte in valid UTF-8, never a
    // continuation byte. That is why listener_id_problem checks the encoding before it calls this.
    // U+0085, stored as C2 85, is caught, while the no-break space C2 A0 passes.
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
        if (byte == 0xC2 && i + 1 < utf8.size()) {
            const auto next = static_cast<unsigned char>(utf8[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                return true;
            }
        }
    }
    return false;
}

UsageError usage_error(std::string message) {
    return UsageError{std::move(message)};
}

// Wraps the bare reason from listener_id_problem in a full message that quotes the id, so poll and
// send word a bad id alike.
std::optional<UsageError> check_listener_id(std::string_view id) {
    if (auto problem = listener_id_problem(id)) {
        return usage_error("invalid listener id '" + printable(id) + "': " + *problem);
    }
    return std::nullopt;
}

// Takes what follows the word poll: the id and the mode by position, then options in any order.
// The id is checked before the mode, so when both are wrong the id is the one reported.
std::variant<Command, UsageError> parse_poll(std::span<const std::string> arguments) {
    if (arguments.size() < 2) {
        return usage_error("poll needs a listener id and a mode: zell poll <id> listen");
    }
    PollCommand poll;
    poll.listener_id = arguments[0];
    if (auto error = check_listener_id(poll.listener_id)) {
        return *std::move(error);
    }
    if (arguments[1] != "listen") {
        return usage_error("unknown poll mode '" + printable(arguments[1]) +
                           "': the only mode is 'listen'");
    }
    // Needed beside the value itself, because pulse_interval starts at its default and an explicit
    // 60 would look the same as no option at all.
    bool interval_given = false;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        // Each option matches its own branch only the first time. A repeat falls through to the
        // "given twice" branch below, so that branch has to stay after these three.
        if (option == "--psyche" && !poll.psyche) {
            poll.psyche = true;
        } else if (option == "--setup" && !poll.setup) {
            poll.setup = true;
        } else if (option == "--pulse-interval" && !interval_given) {
            if (i + 1 == arguments.size()) {
                return usage_error("--pulse-interval needs a number of seconds");
            }
            // Steps past the value so the loop does not read it as an option. Whatever comes next
            // is taken as the value: "--pulse-interval --setup" is reported as an invalid
            // interval.
            const std::string& value = arguments[++i];
            const auto interval = parse_pulse_interval(value);
            if (!interval) {
                return usage_error("invalid --pulse-interval '" + printable(value) +
                                   "': expected decimal seconds greater than 0 and at most 86400");
            }
            poll.pulse_interval = *interval;
            interval_given = true;
        } else if (option == "--psyche" || option == "--setup" || option == "--pulse-interval") {
            return usage_error("option " + option + " given twice");
        } else {
            return usage_error("unknown poll option '" + printable(option) + "'");
        }
    }
    return Command{std::move(poll)};
}

// The text must arrive as one argument, so words that the shell has split are refused rather than
// joined. The text itself is not checked and may be empty.
std::variant<Command, UsageError> parse_send(std::span<const std::string> arguments) {
    if (arguments.size() != 2) {
        return usage_error("send takes a listener id and one text: zell send <id> <text>");
    }
    if (auto error = check_listener_id(arguments[0])) {
        return *std::move(error);
    }
    return Command{SendCommand{arguments[0], arguments[1]}};
}

// Simple is named by the caller and picks the alternative of Command to return. Anything after the
// name is refused, and the message quotes the first extra argument.
template <class Simple>
std::variant<Command, UsageError> parse_without_arguments(std::string_view name,
                                                          std::span<const std::string> rest) {
    if (!rest.empty()) {
        return usage_error(std::string(name) + " takes no arguments, got '" +
                           printable(rest.front()) + "'");
    }
    return Command{Simple{}};
}

}  // namespace

std::variant<Command, UsageError> parse_command_line(std::span<const std::string> arguments) {
    if (arguments.empty()) {
        // The empty message lets the caller tell a bare invocation from a mistaken one.
        return UsageError{};
    }
    const std::string& name = arguments.front();
    const auto rest = arguments.subspan(1);
    if (name == "--help" || name == "-h" || name == "help") {
        return parse_without_arguments<HelpCommand>(name, rest);
    }
    if (name == "--version") {
        return parse_without_arguments<VersionCommand>(name, rest);
    }
    if (name == "list") {
        return parse_without_arguments<ListCommand>(name, rest);
    }
    if (name == "whoami") {
        return parse_without_arguments<WhoamiCommand>(name, rest);
    }
    if (name == "send") {
        return parse_send(rest);
    }
    if (name == "poll") {
        return parse_poll(rest);
    }
    return usage_error("unknown command '" + printable(name) + "'");
}

// The order of the checks matters: later ones rely on earlier ones, and the first problem found is
// the one returned. The length limit counts bytes, so 128 allows only 64 two-byte characters.
std::optional<std::string> listener_id_problem(std::string_view id) {
    if (id.empty()) {
        return "it is empty";
    }
    if (id.size() > listener_id_max_bytes) {
        return "it is longer than " + std::to_string(listener_id_max_bytes) + " bytes";
    }
    if (!is_valid_utf8(id)) {
        return "it is not valid UTF-8";
    }
    // Only these exact names are refused here; "..." or ".a" goes on to the later checks.
    if (id == "." || id == "..") {
        return "'.' and '..' are not names";
    }
    if (id.find_first_of("/\\"sv) != std::string_view::npos) {
        return "it holds a path separator";
    }
    if (holds_control_character(id)) {
        return "it holds a control character";
    }
    return local_file_name_problem(id);
}

// Splits at the first point only. In "1.2.3" the fraction becomes "2.3", which then fails the
// digit test.
std::optional<std::chrono::nanoseconds> parse_pulse_interval(std::string_view text) {
    const auto point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    const auto all_digits = [](std::string_view digits) {
        return digits.find_first_not_of("0123456789"sv) == std::string_view::npos;
    };
    // Refuses "" and ".", while one empty side is accepted: ".5" is half a second and "5." is
    // five.
    if (whole.empty() && fraction.empty()) {
        return std::nullopt;
    }
    if (!all_digits(whole) || !all_digits(fraction)) {
        return std::nullopt;
    }
    std::int64_t seconds = 0;
    for (const char digit : whole) {
        seconds = seconds * 10 + (digit - '0');
        // Testing inside the loop keeps seconds from overflowing however long the input is: it is
        // at most 86400 before each multiplication. Leading zeros do no harm.
        if (seconds > max_pulse_interval.count()) {
            return std::nullopt;
        }
    }
    std::int64_t nanoseconds = 0;
    std::int64_t scale = 100'000'000;
    bool finer_than_nanoseconds = false;
    for (const char digit : fraction) {
        // The first digit counts 100,000,000 ns, so "0.25" gives 200,000,000 + 50,000,000. After
        // nine digits the scale has reached 0, and further digits only matter for being non-zero.
        if (scale == 0) {
            finer_than_nanoseconds = finer_than_nanoseconds || digit != '0';
            continue;
        }
        nanoseconds += (digit - '0') * scale;
        scale /= 10;
    }
    // Rounding up keeps "0.0000000001" at 1 ns instead of letting it become a refused zero. For
    // "0.9999999999" it yields 1,000,000,000 ns, which the sum below carries into a full second.
    if (finer_than_nanoseconds) {
        ++nanoseconds;
    }
    const std::chrono::nanoseconds interval =
        std::chrono::seconds{seconds} + std::chrono::nanoseconds{nanoseconds};
    // The upper limit is tested again because the loop saw whole seconds only: "86400.5" passes
    // there and is refused here.
    if (interval <= std::chrono::nanoseconds::zero() || interval > max_pulse_interval) {
        return std::nullopt;
    }
    return interval;
}

// The view refers to a string literal, so it stays valid for the whole run. The default of 60 is
// typed out here and has to change together with default_pulse_interval.
std::string_view usage_text() {
    return "Zedurid zell messaging\n"
           "\n"
           "Usage:\n"
           "  zell list                 show the listeners that are running\n"
           "  zell whoami               show which copy of zell answers\n"
           "  zell send <id> <text>     leave a message for listener <id>\n"
           "  zell poll <id> listen [--psyche] [--pulse-interval SECONDS] [--setup]\n"
           "                            listen as <id>: print the waiting messages, or\n"
           "                            PULSE_TRIGGER after SECONDS (default 60) without any;\n"
           "                            --setup empties the inbox first\n"
           "  zell --help | -h | help   show this help\n"
           "  zell --version            show the version\n";
}

}  // namespace zell
