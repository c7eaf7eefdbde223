#pragma once
// The Quenlo service token: TARNWICK_QUENLO_TOKEN when set (CI, tests), else the keyring item
// (service "com.ovrin.Tarnwick.quenlo", account "token", stored with `secret-tool store`). Older
// versions kept it in the clear-text file quenlo::tokenFile(); the application moves such a token
// into the keyring once at start and deletes the file. The token is never logged or written to a
// file here.
#include <optional>
#include <string>

namespace tarnwick {

namespace platform {
class Keychain;
}

inline constexpr const char* kQuenloTokenService = "com.ovrin.Tarnwick.quenlo";
inline constexpr const char* kQuenloTokenAccount = "token";

// The token to send; none when neither the variable nor the keyring holds one.
std::optional<std::string> quenloServiceToken(platform::Keychain& keychain);
std::optional<std::string> quenloServiceToken();

// Why an upload cannot start without a token: names the variable and the keyring item.
std::string missingQuenloTokenMessage();

enum class QuenloTokenMigration {
    nothingToMove, // no old file
    moved,         // stored in the keyring (or already there), file deleted
    emptyRemoved,  // the file held no token and is deleted
    keptFile,      // the keyring could not take it, or it is no regular file: it stays as it is
};
// Moves a token found in the old file into the keyring and deletes the file. A keyring that
// already holds a token keeps it (it is newer than the file).
QuenloTokenMigration migrateLegacyQuenloToken(platform::Keychain& keychain);
QuenloTokenMigration migrateLegacyQuenloToken();

} // namespace tarnwick
