/*
 * Ties a menu action and a settings button to the readiness of one updater. Each reads
 * canCheckForUpdates() from its own view model when built, reads it again at every kChanged
 * notice, and passes a trigger or click straight to the updater.
 */
#include "app/updater/views/CheckForUpdatesViews.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>

namespace tarnwick {

CheckForUpdatesView::CheckForUpdatesView(std::shared_ptr<update::Updater> updater, QObject* parent)
    : QAction("Check for Updates…", parent), checkForUpdatesViewModel_(updater)
{
    // The observer below reports changes, so the starting state has to be read here.
    setEnabled(checkForUpdatesViewModel_.canCheckForUpdates());
    token_ = checkForUpdatesViewModel_.changes().addObserver(CheckForUpdatesViewModel::kChanged, [this](const auto&) {
        setEnabled(checkForUpdatesViewModel_.canCheckForUpdates());
    });
    // The lambda holds its own share of the updater; when that pointer is null, a trigger does
    // nothing.
    connect(this, &QAction::triggered, this, [updater] {
        if (updater)
            updater->checkForUpdates();
    });
}

CheckForUpdatesButton::CheckForUpdatesButton(std::shared_ptr<update::Updater> updater, QWidget* parent)
    : QWidget(parent), checkForUpdatesViewModel_(updater)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // The two-arrow circle of "arrow.triangle.2.circlepath".
    button_ = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), "Check for Updates", this);
    button_->setAccessibleName("Check for Updates");
    button_->setMinimumWidth(140);
    row->addWidget(button_, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, so the button stays at the start of the row.
    row->addStretch(1);
    button_->setEnabled(checkForUpdatesViewModel_.canCheckForUpdates());
    token_ = checkForUpdatesViewModel_.changes().addObserver(CheckForUpdatesViewModel::kChanged, [this](const auto&) {
        button_->setEnabled(checkForUpdatesViewModel_.canCheckForUpdates());
    });
    connect(button_, &QPushButton::clicked, this, [updater] {
        if (updater)
            updater->checkForUpdates();
    });
}

} // namespace tarnwick
