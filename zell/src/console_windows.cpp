/*
 * Switches the C runtime's stdout and stderr descriptors to binary mode.
 */
#include "console.hpp"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace zell {

// Call before the first output: text flushed earlier has already been translated.
void use_binary_standard_streams() noexcept {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

}  // namespace zell
