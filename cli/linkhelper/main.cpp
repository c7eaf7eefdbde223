// TarnwickLinkHelper: run as the administrator (through pkexec) to create or remove the link
// /usr/local/bin/tarnwick to the TarnwickCLI beside it, and nothing else.
#include "core/cliinstall/LinkHelper.h"

int main(int argc, char** argv) { return tarnwick::linkhelper::main(argc, argv); }
