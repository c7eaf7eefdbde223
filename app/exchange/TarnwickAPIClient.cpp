/*
 * Uploads a preset in stages spread over threads. The caller's thread resets the shared state and
 * turns the preset into text, a pool job fetches the token and sends it, and the outcome is posted
 * to the main queue, where the state is updated before the callback runs. Icons follow in a
 * separate pool job once the upload has succeeded, and their result never reaches the state or the
 * callback.
 */
#include "app/exchange/TarnwickAPIClient.h"

#include <cstdlib>
#include <iostream>

#include "app/exchange/PresetManager.h"
#include "app/exchange/QuenloLinks.h"
#include "app/exchange/QuenloToken.h"
#include "app/exchange/UserPaths.h"
#include "core/model/DockPreset.h"
#include "core/quenlo/QuenloAPIClient.h"
#include "core/quenlo/QuenloAPIError.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"

namespace tarnwick {

namespace {

// Errors end here as console lines, since by this time the preset itself has been accepted and its
// outcome is reported separately.
void uploadIcons(const QuenloAPIClient& client, const std::string& name, const std::string& apps,
                 const IconExtractionService::IconSource& source)
{
    auto archive = IconExtractionService(source).extractIconsAndCreateZip(apps);
    if (!archive) {
        std::cout << "Failed to upload icons for preset " << name << ": "
                  << IconExtractionService::description(archive.error()) << std::endl;
        return;
    }
    try {
        auto answer = client.uploadPresetIcons(platform::Url::fileURL(*archive, false));
        if (answer.success)
            std::cout << "Icons uploaded successfully for preset: " << name << std::endl;
        else
            std::cout << "Failed to upload icons for preset " << name << ": " << answer.message << std::endl;
    } catch (const std::exception& e) {
        std::cout << "Failed to upload icons for preset " << name << ": " << e.what() << std::endl;
    }
    // Placed after the try block so that the archive is removed after a refusal or a caught
    // exception as well as after success.
    IconExtractionService::removeZipFile(*archive);
}

} // namespace

TarnwickAPIClient& TarnwickAPIClient::shared()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<TarnwickAPIClient> client;
    return *client;
}

std::optional<std::string> TarnwickAPIClient::configuredBaseURL()
{
    const char* value = std::getenv(kBaseURLVariable);
    if (!value || !*value)
        return std::nullopt;
    // An address that does not parse or is not https counts as unset, so callers fall back to the
    // default.
    auto url = platform::Url::parse(value);
    if (!url || platform::lowercased(url->scheme()) != "https")
        return std::nullopt;
    std::string text = url->string();
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

std::string TarnwickAPIClient::preparePresetData(const DockPreset& preset,
                                                 const std::optional<std::map<std::string, SafariWebAppMetadata>>& metadata)
{
    DockPresetDTO record = DockPresetDTO::fromPreset(preset);
    record.idString.reset();
    record.apps = anonymizeUserPathsInText(record.apps);
    for (auto& stack : record.folderStacks) {
        stack.path = anonymizeUserPathsInText(stack.path);
        stack.url = anonymizeUserPathsInText(stack.url);
    }
    // Absent metadata stays absent and an empty map stays an empty map; only a filled map needs
    // its keys anonymised.
    record.appMetadata = metadata && !metadata->empty() ? std::optional(anonymizeUserPaths(*metadata)) : metadata;
    // Note keys are paths as well: they leave the Mac anonymised.
    record.appNotes = PresetManager::anonymizeNotesJSON(record.appNotes);
    std::string text = encodeTransferRecord(record);
    // Text that is not valid UTF-8 is stopped here, before any request; uploadPreset turns the
    // exception into an ordinary failed outcome.
    if (!platform::isValidUtf8(text))
        throw QuenloAPIError(QuenloAPIError::Code::encodingError);
    return text;
}

void TarnwickAPIClient::uploadPreset(const DockPreset& preset,
                                     const std::optional<std::map<std::string, SafariWebAppMetadata>>& metadata,
                                     std::function<void(const Outcome&)> done)
{
    // The jobs hold their own reference to the state rather than the client object, so the state
    // lives until the last of them has finished.
    auto state = state_;
    state->isUploading = true;
    state->uploadError.reset();
    state->uploadResult.reset();
    // Every ending goes through this one function, which keeps the state changes on the main
    // queue. The state is already final when the callback runs, so the callback can read
    // isUploading or start another upload.
    auto finish = [state, done](Outcome outcome) {
        platform::MainQueue::shared().post([state, done, outcome = std::move(outcome)] {
            state->isUploading = false;
            state->uploadError = outcome.error;
            if (outcome.response)
                state->uploadResult = outcome.response;
            if (done)
                done(outcome);
        });
    };
    std::string data;
    try {
        data = preparePresetData(preset, metadata);
    } catch (const QuenloAPIError& e) {
        // Even this early failure is posted to the main queue, so callers handle it like a failure
        // from the pool.
        finish({std::nullopt, e.description()});
        return;
    }
    std::string name = preset.name().value_or("Unknown");
    // The icon step needs the entries as the preset stores them, not the anonymised ones in the
    // record, because it looks up local applications. Name and entries are copied now so that no
    // pool job touches the preset.
    std::string apps = preset.apps().value_or("");
    platform::ThreadPool::shared().post([data = std::move(data), finish, name, apps, source = iconSource_] {
        Outcome outcome;
        auto token = quenloServiceToken();
        // Without a token nothing is sent, and the error tells the user where one can be stored.
        if (!token) {
            outcome.error = missingQuenloTokenMessage();
            finish(std::move(outcome));
            return;
        }
        try {
            QuenloAPIClient client(configuredBaseURL(), *token, quenloTLSOptions());
            auto response = client.uploadPreset(data);
            // A refusal uses the first text available: the answer's message, then its error code,
            // then "Upload failed".
            if (response.success) {
                outcome.response = response;
                // Posting the icons as their own job lets the outcome be reported without waiting
                // for the archive. The job takes copies of the client and the texts, because this
                // one may end first.
                platform::ThreadPool::shared().post([client, name, apps, source] { uploadIcons(client, name, apps, source); });
            }
            else
                outcome.error = !response.message.empty() ? response.message : response.errorCode.value_or("Upload failed");
        } catch (const QuenloTransportError& e) {
            // Transport errors get a prefix that says what failed; other exceptions are passed on
            // in their own words.
            outcome.error = std::string("Upload failed: ") + e.what();
        } catch (const std::exception& e) {
            outcome.error = e.what();
        }
        finish(std::move(outcome));
    });
}

} // namespace tarnwick
