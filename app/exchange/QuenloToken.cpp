/*
 * Finds the token for Quenlo requests and moves one left in the old file into the keyring. A
 * lookup asks the environment first and the keyring second, and trims both, so blank text counts
 * as no token. The migration deletes the old file only when it holds no token or the keyring is
 * known to have one. The overloads without a parameter run the same code on the shared keychain.
 */
#include "app/exchange/QuenloToken.h"

#include <cstdlib>

#include "core/quenlo/QuenloConfiguration.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserFiles.h"
#include "platform/keychain/Keychain.h"
#include "platform/log/Console.h"

namespace tarnwick {

namespace {

// Lookup and migration both search with this query, and the migration adds its item under the same
// service and account, so a moved token is found by the next lookup.
platform::GenericPasswordQuery tokenQuery() { return {kQuenloTokenService, std::string(kQuenloTokenAccount)}; }

} // namespace

std::optional<std::string> quenloServiceToken(platform::Keychain& keychain)
{
    // A variable holding only spaces is treated as unset and the search goes on to the keyring.
    if (const char* value = std::getenv(std::string(quenlo::kTokenEnvironmentVariable).c_str())) {
        std::string token = platform::trimmed(value);
        if (!token.empty())
            return token;
    }
    platform::GenericPasswordItem item;
    // Any status other than success reads as no token, so a keyring that fails and one without the
    // item look the same to the caller.
    if (keychain.copyMatching(tokenQuery(), &item) != platform::errSecSuccess)
        return std::nullopt;
    std::string token = platform::trimmed(item.data);
    if (token.empty())
        return std::nullopt;
    return token;
}

std::optional<std::string> quenloServiceToken() { return quenloServiceToken(platform::Keychain::shared()); }

std::string missingQuenloTokenMessage()
{
    return "No Quenlo service token is configured. Set " + std::string(quenlo::kTokenEnvironmentVariable)
        + " or store it in the keyring (service \"" + kQuenloTokenService + "\", account \"" + kQuenloTokenAccount
        + "\").";
}

QuenloTokenMigration migrateLegacyQuenloToken(platform::Keychain& keychain)
{
    const auto file = quenlo::tokenFile();
    auto text = platform::readWholeFile(file, {.maxBytes = quenlo::kMaxTokenFileBytes});
    // A missing file is the normal case and stays silent; other read errors are reported below and
    // leave the file for another try.
    if (!text && text.error().kind == platform::FileReadError::Kind::missing)
        return QuenloTokenMigration::nothingToMove;
    if (!text) {
        // A FIFO, a folder or a device there is no token file: left as it is, never removed.
        platform::console("⚠️ Could not read " + file.string() + ": " + text.error().message()
                              + "; keeping it for the next start",
                          platform::ConsoleStream::standardError);
        return QuenloTokenMigration::keptFile;
    }
    // Only the first line counts: "abc\nnote" gives "abc". Without a line break, find returns npos
    // and substr takes the whole text.
    const std::string token = platform::trimmed(std::string_view(*text).substr(0, text->find('\n')));
    auto removeFile = [&] { return platform::removeRegularFile(file); };
    if (token.empty()) {
        removeFile();
        return QuenloTokenMigration::emptyRemoved;
    }
    platform::GenericPasswordItem existing;
    platform::OSStatus status = keychain.copyMatching(tokenQuery(), &existing);
    // Adding only when nothing was found keeps an existing keyring token from being overwritten by
    // the older one.
    if (status == platform::errSecItemNotFound)
        status = keychain.add({kQuenloTokenService, kQuenloTokenAccount, token});
    // A duplicate status means an item appeared between the search and the add, so the keyring
    // holds a token and the file can go.
    if (status != platform::errSecSuccess && status != platform::errSecDuplicateItem) {
        platform::console("⚠️ Could not move the Quenlo token into the keyring (status " + std::to_string(status)
                          + "); keeping the old file for the next start",
                          platform::ConsoleStream::standardError);
        return QuenloTokenMigration::keptFile;
    }
    // A failed deletion still counts as moved; at the next run the search finds the keyring item
    // and only the deletion is tried again.
    if (!removeFile())
        platform::console("⚠️ Moved the Quenlo token into the keyring but could not delete " + file.string(),
                          platform::ConsoleStream::standardError);
    else
        platform::console("✅ Moved the Quenlo token into the keyring and deleted the old file",
                          platform::ConsoleStream::standardOutput);
    return QuenloTokenMigration::moved;
}

QuenloTokenMigration migrateLegacyQuenloToken() { return migrateLegacyQuenloToken(platform::Keychain::shared()); }

} // namespace tarnwick
