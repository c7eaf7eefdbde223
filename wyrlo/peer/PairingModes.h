#pragma once
// The pairing modes of wyrlo-peer:
//   pair-host [--credential FILE] [--invite] --provider ID --lifetime S (--record FILE | --refuse ERROR | --hang)
//       FILE of --record is a grant record's JSON; without --credential (then --invite is needed) a
//       fresh credential; prints port=<n>, with --invite invitation=<code>, then
//       handed=<credential id>, refused=<error> or stopped, and exits once the host has stopped
//   pair --credential FILE --port N --provider ID
//       prints grant=<credential id> scopes=<a,b> or error=<raw value> (exit 1)
//   keychain --service S (load | save FILE | delete)
//       the grant store of the Keychain item S, as the running (signed) bundle sees it; FILE is a
//       JSON array of grant records. Prints records=<n> (then grant=<credential id> scopes=<a,b>
//       per record), saved=<n> or deleted; or error=<raw value> (exit 1)
//   redeem
//       reads an invitation code from standard input and pairs; prints as pair
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

namespace tarnwick::wyrlo::peer {

struct PairingCommands {
    CLI::App* host = nullptr;
    CLI::App* pair = nullptr;
    CLI::App* redeem = nullptr;
    std::string credentialPath;
    std::string provider;
    double lifetime = 0;
    std::string recordPath;
    std::string refuse;
    bool hang = false;
    bool invite = false;
    int port = 0;
    CLI::App* keychain = nullptr;
    CLI::App* keychainLoad = nullptr;
    CLI::App* keychainSave = nullptr;
    CLI::App* keychainDelete = nullptr;
    std::string service;
    std::string recordsPath;
};

void addPairingCommands(CLI::App& app, PairingCommands& commands);
// The exit status when one of the pairing modes was chosen.
std::optional<int> runPairingCommands(const PairingCommands& commands);

} // namespace tarnwick::wyrlo::peer
