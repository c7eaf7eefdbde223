#pragma once
// The Updates page: the installed version and build from the main bundle's Info.plist, and the
// software-update controller's "Check for Updates" button (disabled when there is no updater).
#include "platform/plist/PlistValue.h"

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;

namespace tarnwick {
namespace update {
class Updater;
}

namespace settings {

// "Version <v> (Build <b>)" when both values are text, else "Unknown".
std::string versionLine(const platform::PlistDictionary* info);

class UpdatesSettingsDetailView final : public QWidget {
public:
    // The main bundle's information and UpdaterControllerStorage's updater.
    explicit UpdatesSettingsDetailView(QWidget* parent = nullptr);
    UpdatesSettingsDetailView(const platform::PlistDictionary* info, std::shared_ptr<update::Updater> updater,
                              QWidget* parent = nullptr);

    QLabel* versionLabel() const { return version_; }
    QPushButton* checkButton() const { return check_; }

private:
    QLabel* version_ = nullptr;
    QPushButton* check_ = nullptr;
};

} // namespace settings
} // namespace tarnwick
