// The POSIX half of canonical_path: realpath(3), which follows every link on the way.

#include <handoff/canonical.hpp>

#include <cstdlib>
#include <memory>

namespace handoff {
namespace {

struct FreeDeleter {
    void operator()(char* text) const noexcept { std::free(text); }
};

}  // namespace

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    const std::string& text = path.native();
    // c_str() would end the text at the NUL and resolve some other, shorter path.
    if (text.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    const std::unique_ptr<char, FreeDeleter> resolved(::realpath(text.c_str(), nullptr));
    if (!resolved) {
        return std::nullopt;
    }
    return std::filesystem::path(resolved.get());
}

}  // namespace handoff
