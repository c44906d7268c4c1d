// A project of its own that uses the installed harness and handoff library: one case, run by
// the installed testkit, that calls the installed handoff::extract_install_path.

#include <handoff/handoff.hpp>
#include <testkit/testkit.hpp>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace {

void finds_the_install_path() {
    const auto manifest = nlohmann::ordered_json::parse(
        R"({"version":2,"plugins":{"brim@plazo":[{"installPath":"/opt/brim","version":"1.0.0",)"
        R"("scope":"user"}]}})");
    testkit::check_eq(handoff::extract_install_path(manifest),
                      std::optional<std::string_view>("/opt/brim"));
}

constexpr auto tests = testkit::table({
    TESTKIT_ENTRY(finds_the_install_path),
});

}  // namespace

int main() {
    return testkit::test_main_static(tests.data(), tests.size());
}
