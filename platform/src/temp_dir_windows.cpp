// The Windows half of temporary directories: TMP, TEMP or GetTempPathW, and fresh directories
// named with a random suffix.

#include "temp_setting.hpp"

#include <platform/temp_dir.hpp>
#include <platform/text.hpp>

#include <windows.h>

#include <array>
#include <bcrypt.h>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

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
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        std::filesystem::path candidate = prefix;
        candidate += random_hex_suffix();
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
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
