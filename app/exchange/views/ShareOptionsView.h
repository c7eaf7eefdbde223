#pragma once
// The share sheet of one preset (500 × 550): upload it to Quenlo, or save it as a JSON file. One
// of three views shows at a time (options, success, error); the export section sits under the
// options. The sheet keeps its own state, reports nothing to its host and closes itself
// ("Cancel", "Done"). An upload that is still running when the sheet closes goes on, and its
// late answer never touches the closed sheet.
#include <QDialog>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/exchange/TarnwickAPIClient.h"
#include "app/exchange/TransferRecord.h"
#include "app/ui/FileChooser.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QWidget;

namespace tarnwick {

class DockPreset;

class ShareOptionsView : public QDialog {
public:
    using Metadata = std::map<std::string, SafariWebAppMetadata>;

    // What the sheet reaches outside itself; tests replace them. Defaults: the shared upload
    // client, the Qt save panel, the workspace for addresses, the file manager for files, the
    // clipboard.
    struct Services {
        TarnwickAPIClient* apiClient = nullptr;
        FileChooser* chooser = nullptr; // must outlive the sheet
        std::function<void(const std::string& address)> openAddress;
        std::function<void(const std::filesystem::path& file)> revealFile;
        std::function<void(const std::string& text)> copyText;
    };

    ShareOptionsView(std::shared_ptr<DockPreset> preset, std::optional<Metadata> appMetadata, Services services,
                     QWidget* parent = nullptr);
    ShareOptionsView(std::shared_ptr<DockPreset> preset, std::optional<Metadata> appMetadata, QWidget* parent = nullptr);
    ~ShareOptionsView() override;

    // The sheet's state, as the views show it.
    bool isUploading() const { return isUploading_; }
    bool showingSuccessView() const { return showingSuccessView_; }
    bool showingErrorView() const { return showingErrorView_; }
    bool isExportError() const { return isExportError_; }
    const std::string& errorMessage() const { return errorMessage_; }
    const std::optional<std::string>& successURL() const { return successURL_; }
    const std::string& successMessage() const { return successMessage_; }
    const std::optional<std::filesystem::path>& exportedFile() const { return exportedFile_; }
    bool showCopiedConfirmation() const { return showCopiedConfirmation_; }

    // The controls' actions.
    void startUpload();
    void retryUpload();
    void leaveErrorView();
    void exportToJSONFile();
    void copyLink(const std::string& address);

    void done(int result) override;

private:
    void handleUploadOutcome(const TarnwickAPIClient::Outcome& outcome);
    void handleSaveAnswer(const FileChooser::Answer& answer);
    void handleExportSuccess(const std::filesystem::path& file);
    void handleExportFailure(const std::string& description);
    void refresh();
    void rebuildSuccessView();
    QWidget* buildOptions();
    QWidget* buildExportSection();
    QWidget* buildErrorView();

    std::shared_ptr<DockPreset> preset_;
    std::optional<Metadata> appMetadata_;
    Services services_;
    std::unique_ptr<FileChooser> ownChooser_;

    bool isUploading_ = false;
    bool showingSuccessView_ = false;
    bool showingErrorView_ = false;
    std::string errorMessage_;
    std::optional<std::string> successURL_;
    std::string successMessage_;
    std::optional<std::filesystem::path> exportedFile_;
    bool isExportError_ = false;
    bool showCopiedConfirmation_ = false;
    // Shared with callbacks that may outlive the sheet: false once it is closed or gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    QStackedWidget* stack_ = nullptr;
    QWidget* options_ = nullptr;
    QWidget* successView_ = nullptr;
    QWidget* errorView_ = nullptr;
    QWidget* exportSection_ = nullptr;
    QPushButton* uploadButton_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QLabel* errorTitle_ = nullptr;
    QLabel* errorText_ = nullptr;
    QPushButton* errorAction_ = nullptr;
    QPushButton* copyButton_ = nullptr;
};

} // namespace tarnwick
