// The bundled zell: the tool's start with no departure from it.

#include "startup.hpp"

int main() {
    return zell::tool_main();
}
