// wyrlo-gen check FILE   loads and validates a contract; prints "ok" or the diagnostic (exit 1)
// wyrlo-gen export FILE  prints the contract's canonical text
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include <CLI/CLI.hpp>

#include "wyrlo/contracts/ContractSchema.h"

namespace {
using tarnwick::wyrlo::ContractDiagnostic;
using tarnwick::wyrlo::ContractSchema;

bool readFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return !in.bad();
}

int run(const std::string& file, bool exportText)
{
    std::string bytes;
    if (!readFile(file, bytes)) {
        std::cerr << "wyrlo-gen: cannot read " << file << "\n";
        return 2;
    }
    try {
        auto schema = ContractSchema::load(bytes);
        if (exportText)
            std::cout << schema.exported();
        else
            std::cout << "ok\n";
        return 0;
    } catch (const ContractDiagnostic& d) {
        std::cout << d.message() << "\n";
        return 1;
    }
}
} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Wyrlo contract tool"};
    app.require_subcommand(1);
    std::string file;
    auto check = app.add_subcommand("check", "Load and validate a contract document");
    check->add_option("FILE", file, "Contract document")->required();
    auto exportCommand = app.add_subcommand("export", "Print the canonical text of a contract document");
    exportCommand->add_option("FILE", file, "Contract document")->required();
    CLI11_PARSE(app, argc, argv);
    return run(file, exportCommand->parsed());
}
