// The Windows half of the standard streams: missing ones reported, binary mode, and
// virtual-terminal processing asked of a console.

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

bool standard_output_is_terminal() {
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (output == nullptr || output == INVALID_HANDLE_VALUE || !::GetConsoleMode(output, &mode)) {
        return false;
    }
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace platform
