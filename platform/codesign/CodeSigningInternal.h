#pragma once

// Helpers shared by the signing and checking halves of the code-signing module.

#include "platform/codesign/CodeSigning.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "platform/foundation/UniqueFd.h"

namespace tarnwick::platform::codesign::detail {

inline constexpr std::string_view kSignatureFolder = "_CodeSignature";

Unexpected<CodeSignError> fail(std::string reason);

// The whole of a regular file read without following a final link, at most `cap` bytes.
Result<std::string> readSmallFile(int dirfd, const char* name, std::size_t cap);

Result<UniqueFd> openDirectory(int dirfd, const char* name);

// Text that may stand between double quotes in a requirement and in the manifest.
bool isPlainIdentifier(std::string_view text);

std::int64_t nanoseconds(const struct timespec& t);

// SHA-256 of an open regular file. With `exactSize` the file must be that long, before and while
// it is read (no more than that is ever read); without, it is read up to the size cap. `seen`:
// the file's attributes as the caller found them just before opening it, taken for its own.
Result<Digest> hashFile(int fd, std::optional<std::uint64_t> exactSize, const struct stat* seen = nullptr);

} // namespace tarnwick::platform::codesign::detail
