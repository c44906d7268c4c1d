// The Windows half of the same-file tests' file-system situations: a symbolic link checked to
// exist (Wine reports success without one), and a file opened sharing nothing.

#include "test_file_system.hpp"

#include <windows.h>

#include <system_error>

namespace handoff_tests {
namespace {

// Lets accounts in developer mode make links; older systems refuse the flag.
constexpr DWORD allow_unprivileged_create = 0x2;

}  // namespace

std::optional<std::string> try_create_symlink(const std::filesystem::path& target,
                                              const std::filesystem::path& link, LinkTarget kind) {
    const DWORD flags = allow_unprivileged_create |
                        (kind == LinkTarget::directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) {
        return "CreateSymbolicLinkW failed with error " + std::to_string(::GetLastError());
    }
    const DWORD attributes = ::GetFileAttributesW(link.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return "CreateSymbolicLinkW reported success, but no link exists (as under Wine)";
    }
    return std::nullopt;
}

ExclusiveHold::ExclusiveHold(const std::filesystem::path& file)
    : handle_(::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {
    if (handle_ == INVALID_HANDLE_VALUE) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "CreateFileW " + file.string());
    }
}

ExclusiveHold::~ExclusiveHold() {
    ::CloseHandle(handle_);
}

}  // namespace handoff_tests
