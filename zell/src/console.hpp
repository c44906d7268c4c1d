#pragma once

namespace zell {

// Makes stdout and stderr pass bytes through unchanged, so that every platform prints the same
// lines ("\n", never "\r\n") and message bytes reach the reader as they were sent.
void use_binary_standard_streams() noexcept;

}  // namespace zell
