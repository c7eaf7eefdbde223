#pragma once
// One preset of the import preview: its selection, name, counts and warnings, and, opened, its
// applications and Dock items with their status and the ways to fix what is missing. A row
// shows one item of the wizard's model and sends every change to the model; the wizard builds
// rows anew when the model changes.
#include <QWidget>
#include <functional>

#include "app/exchange/ImportWizardModel.h"

namespace tarnwick {

class ImportPresetRow : public QWidget {
public:
    struct Callbacks {
        std::function<void(bool)> setExpanded;
        std::function<void(const ImportAppItem&)> onCreateSafariWebApp;
        // The name field is being edited: the wizard keeps the row while the model changes.
        std::function<void(bool)> setEditing;
    };

    ImportPresetRow(const ImportPresetItem& item, ImportWizardModel& model, bool isExpanded, Callbacks callbacks,
                    QWidget* parent = nullptr);

    // "%lld of %lld apps • %lld of %lld items"
    static QString countsText(const ImportPresetItem& item);
    // "3 missing", "1 Safari Web App need setup" / "2 Safari Web Apps need setup"; empty when none.
    static QString missingText(const ImportPresetItem& item);
    static QString setupText(const ImportPresetItem& item);

private:
    QWidget* appRow(const ImportPresetItem& item, const ImportAppItem& app);
    QWidget* stackRow(const ImportPresetItem& item, const ImportFolderStackItem& stack);

    ImportWizardModel* model_;
    Callbacks callbacks_;
};

} // namespace tarnwick
