// The Windows half of the single-owner handles: closing a HANDLE.

#include <platform/unique_handle.hpp>

#include <windows.h>

namespace platform {

void HandleTraits::close(Native handle) noexcept {
    ::CloseHandle(handle);
}

}  // namespace platform
