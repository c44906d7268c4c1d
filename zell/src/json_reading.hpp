#pragma once

// Reading JSON that the tool does not control: the host's plugin registry, and listener records
// that any process may have left behind.

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace zell {

// The deepest nesting of arrays and objects the tool reads. Its own records nest one level and
// the host's registry four. An ordered_json copies itself recursively, once per level (as its
// object members do whenever their vector grows), so an unbounded depth could exhaust the stack.
inline constexpr int json_nesting_limit = 64;

// `text` as JSON, or absent when it is malformed or nests arrays and objects deeper than
// json_nesting_limit. Nothing below that depth is built: a deep document costs no deep tree.
std::optional<nlohmann::ordered_json> parse_bounded_json(std::string_view text);

}  // namespace zell
