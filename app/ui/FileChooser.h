#pragma once
// The open and save panels behind one small interface, so views can be driven by a script in
// tests. The Qt chooser shows a non-native QFileDialog, window-modal over its parent, starting in
// the folder of the last file chosen in this run, else in ~/Documents (else the home folder).
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/Expected.h"

class QFileDialog;
class QString;
class QWidget;

namespace tarnwick {

class FileChooser {
public:
    enum class Mode { open, save };
    struct Request {
        Mode mode = Mode::open;
        std::string title;
        // Qt name filters, e.g. "JSON (*.json)".
        std::vector<std::string> nameFilters{"JSON (*.json)"};
        std::string proposedName; // save only: a file name, made safe again by the panel
    };
    // The chosen files (none when the user cancelled), or the failure's description.
    using Answer = Expected<std::vector<std::filesystem::path>, std::string>;

    virtual ~FileChooser() = default;
    // Answers later, on the main thread.
    virtual void choose(QWidget* parent, const Request& request, std::function<void(const Answer&)> answer) = 0;
};

class QtFileChooser final : public FileChooser {
public:
    void choose(QWidget* parent, const Request& request, std::function<void(const Answer&)> answer) override;
    // Where the next panel opens.
    static std::filesystem::path startFolder();
};

// Every file panel of the application (these and the settings pages'): a non-native QFileDialog
// titled `title` over `parent`, opening in QtFileChooser::startFolder().
QFileDialog* makeFilePanel(QWidget* parent, const QString& title);
// The folder of a file chosen in a panel becomes where the next one opens.
void rememberChosenFile(const std::filesystem::path& file);

} // namespace tarnwick
