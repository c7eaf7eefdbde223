#pragma once
// The two check-for-updates views: the application menu's "Check for Updates…" command and the
// Updates settings page's button, each disabled while no check may start.
#include "app/updater/TarnwickUpdaterController.h"

#include <QAction>
#include <QWidget>

class QPushButton;

namespace tarnwick {

class CheckForUpdatesView final : public QAction {
public:
    CheckForUpdatesView(std::shared_ptr<update::Updater> updater, QObject* parent = nullptr);

private:
    CheckForUpdatesViewModel checkForUpdatesViewModel_;
    platform::ObserverToken token_;
};

class CheckForUpdatesButton final : public QWidget {
public:
    CheckForUpdatesButton(std::shared_ptr<update::Updater> updater, QWidget* parent = nullptr);
    QPushButton* button() const { return button_; }

private:
    CheckForUpdatesViewModel checkForUpdatesViewModel_;
    platform::ObserverToken token_;
    QPushButton* button_ = nullptr;
};

} // namespace tarnwick
