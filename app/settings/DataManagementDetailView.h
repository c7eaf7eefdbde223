#pragma once
// The Backup & Restore page: "Export Backup" and "Import Backup", each opening a fresh wizard
// as a sheet (a window-modal dialog on the settings window). The page reads and writes nothing.
#include "app/ui/SettingsPageRegistry.h"

#include <QPointer>
#include <QWidget>

class QPushButton;

namespace tarnwick::settings {

class DataManagementDetailView final : public QWidget {
public:
    explicit DataManagementDetailView(const SettingsPageContext& context, QWidget* parent = nullptr);

    QPushButton* exportButton() const { return export_; }
    QPushButton* importButton() const { return import_; }
    // The sheet while it is shown.
    QWidget* exportSheet() const { return exportSheet_.data(); }
    QWidget* importSheet() const { return importSheet_.data(); }

private:
    void showSheet(SettingsEmbed wizard, QPointer<QWidget>& slot);

    SettingsPageContext context_;
    QPushButton* export_ = nullptr;
    QPushButton* import_ = nullptr;
    QPointer<QWidget> exportSheet_;
    QPointer<QWidget> importSheet_;
};

} // namespace tarnwick::settings
