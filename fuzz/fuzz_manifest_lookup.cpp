// Fuzzes the plugin-registry lookup.
//
// Every input is used twice: parsed as JSON text (most inputs are rejected and give a discarded
// value, which the lookup must take like any other), and read as a recipe for a document that
// follows the registry's shape plugins -> "brim@plazo" -> [record] -> "installPath" step by step,
// with another kind of value, a near-miss key or extra members wherever the recipe says so. In
// both cases the lookup must agree with a checked walk through the document, and a text it
// finds must be the document's own string, not a copy.

#include "property_check.hpp"

#include <handoff/handoff.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace {

using Json = nlohmann::ordered_json;

// The install path found the long way: checked member and element access, which throws on a
// missing member, a value of another kind or an empty array.
const Json::string_t* reference_install_path(const Json& manifest) {
    try {
        return &manifest.at("plugins")
                    .at("brim@plazo")
                    .at(std::size_t{0})
                    .at("installPath")
                    .get_ref<const Json::string_t&>();
    } catch (const Json::exception&) {
        return nullptr;
    }
}

std::string shown(const Json& document) {
    return document.dump(-1, ' ', true, Json::error_handler_t::replace);
}

void check_lookup(const Json& document, std::string_view origin) {
    const std::optional<std::string_view> found = handoff::extract_install_path(document);
    const Json::string_t* expected = reference_install_path(document);
    const auto document_text = [&] {
        return std::string(origin) + ": " + shown(document) +
               "\n  lookup: " + (found ? fuzz::escaped(*found) : std::string("absent")) +
               "\n  checked walk: " + (expected ? fuzz::escaped(*expected) : std::string("absent"));
    };
    fuzz::require(found.has_value() == (expected != nullptr),
                  "the lookup finds a text exactly when the checked walk does", document_text);
    if (!found) {
        return;
    }
    const std::less_equal<const char*> not_after;
    const bool inside =
        not_after(expected->data(), found->data()) &&
        not_after(found->data() + found->size(), expected->data() + expected->size());
    fuzz::require(inside, "the text found lies inside the document's own string", document_text);
    fuzz::require(found->data() == expected->data() && found->size() == expected->size(),
                  "the text found is the whole install path", document_text);
}

// Reads an input front to back; past its end every byte reads as 0, which ends every list.
class Recipe {
  public:
    explicit Recipe(std::string_view bytes) : bytes_(bytes) {}

    unsigned byte() {
        return position_ < bytes_.size() ? static_cast<unsigned char>(bytes_[position_++]) : 0U;
    }

    // A text of up to 15 bytes, taken as it stands (it need not be UTF-8).
    std::string text() {
        const std::size_t wanted = byte() % 16;
        const std::size_t length = std::min(wanted, bytes_.size() - position_);
        std::string taken(bytes_.substr(position_, length));
        position_ += length;
        return taken;
    }

  private:
    std::string_view bytes_;
    std::size_t position_ = 0;
};

// The keys of the walk and their near misses: another case, stray whitespace, a missing or
// extra character, an embedded NUL.
const std::string key_choices[] = {
    "plugins",
    "brim@plazo",
    "installPath",
    "version",
    "scope",
    "Plugins",
    "plugins ",
    " plugins",
    "brim@Plazo",
    "brim@plazo ",
    "brim",
    "brim@plaz",
    "brim@plazo\t",
    "installpath",
    "installPath ",
    "InstallPath",
    "other@mp",
    "",
    std::string("installPath\0", 12),
    std::string("brim@plazo\0x", 12),
};

std::string some_key(Recipe& recipe) {
    const unsigned choice = recipe.byte();
    if (choice >= 224) {
        return recipe.text();
    }
    return key_choices[choice % std::size(key_choices)];
}

Json some_value(Recipe& recipe, int depth) {
    const unsigned choice = recipe.byte() % (depth > 0 ? 8 : 6);
    switch (choice) {
        case 0:
            return nullptr;
        case 1:
            return recipe.byte() % 2 == 0;
        case 2:
            return static_cast<int>(recipe.byte()) - 128;
        case 3:
            return static_cast<double>(recipe.byte()) / 8.0;
        case 4:
        case 5:
            return recipe.text();
        case 6: {
            Json array = Json::array();
            for (unsigned count = recipe.byte() % 4; count > 0; --count) {
                array.push_back(some_value(recipe, depth - 1));
            }
            return array;
        }
        default: {
            Json object = Json::object();
            for (unsigned count = recipe.byte() % 4; count > 0; --count) {
                object[some_key(recipe)] = some_value(recipe, depth - 1);
            }
            return object;
        }
    }
}

// Steps of the walk, from the root down to the install path's value.
enum class Step { root, plugins, records, record, install_path };

Json along_the_walk(Recipe& recipe, Step step);

// An object holding `key` (or, one time in eight, some other key) for the next step, among
// members that precede and follow it.
Json object_on_the_walk(Recipe& recipe, std::string_view key, Step next) {
    Json object = Json::object();
    for (unsigned before = recipe.byte() % 3; before > 0; --before) {
        object[some_key(recipe)] = some_value(recipe, 1);
    }
    const std::string walked_key = recipe.byte() % 8 == 1 ? some_key(recipe) : std::string(key);
    object[walked_key] = along_the_walk(recipe, next);
    for (unsigned after = recipe.byte() % 3; after > 0; --after) {
        object[some_key(recipe)] = some_value(recipe, 1);
    }
    return object;
}

// The value at `step`: most often of the kind the walk expects, one time in eight any value.
Json along_the_walk(Recipe& recipe, Step step) {
    if (recipe.byte() % 8 == 7) {
        return some_value(recipe, 2);
    }
    switch (step) {
        case Step::root:
            return object_on_the_walk(recipe, "plugins", Step::plugins);
        case Step::plugins:
            return object_on_the_walk(recipe, "brim@plazo", Step::records);
        case Step::records: {
            Json records = Json::array();
            if (recipe.byte() % 8 == 1) {
                return records;
            }
            records.push_back(along_the_walk(recipe, Step::record));
            for (unsigned later = recipe.byte() % 3; later > 0; --later) {
                records.push_back(recipe.byte() % 2 == 0 ? along_the_walk(recipe, Step::record)
                                                         : some_value(recipe, 2));
            }
            return records;
        }
        case Step::record:
            return object_on_the_walk(recipe, "installPath", Step::install_path);
        case Step::install_path:
            break;
    }
    return recipe.text();
}

struct DocumentedCase {
    std::string_view document;
    std::optional<std::string_view> install_path;
};

// Registry documents whose lookup result is known; the checked walk must find exactly these
// results before its verdicts count for anything.
constexpr DocumentedCase documented_cases[] = {
    {R"({"version":2,"plugins":{"brim@plazo":[{"installPath":"/path/to/brim","version":"1.8.5"}]}})",
     "/path/to/brim"},
    {R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})", std::nullopt},
    {R"({"plugins":{"brim@plazo":[{"installPath":"/a"},{"installPath":"/b"}]}})", "/a"},
    {R"({"plugins":{"brim@plazo":[{"version":"1"},{"installPath":"/b"}]}})", std::nullopt},
    {R"({"plugins":{"brim@plazo":[{"installPath":7},{"installPath":"/b"}]}})", std::nullopt},
    {R"({"plugins":{"brim@plazo":[{"installPath":null}]}})", std::nullopt},
    {R"({"plugins":{"brim@plazo":[{"installPath":""}]}})", ""},
    {R"({"plugins":{"brim@plazo":{"installPath":"/a"}}})", std::nullopt},
    {R"({"plugins":{"brim@plazo":"/a"}})", std::nullopt},
    {R"({"plugins":{"brim@plazo":[]}})", std::nullopt},
    {R"({"plugins":[{"brim@plazo":[{"installPath":"/a"}]}]})", std::nullopt},
    {R"({"plugins":null})", std::nullopt},
    {R"([{"plugins":{"brim@plazo":[{"installPath":"/a"}]}}])", std::nullopt},
    {R"("plugins")", std::nullopt},
    {R"(null)", std::nullopt},
    {R"({"plugins":{"Brim@plazo":[{"installPath":"/a"}]}})", std::nullopt},
    {R"({"plugins":{"brim@plazo ":[{"installPath":"/a"}]}})", std::nullopt},
    {R"({"version":3,"plugins":{"brim@plazo":[{"installPath":"C:\\Tools\\brim"}]}})",
     "C:\\Tools\\brim"},
};

void check_reference_on_documented_cases() {
    for (const DocumentedCase& documented : documented_cases) {
        const Json document = Json::parse(documented.document, nullptr, false);
        const Json::string_t* found = reference_install_path(document);
        const bool as_documented = !document.is_discarded() &&
                                   (found != nullptr) == documented.install_path.has_value() &&
                                   (found == nullptr || *found == *documented.install_path);
        fuzz::require(as_documented, "the checked walk reads a documented registry as documented",
                      [&] { return std::string(documented.document); });
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool reference_checked = (check_reference_on_documented_cases(), true);
    static_cast<void>(reference_checked);

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const Json parsed = Json::parse(input, nullptr, false);
    check_lookup(parsed, "parsed text");

    Recipe recipe(input);
    const Json built = along_the_walk(recipe, Step::root);
    check_lookup(built, "built document");
    return 0;
}
