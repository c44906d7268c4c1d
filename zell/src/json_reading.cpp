// JSON parsed with a bound on its nesting, refused at the first array or object too deep, so
// that a hostile document can neither exhaust the stack nor build a deep tree.

#include "json_reading.hpp"

#include <utility>

namespace zell {

std::optional<nlohmann::ordered_json> parse_bounded_json(std::string_view text) {
    using Json = nlohmann::ordered_json;
    bool too_deep = false;
    // The callback learns the depth of each array or object before it is built; refusing it
    // there, and everything after it, leaves the deep part unbuilt.
    const Json::parser_callback_t refuse_deep_nesting =
        [&too_deep](int depth, Json::parse_event_t event, Json&) {
            const bool opens = event == Json::parse_event_t::object_start ||
                               event == Json::parse_event_t::array_start;
            if (opens && depth >= json_nesting_limit) {
                too_deep = true;
            }
            return !too_deep;
        };
    Json document = Json::parse(text, refuse_deep_nesting, /*allow_exceptions=*/false);
    if (too_deep || document.is_discarded()) {
        return std::nullopt;
    }
    return std::optional<Json>(std::move(document));
}

}  // namespace zell
