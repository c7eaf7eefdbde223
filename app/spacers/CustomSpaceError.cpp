/*
 * Turns an error's code and its stored details into one sentence for the user; file-system text
 * passes through unchanged because it is already complete.
 */
#include "app/spacers/CustomSpaceError.h"

namespace tarnwick::spacers {

std::string CustomSpaceError::description() const
{
    switch (code_) {
    case Code::alreadyExists: return "A custom space named '" + details_ + "' already exists.";
    case Code::compilationFailed:
        return "Failed to compile stub executable. Make sure Xcode Command Line Tools are installed. " + details_;
    case Code::iconGenerationFailed: return "Failed to generate app icon: " + details_;
    case Code::invalidName: return "Invalid name: " + details_;
    case Code::invalidPath: return "Invalid custom space path.";
    case Code::fileSystem: return details_;
    }
    // Reached only if code_ holds no named enumerator.
    return details_;
}

} // namespace tarnwick::spacers
