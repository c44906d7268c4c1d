// Finding the update candidate: the host's plugin registry read with limits on its size and
// nesting, and the zell.exe in the install directory it records for brim@plazo.

#include "registry.hpp"

#include "files.hpp"
#include "json_reading.hpp"

#include <handoff/handoff.hpp>
#include <platform/files.hpp>
#include <platform/self.hpp>
#include <platform/text.hpp>

namespace zell {

std::filesystem::path plugin_registry_path(const std::filesystem::path& home) {
    return home / ".zozuro" / "plugins" / "installed_plugins.json";
}

std::optional<std::filesystem::path> find_update_candidate(
    const std::optional<std::filesystem::path>& home) noexcept {
    if (!home) {
        return std::nullopt;
    }
    try {
        const auto text = read_file_up_to(plugin_registry_path(*home), plugin_registry_size_limit);
        if (!text) {
            return std::nullopt;
        }
        const auto registry = parse_bounded_json(*text);
        if (!registry) {
            return std::nullopt;
        }
        const auto install_path = handoff::extract_install_path(*registry);
        if (!install_path || install_path->find('\0') != std::string_view::npos) {
            return std::nullopt;
        }
        const std::filesystem::path install_directory = platform::path_from_utf8(*install_path);
        if (!install_directory.is_absolute()) {
            return std::nullopt;
        }
        std::filesystem::path candidate =
            install_directory / platform::path_from_utf8(tool_file_name);
        std::error_code error;
        if (platform::status_of(candidate, error) != std::filesystem::file_type::regular) {
            return std::nullopt;
        }
        if (handoff::is_same_file(candidate, platform::current_executable_path())) {
            return std::nullopt;
        }
        return candidate;
    } catch (...) {
        // Not knowing our own path, or running out of memory, is no reason to hand over.
        return std::nullopt;
    }
}

}  // namespace zell
