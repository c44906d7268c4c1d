// The rules Windows sets for a plain file name, kept on every platform so that their tests run
// everywhere.

#include "file_names.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace zell {
namespace {

using namespace std::string_view_literals;

char ascii_lower(char c) {
    // Without the cast, a byte above 0x7F would be a negative argument where char is signed, which
    // tolower does not allow.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Given both ends, std::equal also compares lengths, so "CONX" does not match "CON".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// A name without a dot is its own stem, and "nul.tar.gz" is cut at the first dot to "nul".
bool is_device_name(std::string_view name) {
    // The system reads a device in the part before the first dot, trailing spaces dropped.
    std::string_view stem = name.substr(0, name.find('.'));
    while (stem.ends_with(' ')) {
        stem.remove_suffix(1);
    }
    for (const std::string_view device : {"CON"sv, "PRN"sv, "AUX"sv, "NUL"sv}) {
        if (equal_ignoring_ascii_case(stem, device)) {
            return true;
        }
    }
    // The superscripts take two bytes each in UTF-8, so numbers are compared as strings, not as
    // single characters.
    static constexpr std::array<std::string_view, 13> port_numbers{
        "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
    for (const std::string_view port : {"COM"sv, "LPT"sv}) {
        // A bare "COM" is skipped here, since a port needs a number after it.
        if (stem.size() <= port.size() ||
            !equal_ignoring_ascii_case(stem.substr(0, port.size()), port)) {
            continue;
        }
        for (const std::string_view number : port_numbers) {
            // The whole rest must match: "COM1" is a device, "COM10" is not.
            if (stem.substr(port.size()) == number) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> windows_file_name_problem(std::string_view name) {
    if (const auto at = name.find_first_of("<>:\"|?*"sv); at != std::string_view::npos) {
        return std::string("it holds '") + name[at] + "', which Windows file names cannot hold";
    }
    if (name.ends_with('.') || name.ends_with(' ')) {
        return "it ends in a dot or a space, which Windows drops from file names";
    }
    // Coming after the trailing check, this reports "CON .txt" but never "CON ", which was already
    // refused for its space.
    if (is_device_name(name)) {
        return "it names a Windows device";
    }
    return std::nullopt;
}

}  // namespace zell
