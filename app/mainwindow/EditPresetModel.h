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
#include "platform/objectstore/ManagedObjectContext.h"

#include <QObject>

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
    void saveChanges();
    // Runs the pending save now (the editor is replaced or closed).
    void flushPendingSave();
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

    // ---- Toast ----
    struct Toast {
        bool showing = false;
        std::string message;
        bool isSuccess = true;
    };
    const Toast& toast() const { return toast_; }
    void showToastMessage(const std::string& message, bool isSuccess);

Q_SIGNALS:
    void appsChanged();
    void dockItemsChanged();
    void nameChanged();
    void labelsChanged();
    void sectionChanged();
    void bannerChanged();
    void toastChanged();

private:
    void print(const std::string& line) const { if (services_.console) services_.console(line); }
    void setAppURLs(std::vector<std::string> list);
    void loadAppURLs();
    bool addDockItem(const platform::Url& url, std::optional<std::size_t> position, bool folder);

    std::shared_ptr<DockPreset> preset_;
    platform::ManagedObjectContext& context_;
    MainWindowServices services_;
    Hooks hooks_;
    std::vector<std::string> appURLs_, originalAppURLs_;
    std::vector<std::shared_ptr<DockFolderStack>> dockItems_;
    std::string presetName_;
    bool hasUnsavedChanges_ = false;
    bool isInitialLoad_ = true;
    bool isRenaming_ = false;
    PresetSection selectedSection_ = PresetSection::apps;
    std::map<PresetSection, std::string> sectionPickerLabels_;
    std::map<DockItemFilter, std::string> filterPickerLabels_;
    platform::DelayedWork labelUpdateTimer_;
    bool showPellorayPromotion_ = false;
    Toast toast_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tarnwick
