#pragma once

// Colour in the console report, written once: the choice --color gives, whether the console
// shows colour, and the ANSI colours the reports for people are written in.

#include <optional>
#include <string>
#include <string_view>

namespace testkit::harness {

// What --color asks for.
enum class ColourChoice { automatic, always, never };

// The choice --color names ("auto", "always", "never"), if it names one.
std::optional<ColourChoice> colour_choice_named(std::string_view name);

// Whether the console report is coloured: "auto" colours a terminal unless NO_COLOR is set to
// something other than an empty text (no-color.org).
bool colour_wanted(ColourChoice choice, bool output_is_terminal,
                   const std::optional<std::string>& no_color);

// colour_wanted for this process's standard output and NO_COLOR.
bool console_wants_colour(ColourChoice choice);

// ANSI colours, as libtest uses them for verdicts.
enum class Colour { none, green, red, yellow };

// `text` in `colour` when `enabled` (and the colour is not none); else `text` as it is.
std::string coloured(std::string_view text, Colour colour, bool enabled);

}  // namespace testkit::harness
