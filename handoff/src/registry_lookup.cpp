// The plugin registry walk: where the brim@plazo plugin is installed.

#include <handoff/handoff.hpp>

#include <string_view>

namespace handoff {
namespace {

using Json = nlohmann::ordered_json;

// The member `name` of `value`, or null when `value` is not an object or lacks it. The members
// are scanned in place, so no key text is built for the comparison.
const Json* member(const Json& value, std::string_view name) noexcept {
    const auto* object = value.get_ptr<const Json::object_t*>();
    if (object == nullptr) {
        return nullptr;
    }
    for (const auto& [key, member_value] : *object) {
        if (key == name) {
            return &member_value;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<std::string_view> extract_install_path(const Json& registry) noexcept {
    const Json* plugins = member(registry, "plugins");
    if (plugins == nullptr) {
        return std::nullopt;
    }
    const Json* records = member(*plugins, "brim@plazo");
    if (records == nullptr) {
        return std::nullopt;
    }
    const auto* record_list = records->get_ptr<const Json::array_t*>();
    if (record_list == nullptr || record_list->empty()) {
        return std::nullopt;
    }
    // Only the first record counts: a later one is never a fallback.
    const Json* install_path = member(record_list->front(), "installPath");
    if (install_path == nullptr) {
        return std::nullopt;
    }
    const auto* text = install_path->get_ptr<const Json::string_t*>();
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::string_view(*text);
}

}  // namespace handoff
