#pragma once
// The preset editor's state without widgets: the working copy of the application list and the
// Dock items, the name and rename, the debounced save (flushed when the editor goes away), the
// section picker with its counted labels, the Pelloray banner, the add bar's adders and the drops,
// and the editor's toast. Main thread only; delays run on the main queue.
#include "app/mainwindow/MainWindowServices.h"
#include "core/model/DockFolderStack.h"
#include "core/model/DockPreset.h"
#include "platform/dispatch/DelayedWork.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Uuid.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QObject>

#include <set>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

enum class PresetSection { apps, dockItems, pelloray };
enum class DockItemFilter { all, folders, files, urls };

std::string sectionTitle(PresetSection section);
std::string sectionDescription(PresetSection section);
std::string filterTitle(DockItemFilter filter);

class EditPresetModel : public QObject {
    Q_OBJECT
public:
    static constexpr double kSaveDelaySeconds = 0.5;
    static constexpr double kLabelDelaySeconds = 0.3;
    static constexpr double kInitialLoadSeconds = 0.1;
    static constexpr double kToastSeconds = 2.0;
    static constexpr double kSettingsPostDelaySeconds = 0.2;

    // Hooks the editor calls around its own work; tests record them.
    struct Hooks {
        // The per-application action and note clean-up after the list changed; throwing fails the save.
        std::function<void(DockPreset&, const std::vector<std::string>&, platform::ManagedObjectContext&)> cleanup;
        // The editor's dismiss action (the banner's Enable calls it first).
        std::function<void()> dismiss;
        // Removes a custom spacer's bundle; the error's text, none on success.
        std::function<std::optional<std::string>(const std::string&)> deleteCustomSpace;
    };

    static constexpr double kListDeleteDelaySeconds = 0.35;
    static constexpr double kMoveSaveDelaySeconds = 0.1;
    static constexpr double kReorderSaveDelaySeconds = 0.3;
    static constexpr double kSettingsRefreshDelaySeconds = 0.1;

    // The wizard's sheet: a new spacer, or the one being edited.
    struct CustomSpaceSheetContext {
        platform::Uuid id;
        std::optional<std::string> editingCustomSpaceURL;
        // The edited row's position: a list may hold one entry twice (spacers are numbered per kind).
        std::optional<std::size_t> editingPosition = std::nullopt;
    };

    EditPresetModel(std::shared_ptr<DockPreset> preset, platform::ManagedObjectContext& context,
                    MainWindowServices services, QObject* parent = nullptr);
    EditPresetModel(std::shared_ptr<DockPreset> preset, platform::ManagedObjectContext& context,
                    MainWindowServices services, Hooks hooks, QObject* parent = nullptr);
    // Writes a change that is still waiting for its save.
    ~EditPresetModel() override;

    const std::shared_ptr<DockPreset>& preset() const { return preset_; }

    // ---- Working copy ----
    const std::vector<std::string>& appURLs() const { return appURLs_; }
    const std::vector<std::string>& originalAppURLs() const { return originalAppURLs_; }
    const std::vector<std::shared_ptr<DockFolderStack>>& dockItems() const { return dockItems_; }
    const std::string& presetName() const { return presetName_; }
    bool hasUnsavedChanges() const { return hasUnsavedChanges_; }
    bool isInitialLoad() const { return isInitialLoad_; }
    void loadPresetData();
    void saveAppURLs();
    // False when the store refused the save (its toast is shown).
    bool saveChanges();
    // Runs the pending save now (the editor is replaced or closed, or the application quits).
    void flushPendingSave();
    // Takes in what another writer stored into the preset since the working copy was loaded or
    // saved: with nothing pending the working copy is loaded again; with an edit pending, the
    // application list is merged (their list with our additions and removals) and the user is
    // told. Runs once per turn after the store announced a change of the preset or its items.
    void syncWithStore();
    // A three-way merge of application lists: `theirs` with the entries `ours` added to `base`
    // (each after the entry it follows in `ours`, else at the end) and without those it removed.
    static std::vector<std::string> mergeAppLists(const std::vector<std::string>& base,
                                                  const std::vector<std::string>& ours,
                                                  const std::vector<std::string>& theirs);
    // The entry as stored: existing absolute paths and file URLs become the standardised file
    // URL; spacer entries and everything else stay as written.
    static std::string normalizedEntry(const std::string& entry);

    // ---- Name ----
    bool isRenaming() const { return isRenaming_; }
    void startRename();
    void commitRename(const std::string& text);
    void cancelRename();
    std::string displayName() const { return presetName_.empty() ? "Untitled Preset" : presetName_; }

    // ---- Sections ----
    PresetSection selectedSection() const { return selectedSection_; }
    void setSelectedSection(PresetSection section);
    std::vector<PresetSection> visibleSections() const;
    std::string sectionLabel(PresetSection section) const;
    std::string filterLabel(DockItemFilter filter) const;
    int dockItemCount(DockItemFilter filter) const;
    void updatePickerLabels();
    void scheduleLabelUpdate();

    // ---- Banner ----
    bool showPellorayPromotion() const { return showPellorayPromotion_; }
    bool shouldShowPellorayPromotion() const;
    void openPellorayGuide();
    void openPelloraySettings();
    void dismissPellorayPromotion();
    // The banner and the sections again after a Pelloray setting changed.
    void followPelloraySettings();

    // ---- Adding ----
    void addSpacer();
    void addSmallSpacer();
    // The file URL text of a path: escaped, "/" at the end for an existing folder.
    static std::string entryString(const platform::Url& url);
    void addApp(const platform::Url& url, std::optional<std::size_t> position = std::nullopt);
    void addFolder(const platform::Url& url, std::optional<std::size_t> position = std::nullopt);
    void addFile(const platform::Url& url, std::optional<std::size_t> position = std::nullopt);
    // Drops: only file URLs are taken; anything else is ignored.
    void handleAppDrop(std::size_t position, const std::vector<std::string>& urls);
    void handleDockItemsDrop(std::optional<std::size_t> position, const std::vector<std::string>& urls);
    static std::string appName(const std::string& entry);

    // ---- Apps section ----
    int appListRefreshToken() const { return appListRefreshToken_; }
    // Makes every app row load again (after the action settings sheet closed).
    void reloadAppRows();
    bool isDeletingURL() const { return isDeletingURL_; }
    // The list's delete: the rows go 0.35 s later with one save.
    void deleteURL(const std::set<std::size_t>& offsets);
    void moveURLs(const std::set<std::size_t>& sources, std::size_t destination);
    // A row's delete button: a custom spacer asks first. A row names its own position: a list may
    // hold one entry twice, and the row's own one goes (see rowIndex).
    void removeApp(const std::string& entry, std::optional<std::size_t> position = std::nullopt);
    bool showingCustomSpaceDeleteConfirm() const { return showingCustomSpaceDeleteConfirm_; }
    const std::optional<std::string>& pendingCustomSpaceDeleteURL() const { return pendingCustomSpaceDeleteURL_; }
    void removeCustomSpaceFromPresetOnly();
    void deleteCustomSpaceAppFileToo();
    void cancelCustomSpaceDelete();
    void openActionSettings(const std::string& entry);
    void editCustomSpace(const std::string& entry, std::optional<std::size_t> position = std::nullopt);
    // The index of a row's entry: its position while that still holds the entry, else the equal
    // entry nearest to it (the first one without a position); none when the entry is gone.
    static std::optional<std::size_t> rowIndex(const std::vector<std::string>& list, const std::string& entry,
                                               std::optional<std::size_t> position,
                                               const std::set<std::size_t>& taken = {});
    // The add bar's Custom Spacer: the wizard for a new spacer.
    void addCustomSpacer();
    const MainWindowServices& services() const { return services_; }
    void handleCustomSpaceResult(const platform::Url& bundle, const CustomSpaceSheetContext& context);

    // ---- Dock items section ----
    DockItemFilter dockItemFilter() const { return dockItemFilter_; }
    void setDockItemFilter(DockItemFilter filter);
    std::vector<std::shared_ptr<DockFolderStack>> shownDockItems() const;
    static std::vector<std::shared_ptr<DockFolderStack>> shownDockItems(
        const std::vector<std::shared_ptr<DockFolderStack>>& items, DockItemFilter filter);
    bool isDeletingDockItem() const { return isDeletingDockItem_; }
    void removeDockItem(std::shared_ptr<DockFolderStack> item);
    // The list's delete (filter All only); positions in the shown list.
    void deleteDockItem(const std::set<std::size_t>& positions);
    // Shown positions to positions in `full`.
    static std::pair<std::set<std::size_t>, std::size_t> translatePositions(
        const std::vector<std::shared_ptr<DockFolderStack>>& shown,
        const std::vector<std::shared_ptr<DockFolderStack>>& full, const std::set<std::size_t>& sources,
        std::size_t destination);
    // A drag reorder: moves, renumbers and saves once 0.3 s after the last move.
    void reorderDockItems(const std::set<std::size_t>& sources, std::size_t destination);
    const std::shared_ptr<DockFolderStack>& draggingDockItem() const { return draggingDockItem_; }
    void startDockItemDrag(const std::shared_ptr<DockFolderStack>& item) { draggingDockItem_ = item; }
    // The drag enters a row's drop area (`target`), or the area after the last row (none).
    void dockItemDropEntered(const std::shared_ptr<DockFolderStack>& target);
    void performDockItemDrop() { draggingDockItem_.reset(); }
    // Files dropped between rows.
    void insertDockItems(std::size_t index, const std::vector<std::string>& urls);

    // ---- Dock item settings and URL bookmark ----
    struct ItemSettings {
        std::string displayAs = "folder";
        std::string showAs = "grid";
        std::string sortOrder = "name";
    };
    static const std::vector<std::string>& displayAsOptions();
    static const std::vector<std::string>& showAsOptions();
    static const std::vector<std::string>& sortOrderOptions();
    // Each word's first letter upper case.
    static std::string capitalized(const std::string& value);
    const std::shared_ptr<DockFolderStack>& selectedFolderStack() const { return selectedFolderStack_; }
    ItemSettings& itemSettings() { return itemSettings_; }
    void openDockItemSettings(const std::shared_ptr<DockFolderStack>& item);
    void cancelDockItemSettings();
    // False when the store refused the save: the sheet stays open.
    bool saveDockItemSettings(const std::shared_ptr<DockFolderStack>& item);
    std::string newURLString, newURLLabel;
    // Stores the link as typed; refuses an empty field, a link that holds a blank or a control
    // character, a javascript: or data: link and one the URL parser rejects, each with its toast.
    // True when the dialog closes.
    bool addURLBookmark();
    void cancelURLBookmark();

    // ---- Replacing from the Dock ----
    // Waits for an apply under way and reads the Dock under the Dock-write lock
    // (ApplyWait::readDockToStore), then replaces the preset's contents with the Dock's.
    void updateFromCurrentDock();

    // ---- Toast ----
    struct Toast {
        bool showing = false;
        std::string message;
        bool isSuccess = true;
    };
    const Toast& toast() const { return toast_; }
    // A failure stays for its full time (or until dismissed): a success shown meanwhile waits
    // until it has gone. Each toast hides on its own timer only.
    void showToastMessage(const std::string& message, bool isSuccess);
    void dismissToast();

Q_SIGNALS:
    void appsChanged();
    void dockItemsChanged();
    void nameChanged();
    void labelsChanged();
    void sectionChanged();
    void bannerChanged();
    void toastChanged();
    void appRowsReload();
    void customSpaceDeleteRequested();
    void actionSettingsRequested(const std::string& appURL, const std::string& appName);
    void customSpaceWizardRequested(const EditPresetModel::CustomSpaceSheetContext& context);
    void dockItemSettingsRequested();
    void dockItemSettingsClosed();
    // The item's fields changed in place (settings saved).
    void dockItemsRefreshed();

private:
    void print(const std::string& line) const { if (services_.console) services_.console(line); }
    void setAppURLs(std::vector<std::string> list);
    void loadAppURLs();
    bool addDockItem(const platform::Url& url, std::optional<std::size_t> position, bool folder);
    bool removeRowEntry(const std::string& entry, std::optional<std::size_t> position);
    void removeFromStore(DockFolderStack& item);
    void moveDockItemsInFull(const std::set<std::size_t>& sources, std::size_t destination);
    void saveDockItemReorder();
    void storeDidChange(const platform::ContextChanges& changes);
    void hideToast(int generation);
    // The replacement itself, with the Dock as read under the Dock-write lock.
    void replaceFromCurrentDock(const Expected<CurrentDockSnapshot, DockReadError>& snapshot);

    std::shared_ptr<DockPreset> preset_;
    platform::ManagedObjectContext& context_;
    MainWindowServices services_;
    Hooks hooks_;
    std::vector<std::string> appURLs_, originalAppURLs_;
    std::vector<std::shared_ptr<DockFolderStack>> dockItems_;
    std::string presetName_;
    // The name as last loaded or saved: tells our rename from another writer's.
    std::string baseName_;
    bool syncPending_ = false;
    platform::ObserverToken storeObserver_;
    int toastGeneration_ = 0;
    std::optional<Toast> waitingToast_;
    bool hasUnsavedChanges_ = false;
    bool isInitialLoad_ = true;
    bool isRenaming_ = false;
    PresetSection selectedSection_ = PresetSection::apps;
    std::map<PresetSection, std::string> sectionPickerLabels_;
    std::map<DockItemFilter, std::string> filterPickerLabels_;
    platform::DelayedWork labelUpdateTimer_;
    bool showPellorayPromotion_ = false;
    Toast toast_;
    int appListRefreshToken_ = 0;
    bool isDeletingURL_ = false;
    bool showingCustomSpaceDeleteConfirm_ = false;
    std::optional<std::string> pendingCustomSpaceDeleteURL_;
    std::optional<std::size_t> pendingCustomSpaceDeletePosition_;
    DockItemFilter dockItemFilter_ = DockItemFilter::all;
    bool isDeletingDockItem_ = false;
    std::shared_ptr<DockFolderStack> draggingDockItem_;
    platform::DelayedWork dockItemReorderWork_;
    std::shared_ptr<DockFolderStack> selectedFolderStack_;
    ItemSettings itemSettings_;
    // Owns the pending wait of updateFromCurrentDock: a new update or the model's end drops it.
    std::shared_ptr<int> captureWait_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Sections of other modules (Pelloray's) save the preset themselves; the counts follow.
    platform::ObserverToken presetSaved_;
    // The Pelloray settings: connecting Pelloray while the editor is open takes the banner away.
    std::vector<platform::ObserverToken> pellorayObservers_;
};

} // namespace tarnwick
