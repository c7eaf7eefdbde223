#pragma once
// Reading transfer files and preset-link bodies. The input is refused whole — nothing is built
// from it — when it breaks the record's strict JSON rules or any of the limits below, with a
// description that names the record and field ("record 2, \"apps\" entry 3: control character").
//
// Limits: 10 MiB of input (a file is measured before it is read), nesting deeper than 16,
// more than 1,000 records, or 1,000 application entries, Dock items or notes in one record, a
// text over 4,096 bytes (notes and Last Context texts: 1 MiB), a control character (U+0000 to
// U+001F, U+007F) anywhere but in notes, Last Context texts and links, an application entry that
// is neither a spacer entry nor a file URL or absolute path, a "." or ".." path segment (after
// percent-decoding), an unknown item type, and an item order outside -32768...32767. Everything
// else — quotes, "$", ";", backticks, non-ASCII — is data.
//
// A link item whose link the input may not bring (a javascript: or data: link, or one holding a
// control character) is left out alone: the rest of the input is kept, and the item is named in
// the user's words ("preset 'Work': the link 'javascript:alert(1)' (javascript: links run a
// script)").
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/exchange/TransferRecord.h"
#include "platform/foundation/Expected.h"

namespace tarnwick {

struct TransferLimits {
    static constexpr std::size_t maxInputBytes = 10 * 1024 * 1024;
    static constexpr std::size_t maxDepth = 16;
    static constexpr std::size_t maxRecords = 1000;
    static constexpr std::size_t maxEntries = 1000;
    static constexpr std::size_t maxTextBytes = 4096;
    static constexpr std::size_t maxNoteBytes = 1024 * 1024;
};

// The description of why input was refused (shown after "Failed to load presets: " and the like).
using TransferDecodeResult = Expected<std::vector<DockPresetDTO>, std::string>;

// Decodes a JSON array of records. `refused`, when given, gets the link items left out.
TransferDecodeResult decodeTransferData(std::string_view bytes, std::vector<std::string>* refused = nullptr);
// Reads and decodes a file; its size is checked before it is read.
TransferDecodeResult readTransferFile(const std::filesystem::path& file, std::vector<std::string>* refused = nullptr);

// True for "tarnwick-spacer-<n>" and "tarnwick-small-spacer-<n>".
bool isSpacerEntry(std::string_view entry);

} // namespace tarnwick
