// A contract program: the contract cases, run by testkit against the tool it was built to judge.

#include "handoff_contract.hpp"

int main() {
    return testkit::test_main_static(handoff_contract::cases.data(),
                                     handoff_contract::cases.size());
}
