#include <platform/standard_streams.hpp>

#include <windows.h>

namespace platform {

// Windows has no SIGPIPE, and a handle value is never taken over by a file opened later.
bool prepare_standard_streams() {
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    return output != nullptr && output != INVALID_HANDLE_VALUE;
}

}  // namespace platform
