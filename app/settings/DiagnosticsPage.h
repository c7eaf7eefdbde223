#pragma once
// The Diagnostics page: saves Tarnwick's recent log messages as a text file for support (the log
// export) and shows where the last export went or why it failed. Its model lives as long as the
// page; an export that has begun runs to its end even when the page goes away.
#include "app/ui/SettingsPageRegistry.h"
#include "platform/foundation/Expected.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace tarnwick::settings {

class DiagnosticsExportModel : public std::enable_shared_from_this<DiagnosticsExportModel> {
public:
    struct Phase {
        enum class Kind { idle, saved, failed };
        Kind kind = Kind::idle;
        std::filesystem::path url; // saved
        std::string message;       // failed
        bool operator==(const Phase&) const = default;
    };
    // The saved file, none when cancelled, or the error's description.
    using Outcome = Expected<std::optional<std::filesystem::path>, std::string>;
    // Runs the export on the main thread and calls back there once.
    using Action = std::function<void(std::function<void(Outcome)>)>;

    explicit DiagnosticsExportModel(Action exportLogsAction);
    // The action the page uses: the log export with the Diagnostics request.
    static Action logExportAction(QWidget* parent);

    const Phase& logsPhase() const { return phase_; }
    bool isExportingLogs() const { return exporting_; }
    // Called after every change, on the main thread.
    std::function<void()> changed;

    // Starts one export; ignored while one runs.
    void exportLogs();

private:
    void announce();
    Action action_;
    Phase phase_;
    bool exporting_ = false;
};

// The text shown after "Export failed: ".
std::string exportFailureMessage(const std::string& description);

// Shows a file selected in a file viewer: the Finder bundle ("com.apple.finder") opened with the
// file's URL, else the desktop's file manager (org.freedesktop.FileManager1.ShowItems).
void revealInFileViewer(const std::filesystem::path& file);

class DiagnosticsPage final : public QWidget {
public:
    explicit DiagnosticsPage(const SettingsPageContext& context, QWidget* parent = nullptr);
    // A page over a given model (tests).
    DiagnosticsPage(std::shared_ptr<DiagnosticsExportModel> model, QWidget* parent = nullptr);

    DiagnosticsExportModel& model() const { return *model_; }
    QPushButton* exportButton() const { return export_; }
    QWidget* busyRow() const { return busy_; }
    QWidget* savedRow() const { return saved_; }
    QLabel* savedLabel() const { return savedText_; }
    QPushButton* showInFinderButton() const { return showInFinder_; }
    QLabel* failedLabel() const { return failed_; }
    QWidget* failedRow() const { return failedRow_; }

private:
    void build();
    void refresh();

    std::shared_ptr<DiagnosticsExportModel> model_;
    QPushButton* export_ = nullptr;
    QWidget* busy_ = nullptr;
    QWidget* saved_ = nullptr;
    QLabel* savedText_ = nullptr;
    QPushButton* showInFinder_ = nullptr;
    QLabel* failed_ = nullptr;
    QWidget* failedRow_ = nullptr;
};

} // namespace tarnwick::settings
