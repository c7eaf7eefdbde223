// Prints mainBundle() and libexecDir() on two lines; with --temp, privateTempDir() instead.
#include <iostream>
#include <string_view>

#include "platform/paths/Paths.h"

int main(int argc, char** argv)
{
    namespace paths = tarnwick::platform::paths;
    if (argc > 1 && std::string_view(argv[1]) == "--temp") {
        std::cout << paths::privateTempDir().string() << "\n";
        return 0;
    }
    std::cout << paths::mainBundle().string() << "\n" << paths::libexecDir().string() << "\n";
    return 0;
}
