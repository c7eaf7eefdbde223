#pragma once
// The "Create New Preset" sheet over ContentModel's create state: the name, the "Set from
// current Dock" option with its notice line, "Create Preset" and "Cancel".
#include "app/mainwindow/ContentModel.h"
#include "app/ui/NameField.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tarnwick {

class CreatePresetSheet : public QDialog {
    Q_OBJECT
public:
    CreatePresetSheet(ContentModel& model, QWidget* parent = nullptr);
    ui::NameField* nameField() const { return name_; }
    QCheckBox* fromDockOption() const { return fromDock_; }
    QPushButton* createButton() const { return create_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* notice() const { return notice_; }
    // Shows the model's state.
    void refresh();

protected:
    // Return (or Enter) creates from whichever control has the focus, as the default button would.
    void keyPressEvent(QKeyEvent* event) override;

private:
    ContentModel& model_;
    ui::NameField* name_;
    QCheckBox* fromDock_;
    QLabel* notice_;
    QPushButton* create_;
    QPushButton* cancel_;
};

} // namespace tarnwick
