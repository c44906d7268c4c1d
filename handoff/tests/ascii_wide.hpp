#pragma once

// ASCII path texts widened, so that the narrow tables of path pairs serve the wide-text tests too.

#include <string>
#include <string_view>

namespace handoff_tests {

// The same path in wide text: for ASCII, widening char by char gives its UTF-16 (or UTF-32).
inline std::wstring widen(std::string_view ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

}  // namespace handoff_tests
