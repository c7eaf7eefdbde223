// TarnwickCLI, installed as the command `tarnwick`.
#include "cli/core/CommandLine.h"

int main(int argc, char** argv)
{
    return tarnwick::runTarnwickCLI(argc, argv);
}
