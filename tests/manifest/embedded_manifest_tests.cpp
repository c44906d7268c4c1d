// The application manifest in every program the Windows build makes (cmake/ProgramManifest.cmake),
// read back out of each built file the way Windows' loader finds it: resource 1 of type
// RT_MANIFEST. The programs are listed by the build, in EMBEDDED_MANIFEST_PROGRAMS.

#include <platform/text.hpp>
#include <testkit/testkit.hpp>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testkit::check;
using testkit::check_eq;
using testkit::fill;

// What a program's image holds of type RT_MANIFEST: each resource's id (0 for one named by
// text) and its bytes.
struct ManifestResource {
    std::uintptr_t id = 0;
    std::string text;
};

struct ModuleRelease {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
using LoadedImage = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleRelease>;

BOOL CALLBACK collect_name(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR names) {
    reinterpret_cast<std::vector<LPWSTR>*>(names)->push_back(name);
    return TRUE;
}

// The manifest resources of the image at `program`, mapped as data (not run); absent when it
// cannot be mapped, as a file that is not a program.
std::optional<std::vector<ManifestResource>> manifest_resources(const fs::path& program) {
    const LoadedImage image(LoadLibraryExW(
        program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    if (!image) {
        return std::nullopt;
    }
    std::vector<LPWSTR> names;
    EnumResourceNamesW(image.get(), RT_MANIFEST, collect_name, reinterpret_cast<LONG_PTR>(&names));
    std::vector<ManifestResource> resources;
    for (LPWSTR name : names) {
        ManifestResource resource;
        resource.id = IS_INTRESOURCE(name) ? reinterpret_cast<std::uintptr_t>(name) : 0;
        const HRSRC found = FindResourceW(image.get(), name, RT_MANIFEST);
        const HGLOBAL loaded = found ? LoadResource(image.get(), found) : nullptr;
        const void* bytes = loaded ? LockResource(loaded) : nullptr;
        if (bytes) {
            resource.text.assign(static_cast<const char*>(bytes),
                                 SizeofResource(image.get(), found));
        }
        resources.push_back(std::move(resource));
    }
    return resources;
}

std::vector<std::string> listed_programs() {
    std::ifstream listing{fs::path(EMBEDDED_MANIFEST_PROGRAMS)};
    check(listing.is_open(), fill("the build's list of programs, {}, cannot be read",
                                  std::string_view(EMBEDDED_MANIFEST_PROGRAMS)));
    std::vector<std::string> programs;
    for (std::string line; std::getline(listing, line);) {
        if (!line.empty()) {
            programs.push_back(line);
        }
    }
    return programs;
}

// What the manifest must say, each as the text Windows reads.
constexpr std::string_view required_settings[] = {
    R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)",
    R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
    R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
};

// What is wrong with the manifest of `program`, or nothing.
std::string manifest_problem(const std::string& program) {
    const auto resources = manifest_resources(platform::path_from_utf8(program));
    if (!resources) {
        return program + ": cannot be mapped as a program image";
    }
    if (resources->size() != 1) {
        return fill("{}: {} manifest resources, where Windows reads one", program,
                    resources->size());
    }
    const ManifestResource& manifest = resources->front();
    if (manifest.id != 1) {
        return fill("{}: its manifest is resource {}, where a program's must be 1", program,
                    manifest.id);
    }
    for (std::string_view setting : required_settings) {
        if (manifest.text.find(setting) == std::string::npos) {
            return fill("{}: its manifest lacks {}; it reads {}", program, setting, manifest.text);
        }
    }
    return "";
}

void every_program_embeds_one_manifest_with_long_paths_and_the_supported_versions() {
    std::vector<std::string> problems;
    for (const std::string& program : listed_programs()) {
        if (std::string problem = manifest_problem(program); !problem.empty()) {
            problems.push_back(std::move(problem));
        }
    }
    check_eq(problems, std::vector<std::string>{});
}

// The programs found by the build, not a list kept by hand: the tool, the faulty tool, the
// helpers the tests start and the test programs themselves.
void the_list_holds_every_kind_of_program_the_build_makes() {
    const std::vector<std::string> programs = listed_programs();
    // A multi-config generator puts each configuration in a folder of its own, inside the
    // program's folder.
    const auto listed = [&](std::string_view folder, std::string_view file) {
        return std::any_of(programs.begin(), programs.end(), [&](const std::string& program) {
            const fs::path path = platform::path_from_utf8(program);
            const fs::path in = path.parent_path();
            return path.filename() == file &&
                   (in.filename() == folder || in.parent_path().filename() == folder);
        });
    };
    constexpr std::pair<std::string_view, std::string_view> expected[] = {
        {"zell", "zell.exe"},
        {"faults", "zell.exe"},
        {"candidate_probe", "candidate_probe.exe"},
        {"tests", "child_helper.exe"},
        {"handoff_integration", "handoff_integration.exe"},
        {"manifest", "embedded_manifest_tests.exe"},
    };
    for (const auto& [folder, file] : expected) {
        check(listed(folder, file), fill("{}/{} is not among the programs listed: {}", folder, file,
                                         testkit::show(programs)));
    }
}

// The reader finds no manifest where there is no program: what it reports of the built ones is
// read from them.
void a_file_that_is_not_a_program_has_no_manifest_to_read() {
    const auto resources = manifest_resources(fs::path(EMBEDDED_MANIFEST_PROGRAMS));
    check(!resources.has_value(), "the list of programs, a text file, read as a program image");
    check_eq(manifest_problem(EMBEDDED_MANIFEST_PROGRAMS),
             std::string(EMBEDDED_MANIFEST_PROGRAMS) + ": cannot be mapped as a program image");
}

}  // namespace

int main() {
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(a_file_that_is_not_a_program_has_no_manifest_to_read),
        TESTKIT_ENTRY(every_program_embeds_one_manifest_with_long_paths_and_the_supported_versions),
        TESTKIT_ENTRY(the_list_holds_every_kind_of_program_the_build_makes),
    });
    return testkit::test_main_static(cases.data(), cases.size());
}
