#include <platform/standard_streams.hpp>

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace platform {

// Windows has no SIGPIPE, and a handle value is never taken over by a file opened later.
bool prepare_standard_streams() {
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    return output != nullptr && output != INVALID_HANDLE_VALUE;
}

void use_binary_standard_streams() noexcept {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

}  // namespace platform
