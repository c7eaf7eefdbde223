// wyrlo-gen check FILE   loads and validates a contract; prints "ok" or the diagnostic (exit 1)
// wyrlo-gen export FILE  prints the contract's canonical text
// wyrlo-gen generate FILE [-o OUT]  writes the contract module's C++ header (stdout without -o)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "platform/foundation/WholeFile.h"
#include "wyrlo/contracts/ContractSchema.h"
#include "wyrlo/contracts/gen/WyrloClientGenerator.h"

namespace {
using tarnwick::wyrlo::ContractDiagnostic;
using tarnwick::wyrlo::ContractSchema;

bool readFile(const std::string& path, std::string& out)
{
    // A contract document is a few kilobytes of JSON.
    auto text = tarnwick::platform::readWholeFile(path, {.maxBytes = 16 * 1024 * 1024});
    if (!text)
        return false;
    out = std::move(*text);
    return true;
}

// Writes to a temporary file beside the target and renames it, so a build never sees half a header.
int writeOutput(const std::string& text, const std::string& output)
{
    if (output.empty()) {
        std::cout << text;
        return 0;
    }
    const auto temporary = output + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            std::cerr << "wyrlo-gen: cannot write " << output << "\n";
            return 2;
        }
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::cerr << "wyrlo-gen: cannot write " << output << "\n";
        return 2;
    }
    return 0;
}

int generate(const std::string& file, const std::string& output)
{
    std::string bytes;
    if (!readFile(file, bytes)) {
        std::cerr << "wyrlo-gen: cannot read " << file << "\n";
        return 2;
    }
    try {
        auto schema = ContractSchema::load(bytes);
        return writeOutput(tarnwick::wyrlo::WyrloClientGenerator::generate(schema), output);
    } catch (const ContractDiagnostic& d) {
        std::cerr << d.message() << "\n";
        return 1;
    }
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
    std::string output;
    auto generateCommand = app.add_subcommand("generate", "Write the C++ header of a contract module");
    generateCommand->add_option("FILE", file, "Contract document")->required();
    generateCommand->add_option("-o,--output", output, "Header to write (stdout when absent)");
    CLI11_PARSE(app, argc, argv);
    if (generateCommand->parsed())
        return generate(file, output);
    return run(file, exportCommand->parsed());
}
