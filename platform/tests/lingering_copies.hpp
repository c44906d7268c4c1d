#pragma once

// Processes left behind on purpose, for the tests that show a run ends what its child leaves:
// copies of the running program that let go of its standard streams and stay.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lingering_copies {

// Starts two copies of this program with `arguments`, their standard streams on the null
// device, and returns their ids without waiting. The first stays in this process's process
// group but starts with an empty environment (POSIX; on Windows the environment is kept); the
// second leaves the group (POSIX: a session of its own; Windows: detached from the console) and
// keeps the environment. Throws std::system_error.
std::pair<std::uint32_t, std::uint32_t> start(const std::vector<std::string>& arguments);

}  // namespace lingering_copies
