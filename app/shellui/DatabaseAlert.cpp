/*
 * Builds the database alert, blocks in a nested event loop until it is dismissed, and turns the
 * button clicked into the choice the caller acts on.
 */
#include "app/shellui/DatabaseAlert.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace tarnwick {

AppStoreMaintenance::AlertChoice showDatabaseAlertBox()
{
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(AppStoreMaintenance::kAlertMessage);
    box.setText(AppStoreMaintenance::kAlertMessage);
    box.setInformativeText(AppStoreMaintenance::kAlertInformativeText);
    box.setAccessibleName(AppStoreMaintenance::kAlertMessage);
    QPushButton* ok = box.addButton("OK", QMessageBox::AcceptRole);
    QPushButton* restart = box.addButton("Restart App", QMessageBox::ActionRole);
    ok->setAccessibleName("OK");
    restart->setAccessibleName("Restart App");
    box.setDefaultButton(ok);
    box.activateWindow();
    box.raise();
    box.exec();
    // Whatever ends the box other than a click on "Restart App", a null clickedButton() included,
    // counts as OK, so a restart needs an explicit choice.
    return box.clickedButton() == restart ? AppStoreMaintenance::AlertChoice::restartApp
                                          : AppStoreMaintenance::AlertChoice::ok;
}

} // namespace tarnwick
