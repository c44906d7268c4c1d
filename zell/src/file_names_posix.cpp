#include "file_names.hpp"

namespace zell {

std::optional<std::string> local_file_name_problem(std::string_view) {
    return std::nullopt;
}

}  // namespace zell
