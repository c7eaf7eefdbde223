#pragma once
// The file panels of the settings pages: the application picker of the Always Keep Open list
// and the save panel of the log export. The shared chooser shows the application's file panels
// (makeFilePanel: ~/Documents first, then the folder used last); tests install a scripted one.
#include <QString>

#include <filesystem>
#include <string>

class QWidget;

namespace tarnwick::settings {

struct ChooserOutcome {
    enum class Kind { chosen, cancelled, failed };
    Kind kind = Kind::cancelled;
    std::filesystem::path path; // chosen
    std::string error;          // failed: the error's description
};

class SettingsFileChooser {
public:
    virtual ~SettingsFileChooser() = default;
    // One application bundle (a folder named "*.app" holding Contents/Info.plist), starting in
    // /Applications; the path has no trailing "/".
    virtual ChooserOutcome chooseApplication(QWidget* parent) = 0;
    // Where to save a text file, proposing `fileName`; plain text and ".log" files.
    virtual ChooserOutcome chooseSaveLocation(QWidget* parent, const QString& fileName) = 0;

    // The chooser in use: the one installed, else Qt's dialogs.
    static SettingsFileChooser& shared();
    // nullptr puts Qt's dialogs back.
    static void install(SettingsFileChooser* chooser);
};

// Whether `path` is an application bundle as the picker accepts it.
bool isApplicationBundle(const std::filesystem::path& path);

} // namespace tarnwick::settings
