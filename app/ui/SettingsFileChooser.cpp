/*
 * Runs the modal panels for picking an application and for naming a file to save, and reports each
 * run as a chosen path, a cancellation or an error text. Callers go through shared(), which hands
 * out the installed chooser if there is one and the Qt dialogs otherwise. The application panel
 * passes its pick through isApplicationBundle, so a folder that is no bundle ends as a failure
 * rather than a choice.
 */
#include "app/ui/SettingsFileChooser.h"

#include "app/ui/FileChooser.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/paths/Paths.h"

#include <QApplication>
#include <QFileDialog>

#include <memory>

namespace tarnwick::settings {

namespace {

class DialogChooser final : public SettingsFileChooser {
public:
    ChooserOutcome chooseApplication(QWidget* parent) override
    {
        std::unique_ptr<QFileDialog> panel(makeFilePanel(parent, "Choose an Application"));
        QFileDialog& dialog = *panel;
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // Applications live in one place: the picker opens there rather than where files were.
        dialog.setDirectory(QString::fromStdString(platform::paths::systemPath("/Applications").string()));
        dialog.setLabelText(QFileDialog::Accept, "Open");
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {ChooserOutcome::Kind::cancelled, {}, {}};
        std::string chosen = dialog.selectedFiles().front().toStdString();
        // Strip before the check: "/Applications/Foo.app/" has an empty file name, hence no
        // extension, and would be refused. The size test leaves the root "/" as it is.
        while (chosen.size() > 1 && chosen.back() == '/')
            chosen.pop_back();
        if (!isApplicationBundle(chosen))
            return {ChooserOutcome::Kind::failed, {},
                    "The item \"" + std::filesystem::path(chosen).filename().string() + "\" is not an application."};
        return {ChooserOutcome::Kind::chosen, chosen, {}};
    }

    ChooserOutcome chooseSaveLocation(QWidget* parent, const QString& fileName) override
    {
        // Opens in ~/Documents, then where the last file was chosen, as every other panel does.
        std::unique_ptr<QFileDialog> panel(makeFilePanel(parent, "Save"));
        QFileDialog& dialog = *panel;
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters({"Log files (*.log)", "Plain text (*.txt *.log)"});
        dialog.setDefaultSuffix("log");
        dialog.selectFile(fileName);
        QApplication::setActiveWindow(dialog.window());
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {ChooserOutcome::Kind::cancelled, {}, {}};
        const std::filesystem::path chosen = dialog.selectedFiles().front().toStdString();
        // Reached after a confirmed save, so a cancelled panel leaves the remembered folder alone.
        // The application picker does not call this.
        rememberChosenFile(chosen);
        return {ChooserOutcome::Kind::chosen, chosen, {}};
    }
};

// Not owned: whoever installs a chooser keeps it alive until it is replaced or reset with nullptr.
SettingsFileChooser* installed = nullptr;

} // namespace

SettingsFileChooser& SettingsFileChooser::shared()
{
    static platform::NoDestructor<DialogChooser> dialogs;
    return installed ? *installed : *dialogs;
}

void SettingsFileChooser::install(SettingsFileChooser* chooser)
{
    installed = chooser;
}

bool isApplicationBundle(const std::filesystem::path& path)
{
    // The error_code overloads return false for a missing path instead of throwing. The extension
    // is compared exactly, so "Foo.APP" fails, and a folder named just ".app" has no extension at
    // all.
    std::error_code ec;
    return path.extension() == ".app" && std::filesystem::is_directory(path, ec) &&
           std::filesystem::is_regular_file(path / "Contents/Info.plist", ec);
}

} // namespace tarnwick::settings
