#pragma once
// The preset editor's Pelloray section: which of Pelloray's docks the preset shows, and whether
// applying it leaves the macOS Dock alone. It shows a prompt to connect, an empty list with a
// refresh, or one row per dock between the Pelloray-only switch and the Select All / Deselect All
// footer. The selection is the working copy of the preset's stored configuration and is saved on
// every change. Main thread only.
#include "app/ui/SettingsCategory.h"
#include "core/model/DockPreset.h"
#include "core/pelloray/TarnwickIntegration.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/objectstore/ManagedObject.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QFrame>
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace tarnwick {

class AppSettings;
class PellorayRow;

namespace settings {
class ToggleSwitch;
}

class PellorayIntegrationView final : public QWidget {
    Q_OBJECT
public:
    enum class State { notConnected, noDocks, dockList };
    static constexpr int kPreviewLimit = 10;

    struct Services {
        // None: TarnwickIntegration::shared().
        std::shared_ptr<TarnwickIntegration> integration;
        // None: AppSettings::shared().
        AppSettings* settings = nullptr;
        // The editor's failure toast.
        std::function<void(const std::string&)> showFailure;
        // A line on standard output; none: std::cout.
        std::function<void(const std::string&)> console;
    };

    PellorayIntegrationView(std::shared_ptr<DockPreset> preset, Services services, QWidget* parent = nullptr);
    ~PellorayIntegrationView() override;

    // First match: both bridge settings off; connected with docks; anything else.
    static State chooseState(bool integrateWithPelloray, bool pellorayWyrloEnabled,
                             TarnwickIntegration::ConnectionStatus status, std::size_t dockCount);
    State state() const { return state_; }

    const std::set<std::string>& selectedDocks() const { return selectedDocks_; }
    void loadSelection();
    void saveSelection();
    // False when the store refused it (the context is rolled back and the selection reloaded).
    bool saveConfiguration(const PellorayConfiguration& configuration);
    void toggleDock(const std::string& id);
    void selectAll();
    void deselectAll();
    void refreshDocks();
    void setPellorayOnlyMode(bool on);
    void openSettings(settings::SettingsCategory category);

    // Widgets, for tests and the accessibility tree.
    std::vector<PellorayRow*> rows() const;
    QLabel* countLabel() const { return count_; }
    settings::ToggleSwitch* onlyModeSwitch() const { return onlyMode_; }
    QPushButton* button(const QString& accessibleName) const;
    QWidget* onlyModeInfo() const { return info_; }
    bool showingOnlyModeInfo() const { return showingOnlyModeInfo_; }
    void setShowingOnlyModeInfo(bool showing);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TarnwickIntegration& integration() const { return *services_.integration; }
    AppSettings& appSettings() const;
    std::vector<std::string> currentIds() const;
    void setSelectedDocks(std::set<std::string> selection);
    std::set<std::string> storedSelection() const;
    void scheduleRender();
    void render();
    void renderRows();
    void print(const std::string& line) const;
    QWidget* makeNotConnected();
    QWidget* makeNoDocks();
    QWidget* makeDockList();

    std::shared_ptr<DockPreset> preset_;
    Services services_;
    std::set<std::string> selectedDocks_;
    bool appeared_ = false;
    bool showingOnlyModeInfo_ = false;
    bool renderPending_ = false;
    State state_ = State::notConnected;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    QStackedWidget* pages_ = nullptr;
    QWidget* listBody_ = nullptr;
    QVBoxLayout* listColumn_ = nullptr;
    std::vector<PellorayInfo> shownDocks_;
    QLabel* count_ = nullptr;
    settings::ToggleSwitch* onlyMode_ = nullptr;
    QPushButton* infoButton_ = nullptr;
    QFrame* info_ = nullptr;

    platform::ObserverToken docksObserver_;
    platform::ObserverToken statusObserver_;
    std::vector<platform::ObserverToken> settingsObservers_;
    platform::ObjectObservation presetObservation_;
};

// Makes the section the editor shows for its Pelloray page (registered at start-up).
void registerPellorayEditorSection();

} // namespace tarnwick
