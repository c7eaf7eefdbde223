#pragma once
// The preset editor's share flow around its Share button: a press gathers the web-app metadata
// of the editor's current application list off the main thread (the button shows its loading
// state and cannot be pressed meanwhile), then opens the share sheet over the editor with the
// preset and that metadata. When the sheet closes, the editor shows a toast for an upload the
// sheet made: "Preset uploaded to Quenlo!", or the upload's error text; then the upload client
// forgets it, so a later closing shows nothing.
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/exchange/views/ShareButtonView.h"
#include "app/exchange/views/ShareOptionsView.h"

namespace tarnwick {

class DockPreset;

class PresetShareButton : public ShareButtonView {
public:
    // What the button asks of the editor that hosts it, each time it is pressed.
    struct Host {
        std::function<std::shared_ptr<DockPreset>()> preset;
        std::function<std::vector<std::string>()> appURLs;
        std::function<void(const std::string& message, bool isSuccess)> showToast;
    };

    explicit PresetShareButton(Host host, QWidget* parent = nullptr);

    // The sheet's reach outside itself (tests); default: the application's own.
    void setSheetServices(ShareOptionsView::Services services) { sheetServices_ = std::move(services); }
    // The open share sheet, if any.
    ShareOptionsView* sheet() const { return sheet_; }

    void prepareShare();

private:
    void presentSheet(ShareOptionsView::Metadata metadata);
    void handleShareSheetDismiss();
    TarnwickAPIClient& apiClient() const;

    Host host_;
    ShareOptionsView::Services sheetServices_;
    QPointer<ShareOptionsView> sheet_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tarnwick
