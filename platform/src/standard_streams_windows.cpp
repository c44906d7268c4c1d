#include <platform/standard_streams.hpp>

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace platform {
namespace {

bool is_missing(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

}  // namespace

// Files opened later get handles and descriptors of their own, never a standard stream's.
MissingStandardStreams occupy_closed_standard_streams() noexcept {
    return {is_missing(STD_INPUT_HANDLE), is_missing(STD_OUTPUT_HANDLE),
            is_missing(STD_ERROR_HANDLE)};
}

// Windows has no SIGPIPE: a write to a pipe without a reader fails by itself.
bool prepare_standard_streams() {
    return !occupy_closed_standard_streams().output;
}

void use_binary_standard_streams() noexcept {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

}  // namespace platform
