#include <platform/temp_dir.hpp>
#include <platform/text.hpp>

#include <windows.h>

#include <array>
#include <bcrypt.h>
#include <cstdint>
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

}  // namespace

TempDir TempDir::create(std::string_view name_prefix) {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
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
