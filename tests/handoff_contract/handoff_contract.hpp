#pragma once

// The table of contract cases, shared by the contract programs and the fault matrix, which
// counts on its size.

#include <testkit/testkit.hpp>

#include <array>
#include <cstddef>

namespace handoff_contract {

inline constexpr std::size_t contract_size = 20;

// The contract cases: with the candidate probe staged as the update, what the tool's handoff
// really passes on to it, and that the probe never runs where no handoff may happen. In the byte
// order of their names.
extern const std::array<testkit::TestEntry, contract_size> cases;

}  // namespace handoff_contract
