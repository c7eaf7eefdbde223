#pragma once
// The folder of the Focus bridge in the application group's container:
// <container>/Library/Application Support/Tarnwick/FocusMode, holding "presets.json" (written by
// the application) and "latest-request.json" (written by the Focus extension). The two processes
// share no lock: every write replaces its file in one rename, so a reader sees a whole file, and
// the newest write wins. Holding a store touches nothing on disk; the first write makes the folder.
#include "core/focus/FocusRecords.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

struct FocusModeSharedStoreError {
    enum class Kind {
        appGroupUnavailable, // the container is missing or cannot be used safely
        fileSystem,          // a folder, read or write failed
        untrustedFile,       // a file that is a link, not a regular file, someone else's, or writable by others
        decoding,            // the file is not a record of that type
        encoding,            // the record cannot be written (text that is not UTF-8)
    };
    Kind kind = Kind::fileSystem;
    // appGroupUnavailable: the group identifier; otherwise the whole description.
    std::string detail;

    static FocusModeSharedStoreError appGroupUnavailable(std::string identifier)
    {
        return {Kind::appGroupUnavailable, std::move(identifier)};
    }
    // The user-facing text: "The shared app group <identifier> is unavailable." for the first
    // kind, the detail for the others.
    std::string localizedDescription() const;
};

class FocusModeSharedStore {
public:
    static constexpr std::string_view appGroupIdentifier = "group.com.ovrin.zarnholt";
    static constexpr std::string_view requestNotificationName = "com.ovrin.Tarnwick.focusPresetRequest";
    static constexpr std::string_view presetsFileName = "presets.json";
    static constexpr std::string_view requestFileName = "latest-request.json";

    // The store in this user's container of the group; appGroupUnavailable when the container
    // cannot be used (not a folder, a link, someone else's).
    static Expected<FocusModeSharedStore, FocusModeSharedStoreError> make();
    // A store over any folder (tests, benchmarks).
    explicit FocusModeSharedStore(std::filesystem::path directory) : directoryURL_(std::move(directory)) {}

    const std::filesystem::path& directoryURL() const { return directoryURL_; }
    std::filesystem::path presetsFileURL() const { return directoryURL_ / presetsFileName; }
    std::filesystem::path requestFileURL() const { return directoryURL_ / requestFileName; }

    // Creates the folder with its parents when missing, then replaces `file` in one step with the
    // record's text (a private 0600 file). On failure an earlier file stays whole.
    template<class Record>
    Expected<void, FocusModeSharedStoreError> writeJSON(const Record& record, const std::filesystem::path& file) const
    {
        auto text = encodeFocusRecord(record);
        if (!text)
            return makeUnexpected(FocusModeSharedStoreError{FocusModeSharedStoreError::Kind::encoding, text.error()});
        return writeText(*text, file);
    }

    // No record when the file does not exist. Otherwise the file must be a regular file of this
    // user that neither group nor others may write, opened without following a link (records are
    // trusted whole: a request forces a Dock switch); then it is decoded strictly.
    template<class Record>
    Expected<std::optional<Record>, FocusModeSharedStoreError> readJSON(const std::filesystem::path& file) const
    {
        auto text = readText(file);
        if (!text)
            return makeUnexpected(text.error());
        if (!*text)
            return std::optional<Record>{};
        auto decoded = decodeFocusRecord<Record>(**text);
        if (!decoded)
            return makeUnexpected(FocusModeSharedStoreError{FocusModeSharedStoreError::Kind::decoding,
                                                            "The data couldn’t be read because it isn’t in the correct format: "
                                                                + decoded.error().message()});
        return std::optional<Record>(std::move(*decoded));
    }

    Expected<void, FocusModeSharedStoreError> writeText(std::string_view text, const std::filesystem::path& file) const;
    Expected<std::optional<std::string>, FocusModeSharedStoreError> readText(const std::filesystem::path& file) const;

private:
    std::filesystem::path directoryURL_;
};

} // namespace tarnwick
