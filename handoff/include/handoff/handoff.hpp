#pragma once

// The update handoff's helpers: find the install directory of the brim@plazo plugin in the
// host's plugin registry, and tell whether two paths name the same file.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string_view>

namespace handoff {

// The "installPath" text of the first install record under plugins["brim@plazo"], or absent
// when any step of that walk finds a missing member or a value of another kind. The result
// views the document's own string: keep the document alive and unchanged while using it.
// Allocates nothing.
std::optional<std::string_view> extract_install_path(
    const nlohmann::ordered_json& registry) noexcept;

// True when `a` and `b` name the same file: equal as paths, or else both resolve through the
// file system to canonical forms that are equal as paths. Any resolution failure (a missing
// object, one that cannot be opened, a path holding NUL) gives false.
bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b) noexcept;

}  // namespace handoff
