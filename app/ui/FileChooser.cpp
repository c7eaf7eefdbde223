#include "app/ui/FileChooser.h"

#include <QFileDialog>
#include <QSettings>
#include <QStringList>
#include <optional>

#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Text.h"
#include "platform/paths/Paths.h"

namespace tarnwick {

namespace {

// The folder the last panel was answered in, for the whole run, as the system's panels do.
std::optional<std::filesystem::path>& lastChosenFolder()
{
    static platform::NoDestructor<std::optional<std::filesystem::path>> folder;
    return *folder;
}

} // namespace

std::filesystem::path QtFileChooser::startFolder()
{
    std::error_code ec;
    if (const auto& last = lastChosenFolder(); last && std::filesystem::is_directory(*last, ec))
        return *last;
    const auto home = platform::paths::home();
    if (std::filesystem::is_directory(home / "Documents", ec))
        return home / "Documents";
    return home;
}

QFileDialog* makeFilePanel(QWidget* parent, const QString& title)
{
    // The panel keeps its state in Qt's own settings file and, closing, waits in the open of that
    // file's lock when another program left a FIFO there: Qt's settings live in the private
    // runtime folder instead of the user's folders.
    static const bool settingsMoved = [] {
        try {
            const auto folder = QString::fromStdString((platform::paths::privateTempDir() / "qt-settings").string());
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
            QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }();
    (void)settingsMoved;
    auto* dialog = new QFileDialog(parent, title);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    // Never the process's working folder, which means nothing to the user.
    dialog->setDirectory(QString::fromStdString(QtFileChooser::startFolder().string()));
    return dialog;
}

void rememberChosenFile(const std::filesystem::path& file)
{
    if (file.has_parent_path())
        lastChosenFolder() = file.parent_path();
}

void QtFileChooser::choose(QWidget* parent, const Request& request, std::function<void(const Answer&)> answer)
{
    auto* dialog = makeFilePanel(parent, QString::fromStdString(request.title));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    QStringList filters;
    for (const auto& f : request.nameFilters)
        filters << QString::fromStdString(f);
    dialog->setNameFilters(filters);
    if (request.mode == Mode::save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setDefaultSuffix("json");
        // A file name, never a path: the panel would take "Home/Work.json" for a file in a folder
        // "Home" that is not there.
        dialog->selectFile(QString::fromStdString(platform::fileNameFromName(request.proposedName, "", "Untitled")));
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
        std::vector<std::filesystem::path> files;
        if (result == QDialog::Accepted)
            for (const auto& f : dialog->selectedFiles())
                files.emplace_back(f.toStdString());
        if (!files.empty())
            rememberChosenFile(files.front());
        answer(files);
    });
    dialog->open();
}

} // namespace tarnwick
