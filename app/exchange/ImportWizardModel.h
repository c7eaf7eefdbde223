#pragma once
// The state and operations of the import wizard, without a screen: reading a preset file or a
// preset link into import items, the existence passes, the steps, the row operations of the
// preview and the import itself. The view (ImportWizardView) shows this state and forwards the
// user's actions; tests drive it directly.
//
// Everything here runs on the main thread. Existence checks and the link download run on the
// thread pool and come back through the main queue; a result is written to the item it was
// made for (by id) and only while the list it was made for is still shown. Closing the model
// (or destroying it) cancels what is pending: no late result, delayed step or import touches it.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/exchange/AppLookup.h"
#include "app/exchange/ImportItems.h"
#include "platform/dispatch/DelayedWork.h"
#include "platform/foundation/Expected.h"
#include "platform/foundation/Url.h"
#include "platform/objectstore/ManagedObjectContext.h"

namespace tarnwick {

namespace platform {
class MainQueue;
class ThreadPool;
class NotificationCenter;
} // namespace platform

class ImportWizardModel {
public:
    struct Services {
        // The store's main context; the presets are created and saved here.
        platform::ManagedObjectContext* context = nullptr;
        // Defaults: the shared main queue, pool and default centre.
        platform::MainQueue* mainQueue = nullptr;
        platform::ThreadPool* pool = nullptr;
        platform::NotificationCenter* notificationCenter = nullptr;
        // The body of a preset link or a thrown QuenloImportClient::ImportError; runs on the pool.
        std::function<std::string(const platform::Url&)> download;
        // The full application entry check; runs on the pool.
        std::function<bool(const ImportAppItem&)> appExists;
        // Opens a web page with its default handler (the download pages).
        std::function<void(const platform::Url&)> openURL;
    };

    static constexpr std::chrono::milliseconds kAutoAdvanceDelay{500};
    static constexpr std::chrono::milliseconds kImportDelay{500};

    ImportWizardModel(Services services, std::optional<platform::Url> downloadURL);
    ~ImportWizardModel();
    ImportWizardModel(const ImportWizardModel&) = delete;
    ImportWizardModel& operator=(const ImportWizardModel&) = delete;

    // --- State (read by the view) ---
    ImportStep currentStep() const { return currentStep_; }
    const std::vector<ImportPresetItem>& importPresets() const { return importPresets_; }
    // The items the file or link held that are not imported (links it may not bring), in the
    // user's words; the preview names them.
    const std::vector<std::string>& refusedItems() const { return refusedItems_; }
    const std::optional<std::filesystem::path>& selectedFileURL() const { return selectedFileURL_; }
    const std::optional<platform::Url>& downloadURL() const { return downloadURL_; }
    bool isDownloading() const { return isDownloading_; }
    bool isImporting() const { return isImporting_; }
    bool showError() const { return showError_; }
    const std::string& errorMessage() const { return errorMessage_; }
    bool showSuccess() const { return showSuccess_; }
    bool showSafariWebAppCreation() const { return showSafariWebAppCreation_; }
    const std::optional<ImportAppItem>& selectedSafariWebAppForCreation() const { return selectedSafariWebApp_; }
    bool isRefreshing(const platform::Uuid& presetID) const { return refreshing_.contains(presetID); }
    bool isClosed() const { return closed_; }

    // Called after every change of the state, on the main thread.
    std::function<void()> onChange;
    // Asks the host to close the window or sheet ("Cancel", the success panel's "OK").
    std::function<void()> onDismiss;

    // Derived state of the pages.
    int selectedPresetCount() const;
    int totalSelectedApps() const;
    int totalSelectedItems() const;
    std::string previewCounterText() const; // "2 of 3 selected"
    bool isBackVisible() const;
    std::string forwardTitle() const;
    bool isForwardEnabled() const;

    // --- Wizard operations ---
    void appear();
    void startLinkImport(const platform::Url& url);
    // The chooser's answer: the chosen files, or the failure's description.
    void handleFileImport(const Expected<std::vector<std::filesystem::path>, std::string>& result);
    void loadImportFile(const std::filesystem::path& file);
    void nextStep();
    void previousStep();
    void forward(); // the forward button of the page shown
    void startImport();
    void setAllPresetsSelected(bool selected);
    void showSafariWebAppGuide(const ImportAppItem& app);
    void closeSafariWebAppGuide();
    void dismissError();
    void cancel();
    void confirmSuccess();
    // Stops everything pending; the model stays readable.
    void close();

    // --- Engine ---
    void parsePresetData(const std::string& bytes);
    void handleDownloadError(const std::string& description);
    void performImport();

    // --- Row operations, by the preset's and entry's ids ---
    void setPresetSelected(const platform::Uuid& presetID, bool selected);
    void setImportName(const platform::Uuid& presetID, const std::string& name);
    void setAppSelected(const platform::Uuid& presetID, const platform::Uuid& appID, bool selected);
    void setFolderStackSelected(const platform::Uuid& presetID, const platform::Uuid& stackID, bool selected);
    void setAllAppsSelected(const platform::Uuid& presetID, bool selected);
    void setAllFolderStacksSelected(const platform::Uuid& presetID, bool selected);
    void openDownloadPage(const platform::Uuid& presetID, const platform::Uuid& appID, const PopularApp& app);
    void refreshMissingItems(const platform::Uuid& presetID);
    void recheckApp(const platform::Uuid& presetID, const platform::Uuid& appID);
    void recheckFolderStack(const platform::Uuid& presetID, const platform::Uuid& stackID);

private:
    struct Check {
        platform::Uuid presetID;
        platform::Uuid appID;
        ImportAppItem app;
    };
    using CheckResults = std::vector<std::pair<Check, bool>>;

    void changed();
    void fail(std::string message);
    void replaceItems(std::vector<ImportPresetItem> items);
    ImportPresetItem* preset(const platform::Uuid& id);
    ImportAppItem* app(const platform::Uuid& presetID, const platform::Uuid& appID);
    // The web-app pass after a list was read; `then` runs on the main thread when it is done.
    void recheckWebApps(std::function<void()> then);
    // Runs the checks one after another on the pool; `done` gets the answers on the main thread,
    // unless the model closed or the list was replaced meanwhile.
    void runChecks(std::vector<Check> checks, std::function<void(const CheckResults&)> done);
    void writeResults(const CheckResults& results);
    void schedule(std::chrono::milliseconds delay, std::function<void()> work);
    void postToMain(std::function<void()> work);

    Services services_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::vector<platform::DelayedWork> pending_;
    // Grows with every new list, so late answers for an older list are dropped.
    std::uint64_t generation_ = 0;
    std::uint64_t linkRequest_ = 0;

    ImportStep currentStep_ = ImportStep::fileSelection;
    std::vector<ImportPresetItem> importPresets_;
    std::vector<std::string> refusedItems_;
    std::optional<std::filesystem::path> selectedFileURL_;
    bool showError_ = false;
    std::string errorMessage_;
    bool showSuccess_ = false;
    bool isImporting_ = false;
    bool showSafariWebAppCreation_ = false;
    std::optional<ImportAppItem> selectedSafariWebApp_;
    std::optional<platform::Url> downloadURL_;
    bool isDownloading_ = false;
    std::set<platform::Uuid> refreshing_;
    bool closed_ = false;
};

} // namespace tarnwick
