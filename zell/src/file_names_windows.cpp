// The Windows half of the local file-name rules: Windows' own rules for a plain file name.

#include "file_names.hpp"

namespace zell {

std::optional<std::string> local_file_name_problem(std::string_view name) {
    return windows_file_name_problem(name);
}

}  // namespace zell
