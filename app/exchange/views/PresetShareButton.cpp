/*
 * Carries a press of the button through to a closing toast: the host's application list is read on
 * the main thread, its metadata is extracted on the thread pool, and the main queue then opens the
 * sheet. The loading state covers the extraction and sheet_ covers the sheet's life, so a second
 * press meanwhile does nothing. A reply that arrives after the button is gone is dropped.
 */
#include "app/exchange/views/PresetShareButton.h"

#include "app/exchange/SafariWebAppService.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ThreadPool.h"

namespace tarnwick {

PresetShareButton::PresetShareButton(Host host, QWidget* parent) : ShareButtonView(parent), host_(std::move(host))
{
    connect(this, &QAbstractButton::clicked, this, [this] { prepareShare(); });
    // The lambda holds its own share of the flag, because the member alive_ is already destroyed
    // when QObject emits destroyed.
    connect(this, &QObject::destroyed, this, [alive = alive_] { *alive = false; });
}

TarnwickAPIClient& PresetShareButton::apiClient() const
{
    return sheetServices_.apiClient ? *sheetServices_.apiClient : TarnwickAPIClient::shared();
}

void PresetShareButton::prepareShare()
{
    if (isLoading() || sheet_)
        return;
    setLoading(true);
    // Reading a web app's start address runs the property-list tool: off the main thread.
    std::weak_ptr<bool> alive = alive_;
    QPointer<PresetShareButton> self(this);
    // appURLs() runs here, before the post, so the worker never calls into the editor.
    platform::ThreadPool::shared().post([alive, self, entries = host_.appURLs()] {
        auto metadata = SafariWebAppService().extractMetadata(entries);
        platform::MainQueue::shared().post([alive, self, metadata = std::move(metadata)]() mutable {
            if (auto flag = alive.lock(); !flag || !*flag || !self)
                return;
            self->setLoading(false);
            self->presentSheet(std::move(metadata));
        });
    });
}

void PresetShareButton::presentSheet(ShareOptionsView::Metadata metadata)
{
    auto preset = host_.preset();
    if (!preset)
        return;
    auto* sheet = new ShareOptionsView(std::move(preset), std::move(metadata), sheetServices_, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::finished, this, [this] { handleShareSheetDismiss(); });
    // A QPointer goes null when the closed sheet deletes itself, which lets the next press past
    // the guard in prepareShare().
    sheet_ = sheet;
    sheet->open();
}

void PresetShareButton::handleShareSheetDismiss()
{
    auto& client = apiClient();
    if (const auto& result = client.uploadResult(); result && result->success) {
        host_.showToast("Preset uploaded to Quenlo!", true);
        client.clearUploadResult();
    } else if (const auto& error = client.uploadError()) {
        host_.showToast(*error, false);
        client.clearUploadError();
    }
}

} // namespace tarnwick
