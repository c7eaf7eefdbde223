// Prints mainBundle() and libexecDir() on two lines.
#include <iostream>

#include "platform/paths/Paths.h"

int main()
{
    namespace paths = tarnwick::platform::paths;
    std::cout << paths::mainBundle().string() << "\n" << paths::libexecDir().string() << "\n";
    return 0;
}
