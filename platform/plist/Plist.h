#pragma once
// Reading and writing property lists: XML and binary through libplist, old-style (OpenStep) text
// through our own codec, which also reads and writes the text `defaults read` prints.
#include "platform/foundation/Expected.h"
#include "platform/plist/PlistValue.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick::platform {

enum class PlistFormat { XML, Binary, OpenStep };

enum class PlistErrorCode {
    FileUnreadable, // the file could not be opened or read
    FileUnwritable, // the file could not be written
    Empty,          // no bytes, or only white space and comments
    Malformed,      // the bytes are not a property list of the detected format
    InvalidValue,   // a value no property list keeps as it is (see Plist::checkStorable)
};

struct PlistError {
    PlistErrorCode code = PlistErrorCode::Malformed;
    // What went wrong, e.g. "unterminated quoted string" or the system's error text.
    std::string detail;
    // 1-based line of old-style text errors; 0 when not known.
    int line = 0;
    // The file concerned; empty for in-memory input.
    std::filesystem::path file;

    // One line for users and logs: "<file>: line 3: unterminated quoted string".
    std::string message() const;
};

class Plist {
public:
    // Detects the format (binary by its "bplist00" magic, XML by "<?xml" or "<plist", else
    // old-style text) and parses. `detected`, when given, receives the format that was used.
    // Whatever the input, parsing ends with a value or a Malformed error: input nested more than
    // 512 levels deep, or holding a value that checkStorable refuses, is Malformed.
    static Expected<PlistValue, PlistError> parse(std::string_view bytes, PlistFormat* detected = nullptr);
    static Expected<PlistValue, PlistError> parseOpenStep(std::string_view text);
    // The largest property-list file readFile reads; a preference file is far smaller.
    static constexpr std::size_t kMaxFileBytes = 64 * 1024 * 1024;
    // Reads and parses a regular file of at most kMaxFileBytes; errors name the file.
    static Expected<PlistValue, PlistError> readFile(const std::filesystem::path& file,
                                                     PlistFormat* detected = nullptr);

    // Refuses (InvalidValue, naming the value) what the writers would change or cannot keep:
    // a key or string that is not valid UTF-8 or holds a NUL, a date that is not finite or lies
    // more than 1e11 seconds from 2001, containers nested more than 512 levels deep. Every value
    // that parse returns passes; writeFile and user defaults check before writing.
    static Expected<void, PlistError> checkStorable(const PlistValue& value);

    // The XML form Apple writes (plist 1.0 DOCTYPE, tab indentation).
    static std::string toXML(const PlistValue& value);
    // The "bplist00" binary form, as macOS writes preference files.
    static std::string toBinary(const PlistValue& value);
    // Exactly what `defaults read` prints for the value: 4-space indentation, `key = value;`,
    // strings quoted only when they need it, numbers bare, Booleans as 1/0, data as
    // `{length = N, bytes = 0x... }` (long data shown by its first 16 and last 8 bytes).
    // No trailing newline.
    static std::string toOpenStep(const PlistValue& value);
    static std::string serialize(const PlistValue& value, PlistFormat format);

    // Writes the file in one step (after checkStorable): a temporary file in the same folder renamed over it, so a
    // reader never sees half a file.
    static Expected<void, PlistError> writeFile(const std::filesystem::path& file, const PlistValue& value,
                                                PlistFormat format = PlistFormat::Binary);
};

} // namespace tarnwick::platform
