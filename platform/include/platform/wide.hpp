#pragma once

// UTF-16 <-> UTF-8 at the edges of Windows calls, which take and give UTF-16. Built on Windows
// only, where std::wstring holds UTF-16.

#include <string>
#include <string_view>

namespace platform {

// UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string wide_to_utf8(std::wstring_view wide);

// UTF-8 to UTF-16; ill-formed input is first decoded with U+FFFD replacement.
std::wstring utf8_to_wide(std::string_view text);

}  // namespace platform
