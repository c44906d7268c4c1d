// The Windows half of a held file: opened without FILE_SHARE_DELETE.

#include "held_file.hpp"

#include <platform/win32_path.hpp>

#include <windows.h>

#include <system_error>

namespace platform_test {

HeldFile::HeldFile(const std::filesystem::path& path)
    : handle_(::CreateFileW(platform::win32_path(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {
    // CreateFileW reports failure with INVALID_HANDLE_VALUE rather than null, while release()
    // takes null to mean that nothing is held.
    if (handle_ == INVALID_HANDLE_VALUE) {
        handle_ = nullptr;
        throw std::filesystem::filesystem_error(
            "cannot hold file", path,
            std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
    }
}

HeldFile::~HeldFile() {
    release();
}

void HeldFile::release() noexcept {
    if (handle_ != nullptr) {
        ::CloseHandle(handle_);
        // Clearing the handle makes a second call do nothing, so the destructor can follow an
        // explicit release without closing the handle twice.
        handle_ = nullptr;
    }
}

}  // namespace platform_test
