// The switch confirmation as a Qt message box.
#include "app/hotkeys/views/PresetSwitchConfirmation.h"

#include "app/ui/PlainText.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace tarnwick {

bool runPresetSwitchConfirmation(const HotkeyPresetSwitchConfirmationContent& content)
{
    QMessageBox alert;
    alert.setIcon(QMessageBox::Information);
    alert.setWindowTitle(QString::fromUtf8(content.messageText));
    alert.setText(QString::fromUtf8(content.messageText));
    alert.setInformativeText(QString::fromUtf8(content.informativeText));
    // Both texts name presets.
    ui::makeTextsPlain(&alert);
    QPushButton* confirm = alert.addButton(QString::fromUtf8(content.confirmButtonTitle), QMessageBox::AcceptRole);
    QPushButton* cancel = alert.addButton(QString::fromUtf8(content.cancelButtonTitle), QMessageBox::RejectRole);
    confirm->setAccessibleName(confirm->text());
    cancel->setAccessibleName(cancel->text());
    alert.setDefaultButton(confirm);
    alert.setEscapeButton(cancel);
    alert.setWindowFlag(Qt::WindowStaysOnTopHint);
    // Brought to the front over other applications' windows, as the hotkey came from anywhere.
    alert.show();
    alert.raise();
    alert.activateWindow();
    alert.exec();
    return alert.clickedButton() == confirm;
}

} // namespace tarnwick
