/*
 * Shows Qt's file dialog without blocking and hands the chosen paths to a callback when it
 * finishes.
 */
#include "app/exchange/views/FileChooser.h"

#include <QFileDialog>
#include <QStringList>

namespace tarnwick {

void QtFileChooser::choose(QWidget* parent, const Request& request, std::function<void(const Answer&)> answer)
{
    auto* dialog = new QFileDialog(parent, QString::fromStdString(request.title));
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    QStringList filters;
    for (const auto& f : request.nameFilters)
        filters << QString::fromStdString(f);
    dialog->setNameFilters(filters);
    if (request.mode == Mode::save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        // A name typed without a suffix gets one: "backup" is returned as "backup.json".
        dialog->setDefaultSuffix("json");
        dialog->selectFile(QString::fromStdString(request.proposedName));
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    // finished comes after accepting and after cancelling, so the caller hears back in both cases,
    // with an empty list on cancel. The callback is copied into the handler because choose() has
    // returned by then; the dialog deletes itself after closing.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
        std::vector<std::filesystem::path> files;
        if (result == QDialog::Accepted)
            for (const auto& f : dialog->selectedFiles())
                files.emplace_back(f.toStdString());
        answer(files);
    });
    dialog->open();
}

} // namespace tarnwick
