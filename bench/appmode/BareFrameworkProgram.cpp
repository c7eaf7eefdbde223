// A program that loads the framework and does the least with it: the baseline of a start.
#include "platform/paths/Paths.h"

#include <cstdio>

int main()
{
    std::printf("%s\n", tarnwick::platform::paths::home().c_str());
    return 0;
}
