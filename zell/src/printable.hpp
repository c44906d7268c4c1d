#pragma once

// The one escape form of every text the tool prints that it did not write itself: message file
// names and texts, listener ids, modes and option values.

#include <string>
#include <string_view>

namespace zell {

// `text` as one line of printable text that cannot pass as another line nor reach a terminal
// as a control sequence, and from which its bytes can be read back:
//   - a backslash becomes "\\"; line feed, carriage return and tab become "\n", "\r", "\t";
//   - every other C0 control, DEL, each C1 control (U+0080 to U+009F) and the line and
//     paragraph separators U+2028 and U+2029 become "\xNN" for each byte of their UTF-8 form;
//   - every byte that is not part of well-formed UTF-8 becomes "\xNN";
//   - everything else stays as it is.
// NN is two upper-case hexadecimal digits.
std::string printable(std::string_view text);

// printable(), and a space as "\x20" too: text that ends at the first space after it, as the
// message name in a MESSAGE line does.
std::string printable_field(std::string_view text);

}  // namespace zell
