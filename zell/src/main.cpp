#include "commands.hpp"

#include <platform/self.hpp>
#include <platform/standard_streams.hpp>

#include <exception>
#include <iostream>

int main() {
    platform::occupy_closed_standard_streams();
    platform::use_binary_standard_streams();
    try {
        return zell::run_tool(platform::command_line_arguments(), std::cout, std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "zell: " << error.what() << '\n';
        return 1;
    }
}
