#include <CLI/CLI.hpp>

int main(int argc, char** argv) {
    CLI::App app{"Manage Dock presets", "tarnwick"};
    CLI11_PARSE(app, argc, argv);
    return 0;
}
