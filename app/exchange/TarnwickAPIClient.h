#pragma once
// Uploading one preset to Quenlo: the anonymised record (no identifier, the user-folder rule on
// entries, paths, note keys and metadata keys) sent through QuenloAPIClient on the thread pool,
// the answer handed back on the main queue. An answer whose "success" is false is a failure.
// After a successful upload a detached step on the pool packs the preset's application icons and
// uploads the archive; it reports only through console lines and removes the archive after the
// attempt, whatever its outcome.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/exchange/IconExtractionService.h"
#include "app/exchange/TransferRecord.h"
#include "core/quenlo/QuenloRecords.h"

namespace tarnwick {

class DockPreset;

class TarnwickAPIClient {
public:
    // The service address: TARNWICK_QUENLO_BASE_URL when it is an https address, else the
    // service's own.
    static inline constexpr const char* kBaseURLVariable = "TARNWICK_QUENLO_BASE_URL";
    static std::optional<std::string> configuredBaseURL();

    // The application's one client: the share sheet uploads through it, the editor observes it.
    static TarnwickAPIClient& shared();

    struct Outcome {
        std::optional<QuenloUploadResponse> response; // a successful answer
        std::optional<std::string> error;             // why the upload failed
    };

    // The JSON object text sent as "preset_data".
    static std::string preparePresetData(const DockPreset& preset,
                                         const std::optional<std::map<std::string, SafariWebAppMetadata>>& metadata);

    // Reads the preset now (main thread), uploads on the pool, calls `done` on the main queue.
    void uploadPreset(const DockPreset& preset, const std::optional<std::map<std::string, SafariWebAppMetadata>>& metadata,
                      std::function<void(const Outcome&)> done);

    // Where the icon step takes icons from (tests, and hosts with a better source).
    void setIconSource(IconExtractionService::IconSource source) { iconSource_ = std::move(source); }

    bool isUploading() const { return state_->isUploading; }
    const std::optional<QuenloUploadResponse>& uploadResult() const { return state_->uploadResult; }
    const std::optional<std::string>& uploadError() const { return state_->uploadError; }
    // The editor clears what it has reported, so closing the sheet again reports nothing.
    void clearUploadResult() { state_->uploadResult.reset(); }
    void clearUploadError() { state_->uploadError.reset(); }

private:
    struct State {
        bool isUploading = false;
        std::optional<QuenloUploadResponse> uploadResult;
        std::optional<std::string> uploadError;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    IconExtractionService::IconSource iconSource_ = IconExtractionService::bundleIconSource();
};

} // namespace tarnwick
