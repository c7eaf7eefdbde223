// Build-time helper of the generator tests: writes a header whose kLiteral is the generator's
// string literal of a file, so the compiler itself decides what the literal holds.
#include <fstream>
#include <iostream>
#include <sstream>

#include "wyrlo/contracts/gen/WyrloClientGenerator.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << "#pragma once\n#include <cstddef>\ninline constexpr char kLiteral[] = "
        << tarnwick::wyrlo::WyrloClientGenerator::stringLiteral(bytes.str()) << ";\n"
        << "inline constexpr std::size_t kLiteralSize = sizeof(kLiteral) - 1;\n";
    return out ? 0 : 1;
}
