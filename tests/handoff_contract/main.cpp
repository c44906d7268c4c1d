#include "handoff_contract.hpp"

int main() {
    return testkit::test_main_static(handoff_contract::cases.data(),
                                     handoff_contract::cases.size());
}
