// A suite program: the integration cases, run by testkit against the tool it was built to judge.

#include "handoff_integration.hpp"

int main() {
    return testkit::test_main_static(handoff_integration::suite.data(),
                                     handoff_integration::suite.size());
}
