// The Windows half of reading who may reach a directory: its DACL as GetSecurityInfo gives it.

#include "directory_access.hpp"

#include <platform/unique_handle.hpp>
#include <platform/wide.hpp>

#include <windows.h>

#include <aclapi.h>
#include <algorithm>
#include <memory>
#include <sddl.h>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform_test {
namespace {

std::filesystem::filesystem_error error_for(const char* what, const std::filesystem::path& path,
                                            DWORD error) {
    return std::filesystem::filesystem_error(
        what, path, std::error_code(static_cast<int>(error), std::system_category()));
}

std::string current_user_sid() {
    HANDLE token_handle = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token_handle)) {
        throw error_for("cannot read the current user", {}, ::GetLastError());
    }
    const platform::UniqueHandle token(token_handle);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    wchar_t* text = nullptr;
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, user.data(), size, &size) ||
        !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text)) {
        throw error_for("cannot read the current user", {}, ::GetLastError());
    }
    const std::unique_ptr<wchar_t, decltype(&::LocalFree)> owned(text, &::LocalFree);
    return platform::wide_to_utf8(text);
}

// Wine's ntdll says so by an export of its own.
bool under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

const std::set<std::string> private_grants = {"(A;OICI;FA;;;SY)", "(A;OICI;FA;;;BA)",
                                              "(A;OICI;FA;;;USER)"};
const std::string user_full_access = "(A;OICI;FA;;;USER)";

DirectoryAccess access_of(const std::filesystem::path& directory) {
    const platform::UniqueHandle handle(::CreateFileW(
        directory.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) {
        throw error_for("cannot open", directory, ::GetLastError());
    }
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = ::GetSecurityInfo(handle.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                         nullptr, nullptr, &dacl, nullptr, &descriptor);
    if (read != ERROR_SUCCESS) {
        throw error_for("cannot read the security of", directory, read);
    }
    const std::unique_ptr<void, decltype(&::LocalFree)> owned(descriptor, &::LocalFree);
    wchar_t* text = nullptr;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        throw error_for("cannot describe the security of", directory, ::GetLastError());
    }
    const std::unique_ptr<wchar_t, decltype(&::LocalFree)> owned_text(text, &::LocalFree);
    // "D:P(...)(...)": the flags after "D:", then one parenthesised entry each.
    const std::string sddl = platform::wide_to_utf8(text);
    const std::string user = current_user_sid();
    DirectoryAccess access;
    const std::size_t first = std::min(sddl.find('('), sddl.size());
    if (!under_wine()) {
        access.protected_from_parent = sddl.substr(0, first).find('P') != std::string::npos;
    }
    for (std::size_t at = first; at < sddl.size();) {
        const std::size_t end = std::min(sddl.find(')', at), sddl.size() - 1);
        std::string entry = sddl.substr(at, end - at + 1);
        if (const std::size_t sid = entry.find(user); sid != std::string::npos) {
            entry.replace(sid, user.size(), "USER");
        }
        access.granted.insert(std::move(entry));
        at = end + 1;
    }
    return access;
}

}  // namespace platform_test
