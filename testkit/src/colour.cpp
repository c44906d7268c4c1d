// Colour in the console report: the --color choices, whether the console shows colour, and the
// ANSI sequences that colour a text.

#include "colour.hpp"

#include <platform/self.hpp>
#include <platform/standard_streams.hpp>

namespace testkit::harness {

std::optional<ColourChoice> colour_choice_named(std::string_view text) {
    if (text == "auto") {
        return ColourChoice::automatic;
    }
    if (text == "always") {
        return ColourChoice::always;
    }
    if (text == "never") {
        return ColourChoice::never;
    }
    return std::nullopt;
}

bool colour_wanted(ColourChoice choice, bool output_is_terminal,
                   const std::optional<std::string>& no_color) {
    switch (choice) {
        case ColourChoice::always:
            return true;
        case ColourChoice::never:
            return false;
        case ColourChoice::automatic:
            break;
    }
    return output_is_terminal && (!no_color || no_color->empty());
}

bool console_wants_colour(ColourChoice choice) {
    // Asked only when colour may be shown: on Windows it switches a console to ANSI sequences.
    const bool terminal = choice != ColourChoice::never && platform::standard_output_is_terminal();
    return colour_wanted(choice, terminal, platform::environment_variable("NO_COLOR"));
}

std::string coloured(std::string_view text, Colour colour, bool enabled) {
    if (!enabled || colour == Colour::none) {
        return std::string(text);
    }
    const char* start = colour == Colour::green ? "\x1b[32m"
                        : colour == Colour::red ? "\x1b[31m"
                                                : "\x1b[33m";
    return start + std::string(text) + "\x1b[0m";
}

}  // namespace testkit::harness
