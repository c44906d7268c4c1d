// The Windows half of canonical_path: the final path of the object, opened without access rights.

#include <handoff/canonical.hpp>
#include <platform/unique_handle.hpp>
#include <platform/win32_path.hpp>

#include <windows.h>

#include <string>
#include <utility>

namespace handoff {
namespace {

// The normalised final path of an open object with its DOS volume name (\\?\C:\...), or an
// empty text when the system cannot tell it.
std::wstring final_path_of(const platform::UniqueHandle& file) {
    constexpr DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(file.get(), buffer.data(),
                                                         static_cast<DWORD>(buffer.size()), flags);
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        // Too small: `length` is the size needed, terminating NUL included.
        buffer.resize(length);
    }
}

}  // namespace

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    // c_str() would end the text at the NUL and resolve some other, shorter path.
    if (text.find(L'\0') != std::wstring::npos) {
        return std::nullopt;
    }
    // No access rights: only the object's identity is needed, and the backup-semantics flag
    // lets directories be opened too. Links are followed to the final object.
    const platform::UniqueHandle file(
        ::CreateFileW(platform::win32_path(path).c_str(), 0,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        return std::nullopt;
    }
    std::wstring final_path = final_path_of(file);
    if (final_path.empty()) {
        return std::nullopt;
    }
    return std::filesystem::path(std::move(final_path));
}

}  // namespace handoff
