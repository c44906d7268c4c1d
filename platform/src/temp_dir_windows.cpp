// The Windows half of temporary directories: TMP, TEMP or GetTempPathW, and fresh directories
// named with a random suffix, private to the user whatever the parent grants.

#include "temp_setting.hpp"

#include <platform/temp_dir.hpp>
#include <platform/text.hpp>
#include <platform/unique_handle.hpp>
#include <platform/wide.hpp>
#include <platform/win32_path.hpp>

#include <windows.h>

#include <array>
#include <bcrypt.h>
#include <cstdint>
#include <memory>
#include <optional>
#include <sddl.h>
#include <string>
#include <system_error>
#include <vector>

namespace platform {
namespace {

constexpr int max_attempts = 100;

std::wstring random_hex_suffix() {
    std::array<std::uint8_t, 8> random{};
    const NTSTATUS status = ::BCryptGenRandom(
        nullptr, random.data(), static_cast<ULONG>(random.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
        throw std::filesystem::filesystem_error(
            "cannot draw a random directory name",
            std::error_code(static_cast<int>(status), std::system_category()));
    }
    constexpr wchar_t digits[] = L"0123456789abcdef";
    std::wstring hex;
    for (const std::uint8_t byte : random) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

// A variable's value exactly as the environment holds it (UTF-16, unpaired surrogates and all),
// or absent when it is not set.
std::optional<std::wstring> raw_variable(const wchar_t* name) {
    const DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        return std::wstring();
    }
    std::wstring value(needed, L'\0');
    value.resize(::GetEnvironmentVariableW(name, value.data(), needed));
    return value;
}

std::filesystem::filesystem_error os_error(const char* what, DWORD error) {
    return std::filesystem::filesystem_error(
        what, std::error_code(static_cast<int>(error), std::system_category()));
}

// The current user's security identifier as text (S-1-5-21-...).
std::wstring current_user_sid() {
    HANDLE token_handle = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token_handle)) {
        throw os_error("cannot read the current user", ::GetLastError());
    }
    const UniqueHandle token(token_handle);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) {
        throw os_error("cannot read the current user", ::GetLastError());
    }
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text)) {
        throw os_error("cannot read the current user", ::GetLastError());
    }
    const std::unique_ptr<wchar_t, decltype(&::LocalFree)> owned(text, &::LocalFree);
    return text;
}

// What a fresh directory is made with: a protected DACL (nothing inherited from a shared parent
// such as C:\Temp) granting full control to the user, SYSTEM and the Administrators, which is
// what Windows gives the user's own temporary folder, to everything made inside too.
class PrivateDirectorySecurity {
  public:
    PrivateDirectorySecurity() {
        const std::wstring text =
            L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + current_user_sid() + L")";
        PSECURITY_DESCRIPTOR made = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                                    &made, nullptr)) {
            throw os_error("cannot describe a private directory", ::GetLastError());
        }
        descriptor_.reset(made);
        attributes_.lpSecurityDescriptor = descriptor_.get();
    }

    SECURITY_ATTRIBUTES* attributes() noexcept { return &attributes_; }

  private:
    std::unique_ptr<void, decltype(&::LocalFree)> descriptor_{nullptr, &::LocalFree};
    SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

}  // namespace

TempSetting temp_setting() {
    // The order GetTempPathW reads them in; one that is set but empty is reported rather than
    // passed over.
    for (const wchar_t* name : {L"TMP", L"TEMP"}) {
        if (auto value = raw_variable(name)) {
            return {name == std::wstring_view(L"TMP") ? "TMP" : "TEMP",
                    std::filesystem::path(std::move(*value))};
        }
    }
    std::wstring buffer(MAX_PATH + 1, L'\0');
    buffer.resize(::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data()));
    return {std::nullopt, std::filesystem::path(buffer)};
}

// Windows has no mount flag that forbids running programs from a directory.
bool runs_programs_from(const std::filesystem::path&) {
    return true;
}

TempDir TempDir::create(std::string_view name_prefix) {
    const std::filesystem::path base = temp_directory();
    const std::filesystem::path prefix = base / path_from_utf8(name_prefix);
    PrivateDirectorySecurity security;
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        std::filesystem::path candidate = prefix;
        candidate += random_hex_suffix();
        if (::CreateDirectoryW(win32_path(candidate).c_str(), security.attributes())) {
            return TempDir(std::move(candidate));
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_ALREADY_EXISTS) {
            throw std::filesystem::filesystem_error(
                "cannot create temporary directory", candidate,
                std::error_code(static_cast<int>(error), std::system_category()));
        }
    }
    throw std::filesystem::filesystem_error(
        "cannot create temporary directory: every name tried exists", prefix,
        std::make_error_code(std::errc::file_exists));
}

}  // namespace platform
