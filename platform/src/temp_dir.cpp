// The checks of the temporary directory and TempDir's ownership, the same on both platforms;
// each platform's file reads the setting (temp_setting.hpp) and makes the directory.

#include "temp_setting.hpp"

#include <platform/temp_dir.hpp>
#include <platform/text.hpp>

#include <system_error>
#include <utility>

namespace platform {
namespace {

// How a message names the setting: `TMPDIR="/x"`, or the default directory.
std::string setting_text(const TempSetting& setting) {
    const std::string value = "\"" + path_to_utf8(setting.value) + "\"";
    return setting.variable ? *setting.variable + "=" + value : "the default " + value;
}

// True when `path` converts to UTF-8 without loss.
bool is_unicode(const std::filesystem::path& path) {
    try {
        return path_to_exact_text(path) == path_to_utf8(path);
    } catch (const std::filesystem::filesystem_error&) {
        return false;
    }
}

}  // namespace

std::filesystem::path temp_directory() {
    const TempSetting setting = temp_setting();
    const std::string lead = "the temporary directory cannot be used: ";
    if (setting.value.empty()) {
        throw TempDirectoryError(lead + setting.variable.value_or("its setting") +
                                 " is set but empty");
    }
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(setting.value, error);
    if (error) {
        throw TempDirectoryError(lead + setting_text(setting) + ": " + error.message());
    }
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        throw TempDirectoryError(lead + setting_text(setting) + " does not exist");
    }
    if (error) {
        throw TempDirectoryError(lead + setting_text(setting) + ": " + error.message());
    }
    if (status.type() != std::filesystem::file_type::directory) {
        throw TempDirectoryError(lead + setting_text(setting) + " is not a directory");
    }
    // Text is UTF-8 throughout: a directory made in here must be nameable in the files and
    // variables written for it (a plugin registry is JSON), or a run would stage one path and
    // name another.
    if (!is_unicode(path)) {
        throw TempDirectoryError(lead + setting_text(setting) +
                                 " is not valid Unicode, so the paths made in it cannot be "
                                 "written as text");
    }
    // The tests copy the tool there and start the copy.
    if (!runs_programs_from(path)) {
        throw TempDirectoryError(lead + setting_text(setting) +
                                 " is on a file system mounted noexec, so programs placed in it "
                                 "cannot be run; set " +
                                 setting.variable.value_or("TMPDIR") +
                                 " to a directory on a file system that allows running programs");
    }
    return path;
}

std::optional<std::string> temp_directory_problem() {
    try {
        const TempDir probe = TempDir::create("probe-");
    } catch (const TempDirectoryError& error) {
        return std::string(error.what());
    } catch (const std::filesystem::filesystem_error& error) {
        return "the temporary directory cannot be used: cannot create a directory in " +
               setting_text(temp_setting()) + ": " + error.code().message();
    }
    return std::nullopt;
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

TempDir::~TempDir() {
    remove();
}

void TempDir::remove() noexcept {
    if (path_.empty()) {
        return;
    }
    // A process the owner started may still hold a file open in here; what cannot be removed
    // is left behind rather than failing the owner.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

}  // namespace platform
