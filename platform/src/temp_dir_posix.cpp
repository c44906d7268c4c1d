// The POSIX half of temporary directories: TMPDIR and its kin, or /tmp, and mkdtemp for a
// fresh private directory.

#include "temp_setting.hpp"

#include <platform/self.hpp>
#include <platform/temp_dir.hpp>

#include <cerrno>
#include <stdlib.h>
#include <string>
#include <sys/statvfs.h>
#include <system_error>

namespace platform {

TempSetting temp_setting() {
    // The variables the C++ library's temp_directory_path() reads, in its order.
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        if (auto value = environment_variable(name)) {
            return {name, std::filesystem::path(std::move(*value))};
        }
    }
    return {std::nullopt, "/tmp"};
}

bool runs_programs_from(const std::filesystem::path& directory) {
    // The mount flag alone decides it, the same for every file and user: a copy of a program
    // made there fails to start with EACCES even though its mode allows running it.
    struct statvfs info {};
    return ::statvfs(directory.c_str(), &info) != 0 || (info.f_flag & ST_NOEXEC) == 0;
}

TempDir TempDir::create(std::string_view name_prefix) {
    const std::filesystem::path base = temp_directory();
    // mkdtemp picks the unique suffix and creates the directory with mode 0700 in one step.
    std::string pattern = (base / std::string(name_prefix)).native() + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::filesystem::filesystem_error("cannot create temporary directory",
                                                std::filesystem::path(pattern),
                                                std::error_code(errno, std::generic_category()));
    }
    return TempDir(std::filesystem::path(std::move(pattern)));
}

}  // namespace platform
