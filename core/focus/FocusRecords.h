#pragma once
// The records the application and the Focus extension exchange through the application group:
// the preset list a Focus filter may choose from ("presets.json") and the newest request to apply
// one of them ("latest-request.json").
//
// Both files are written the same way, byte for byte: one compact JSON object, keys in ascending
// order, no final newline, dates as seconds since 2001-01-01 (the shortest number that reads back
// exactly), UUIDs upper-case, "/" written as "\/". Readers take every required key, ignore
// unknown ones, and refuse the whole file when a key is missing or of another type, a date is not
// a number or a UUID does not parse.
#include "platform/foundation/Date.h"
#include "platform/foundation/Expected.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Uuid.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct FocusPresetDescriptor {
    platform::Uuid id;
    std::string name;

    // The list that goes into a snapshot, from the raw list in the caller's order: names trimmed
    // of white space and line breaks; empty names and "undefined"/"null" (any case) dropped; the
    // first descriptor of each id kept; sorted by name under the current locale's case-insensitive
    // collation, equal names by the id's upper-case text.
    static std::vector<FocusPresetDescriptor> normalized(const std::vector<FocusPresetDescriptor>& raw);

    static FocusPresetDescriptor fromJson(const platform::json::Value& v, const std::string& path = {});
    platform::json::Value toJson() const;
    friend bool operator==(const FocusPresetDescriptor&, const FocusPresetDescriptor&) = default;
};

struct FocusPresetSnapshot {
    // Readers use a snapshot only when it is this version.
    static constexpr std::int64_t currentVersion = 1;

    std::int64_t version = currentVersion;
    platform::Date generatedAt;
    std::vector<FocusPresetDescriptor> presets;

    static FocusPresetSnapshot fromJson(const platform::json::Value& v, const std::string& path = {});
    platform::json::Value toJson() const;
    friend bool operator==(const FocusPresetSnapshot&, const FocusPresetSnapshot&) = default;
};

struct FocusApplyRequest {
    // Fresh for every request; the application applies each id at most once.
    platform::Uuid id;
    platform::Uuid presetID;
    platform::Date createdAt;

    static FocusApplyRequest fromJson(const platform::json::Value& v, const std::string& path = {});
    platform::json::Value toJson() const;
    friend bool operator==(const FocusApplyRequest&, const FocusApplyRequest&) = default;
};

// A date as the files carry it: an integer when the seconds are whole, else the shortest decimal
// that reads back to the same double.
platform::json::Value focusDateValue(platform::Date date);

// The file text of a record (see above). The error names a value that cannot be written (text
// that is not UTF-8).
Expected<std::string, std::string> encodeFocusJSON(const platform::json::Value& value);

template<class Record>
Expected<Record, platform::JsonError> decodeFocusRecord(std::string_view text)
{
    return platform::json::decodeAs<Record>(text);
}

template<class Record>
Expected<std::string, std::string> encodeFocusRecord(const Record& record)
{
    return encodeFocusJSON(record.toJson());
}

} // namespace tarnwick
