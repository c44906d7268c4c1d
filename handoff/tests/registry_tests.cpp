// Tests of extract_install_path: registry documents that each differ from a valid one in one
// respect, the result viewing the document's own text, and lookups that allocate nothing.

#include <handoff/handoff.hpp>
#include <testkit/allocation_counter.hpp>
#include <testkit/testkit.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace handoff_tests {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::string_view_literals;

// Runs one table of registry documents through extract_install_path and compares what comes back
// with each row. Three tests share the table: one checks the answers, one checks that the result
// points into the parsed document, and one counts allocations over the table plus a much larger
// registry. Rows hold JSON text, so a test first turns a row into a Json with parse and keeps that
// object alive while it uses the returned view.
struct RegistryCase {
    std::string_view situation;
    std::string_view document;
    // Absent means no path is to be found, while "" means an empty path was found, and the two
    // must stay distinct. An expectation holding a NUL needs the sv suffix: a plain literal would
    // end at the NUL, so "/a\0b" would shrink to "/a".
    std::optional<std::string_view> install_path;
};

// Each document differs from a valid registry in one respect, so a row fails for one reason.
constexpr RegistryCase registry_rows[] = {
    {"a valid registry",
     R"({"version":2,"plugins":{"brim@plazo":[{"installPath":"/path/to/brim","version":"1.8.5"}]}})",
     "/path/to/brim"},
    {"only another plugin", R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})",
     std::nullopt},
    {"the plugin among others",
     R"({"plugins":{"a@b":[{"installPath":"/a"}],"brim@plazo":[{"installPath":"/b"}],"c@d":[]}})",
     "/b"},
    {"two records, the second different",
     R"({"plugins":{"brim@plazo":[{"installPath":"/first"},{"installPath":"/second"}]}})",
     "/first"},
    {"a first record without installPath",
     R"({"plugins":{"brim@plazo":[{"version":"1"},{"installPath":"/second"}]}})", std::nullopt},
    {"a numeric installPath",
     R"({"plugins":{"brim@plazo":[{"installPath":7},{"installPath":"/second"}]}})", std::nullopt},
    {"a null installPath",
     R"({"plugins":{"brim@plazo":[{"installPath":null},{"installPath":"/second"}]}})",
     std::nullopt},
    {"a boolean installPath", R"({"plugins":{"brim@plazo":[{"installPath":true}]}})", std::nullopt},
    {"an array installPath", R"({"plugins":{"brim@plazo":[{"installPath":["/a"]}]}})",
     std::nullopt},
    {"an object installPath", R"({"plugins":{"brim@plazo":[{"installPath":{"path":"/a"}}]}})",
     std::nullopt},
    {"a first record that is a string",
     R"({"plugins":{"brim@plazo":["/a",{"installPath":"/second"}]}})", std::nullopt},
    {"a first record that is null",
     R"({"plugins":{"brim@plazo":[null,{"installPath":"/second"}]}})", std::nullopt},
    {"a first record that is an array",
     R"({"plugins":{"brim@plazo":[[{"installPath":"/a"}],{"installPath":"/second"}]}})",
     std::nullopt},
    {"an empty installPath", R"({"plugins":{"brim@plazo":[{"installPath":""}]}})", ""},
    {"an installPath with spaces around it",
     R"({"plugins":{"brim@plazo":[{"installPath":"  /a b  "}]}})", "  /a b  "},
    {"an installPath holding NUL", R"({"plugins":{"brim@plazo":[{"installPath":"/a\u0000b"}]}})",
     "/a\0b"sv},
    {"doubled backslashes", R"({"plugins":{"brim@plazo":[{"installPath":"C:\\Users\\me\\brim"}]}})",
     R"(C:\Users\me\brim)"},
    {"a path beyond ASCII", R"({"plugins":{"brim@plazo":[{"installPath":"/h\u00e9/\u65e5"}]}})",
     "/h\xc3\xa9/\xe6\x97\xa5"},
    {"the plugin as an object", R"({"plugins":{"brim@plazo":{"installPath":"/a"}}})", std::nullopt},
    {"the plugin as a string", R"({"plugins":{"brim@plazo":"/a"}})", std::nullopt},
    {"the plugin as null", R"({"plugins":{"brim@plazo":null}})", std::nullopt},
    {"the plugin with no records", R"({"plugins":{"brim@plazo":[]}})", std::nullopt},
    {"no plugins member", R"({"version":2,"brim@plazo":[{"installPath":"/a"}]})", std::nullopt},
    {"plugins as an array", R"({"plugins":[{"brim@plazo":[{"installPath":"/a"}]}]})", std::nullopt},
    {"plugins as null", R"({"plugins":null})", std::nullopt},
    {"plugins as a string", R"({"plugins":"brim@plazo"})", std::nullopt},
    {"an empty document object", R"({})", std::nullopt},
    {"a root array", R"([{"plugins":{"brim@plazo":[{"installPath":"/a"}]}}])", std::nullopt},
    {"a root string", R"("plugins")", std::nullopt},
    {"a root number", R"(2)", std::nullopt},
    {"a root null", R"(null)", std::nullopt},
    {"a root boolean", R"(true)", std::nullopt},
    {"a key in other letter case", R"({"plugins":{"Brim@Plazo":[{"installPath":"/a"}]}})",
     std::nullopt},
    {"a key with a leading space", R"({"plugins":{" brim@plazo":[{"installPath":"/a"}]}})",
     std::nullopt},
    {"a key with a trailing space", R"({"plugins":{"brim@plazo ":[{"installPath":"/a"}]}})",
     std::nullopt},
    {"a key without its qualifier", R"({"plugins":{"brim":[{"installPath":"/a"}]}})", std::nullopt},
    {"Plugins in other letter case", R"({"Plugins":{"brim@plazo":[{"installPath":"/a"}]}})",
     std::nullopt},
    {"installPath in other letter case", R"({"plugins":{"brim@plazo":[{"installpath":"/a"}]}})",
     std::nullopt},
    {"no version", R"({"plugins":{"brim@plazo":[{"installPath":"/a"}]}})", "/a"},
    {"version 3", R"({"version":3,"plugins":{"brim@plazo":[{"installPath":"/a"}]}})", "/a"},
    {"a version of another kind",
     R"({"version":"two","plugins":{"brim@plazo":[{"installPath":"/a","version":false}]}})", "/a"},
    {"whitespace between tokens",
     "{\n  \"version\" : 2,\n  \"plugins\" : {\n    \"brim@plazo\" : [ { \"installPath\" : "
     "\"/spaced\" } ]\n  }\n}\n",
     "/spaced"},
};

Json parse(std::string_view text) {
    // Json::parse throws on malformed text, so each row must be well-formed JSON even when its
    // shape is wrong for a registry. The result owns its strings and does not depend on `text`
    // afterwards.
    return testkit::required([&] { return Json::parse(text); });
}

}  // namespace

// The rows pin a walk from the root object through "plugins" and the exact key "brim@plazo" to the
// first record and its string installPath. A mismatch at any of these steps gives absent, with no
// fallback to a later record: a first record of {"version":"1"} followed by one holding "/second"
// expects absent.
void extract_install_path_follows_the_documented_walk() {
    for (const RegistryCase& row : registry_rows) {
        // A named object, because the view returned below refers to text that it owns.
        const Json document = parse(row.document);
        testkit::check_eq(handoff::extract_install_path(document), row.install_path, row.situation);
    }
}

void extract_install_path_views_the_document_text() {
    // The first row must stay a valid registry: operator[] on a const Json requires each key to
    // exist, so the chain below has no defined result for a document lacking one.
    const Json document = parse(registry_rows[0].document);
    // get_ref gives the string inside the document itself. get<std::string>() would return a copy
    // at another address and defeat the pointer comparison.
    const std::string& stored =
        document["plugins"]["brim@plazo"][0]["installPath"].get_ref<const std::string&>();
    const std::optional<std::string_view> install_path = handoff::extract_install_path(document);
    testkit::check(install_path.has_value(), "install path expected in a valid registry");
    // Equal text would not be enough, since a view of a copy compares equal too. The same start
    // address and the same length show that it is the document's own string.
    testkit::check(install_path->data() == stored.data() && install_path->size() == stored.size(),
                   "install path expected to view the document's own string");
}

void extract_install_path_allocates_nothing() {
    // Parsing allocates, so every document is built before the counter is first read.
    std::vector<Json> documents;
    for (const RegistryCase& row : registry_rows) {
        documents.push_back(parse(row.document));
    }
    // A long path behind many other plugins: the walk must neither copy nor build a key.
    Json crowded = Json::object();
    // ordered_json keeps insertion order, so plugin-0@mp to plugin-199@mp all stand ahead of the
    // wanted key, which is added after them.
    for (int i = 0; i < 200; ++i) {
        crowded["plugins"]["plugin-" + std::to_string(i) + "@mp"] = Json::array();
    }
    // 10001 characters, too long for a small-string buffer, so copying the path into a std::string
    // would have to allocate and show up in the count.
    const std::string long_path = "/" + std::string(10000, 'p');
    crowded["plugins"]["brim@plazo"] = Json::array({Json{{"installPath", long_path}}});
    // Stores a copy, leaving `crowded` usable for the content check after the measurement.
    documents.push_back(crowded);

    std::size_t found = 0;
    // The counter already includes the setup above, so only the difference counts. Keep everything
    // but the lookups out from between the two readings, including checks and message building.
    const std::size_t before = testkit::allocations_on_this_thread();
    for (const Json& document : documents) {
        // Results are only tallied here, which needs no memory of its own, and the tally is
        // checked once the measurement is over.
        found += handoff::extract_install_path(document).has_value() ? 1 : 0;
    }
    const std::size_t allocations = testkit::allocations_on_this_thread() - before;

    testkit::check_eq(allocations, std::size_t{0}, "no allocation expected in the lookups");
    testkit::check_eq(handoff::extract_install_path(crowded),
                      std::optional(std::string_view(long_path)),
                      "the long install path expected from the crowded registry");
    // Starts at 1 for the crowded registry, which has no row in the table.
    std::size_t expected_found = 1;
    for (const RegistryCase& row : registry_rows) {
        // Tests presence, not content, so the row expecting "" counts as found. The table has 12
        // rows with a path, which makes 13 in all.
        expected_found += row.install_path ? 1 : 0;
    }
    testkit::check_eq(found, expected_found, "every lookup expected to answer as in the table");
}

// This file's cases, for the program's table (main.cpp).
std::span<const testkit::TestEntry> registry_cases() {
    // Static because the returned span only refers to the table: a plain local would be gone once
    // the function returned.
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(extract_install_path_allocates_nothing),
        TESTKIT_ENTRY(extract_install_path_follows_the_documented_walk),
        TESTKIT_ENTRY(extract_install_path_views_the_document_text),
    });
    return cases;
}

}  // namespace handoff_tests
