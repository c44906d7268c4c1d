// is_same_file: two paths compared as texts first, then through their canonical forms.

#include <handoff/canonical.hpp>
#include <handoff/handoff.hpp>
#include <handoff/path_equality.hpp>

namespace handoff {

bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b) noexcept {
    try {
        if (native_paths_equal(a.native(), b.native())) {
            return true;
        }
        // Both are resolved even when the first fails: each question goes to the file system
        // exactly once, whatever the other answer was.
        const auto canonical_a = canonical_path(a);
        const auto canonical_b = canonical_path(b);
        if (!canonical_a || !canonical_b) {
            return false;
        }
        return native_paths_equal(canonical_a->native(), canonical_b->native());
    } catch (...) {
        // Running out of memory while resolving leaves the question unanswered: not the same.
        return false;
    }
}

}  // namespace handoff
