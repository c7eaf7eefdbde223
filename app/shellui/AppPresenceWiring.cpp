#include "app/shellui/AppPresenceWiring.h"

#include "app/shell/AppModeController.h"
#include "app/shell/DeepLinkHandler.h"
#include "app/shell/DockPresence.h"
#include "app/shell/MenuBarManager.h"
#include "app/shell/StartupPresetCoordinator.h"
#include "app/pelloray/PellorayWyrloService.h"
#include "app/provider/WyrloIntegrationService.h"
#include "app/system/intents/IntentActivity.h"
#include "app/ui/PlainText.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Console.h"
#include "platform/loginitem/UrlSchemes.h"
#include "platform/workspace/Bundle.h"
#include "platform/workspace/Workspace.h"
#include "wyrlo/trust/AuthenticatedAppRouting.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>

#include <future>

namespace tarnwick {

void installAppPresenceServices(ShellServices& services)
{
    services.presence = std::make_shared<DockPresence>();
    DeepLinkHandler::Dependencies links;
    links.viewContext = [] { return MenuBarManager::shared().viewContext(); };
    links.presentAlert = presentDeepLinkError;
    links.handleIntentUserActivity = [](const UserActivity& activity) { handleIntentUserActivity(activity); };
    // Provider-scheme messages go to the preset provider (verified ones to its connection host).
    links.provider = WyrloIntegrationService::shared();
    // Consumer-scheme messages go to the Pelloray consumer (offers, replies, endpoint answers).
    links.consumer = PellorayWyrloService::shared();
    // Only a URL message with a verifiable sender is authenticated; URLs from the command line or
    // forwarded by a second instance have none.
    links.authenticate = [](const std::string& url) -> std::optional<AuthenticatedAppMessage> {
        auto message = wyrlo::AuthenticatedAppMessage::fromCurrentAppleEvent(url);
        if (!message)
            return std::nullopt;
        return AuthenticatedAppMessage{message->url, message->sender.processIdentifier,
                                       message->sender.identity.bundleID,
                                       std::make_shared<const wyrlo::AuthenticatedAppMessage>(*message)};
    };
    services.deepLinks = std::make_shared<DeepLinkHandler>(std::move(links));
    // The coordinator lives for the whole run.
    services.startupPreset = std::shared_ptr<StartupPresetControl>(&StartupPresetCoordinator::shared(),
                                                                   [](StartupPresetControl*) {});
}

std::shared_ptr<AppPresenceControl> makeAppModeControl(const ShellServices& services, MenuBarManager& menuBar)
{
    AppModeController::Dependencies deps;
    deps.menuBar = &menuBar;
    deps.presence = services.presence;
    deps.loginItem = std::make_shared<platform::AutostartLoginItem>();
    deps.applicationWithIdentifier = [](const std::string& identifier) -> std::optional<std::filesystem::path> {
        if (auto url = platform::Workspace::shared().urlForApplication(identifier))
            return url->filePath();
        return std::nullopt;
    };
    deps.registerURL = [](const std::filesystem::path& bundle) { return platform::launchServicesRegisterURL(bundle); };
    deps.mainBundleIdentifier = [] { return platform::Bundle::main().bundleIdentifier(); };
    return std::make_shared<AppModeController>(std::move(deps));
}

void registerApplicationUrlSchemes()
{
    if (auto registered = platform::registerUrlSchemes(platform::mainBundleUrlSchemes()); !registered)
        platform::console("Could not register the URL schemes: " + registered.error());
}

QMessageBox* makeDeepLinkErrorBox(const DeepLinkAlert& alert)
{
    auto* box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(DeepLinkHandler::kAlertTitle);
    box->setText(DeepLinkHandler::kAlertTitle);
    box->setInformativeText(QString::fromStdString(alert.informativeText));
    if (!alert.detailedText.empty())
        box->setDetailedText(QString::fromStdString(alert.detailedText));
    box->setStandardButtons(QMessageBox::Ok);
    box->setAccessibleName(DeepLinkHandler::kAlertTitle);
    // The text comes from a link: never markup, never a link to follow. It is written out
    // already (marks, controls, typed backslashes), so it is not written out a second time.
    box->setTextFormat(Qt::PlainText);
    for (auto* label : box->findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Read out as shown: a label's own accessible text drops every "&".
        if (!label->text().isEmpty())
            label->setAccessibleName(label->text());
    }
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

void presentDeepLinkError(const DeepLinkAlert& alert, std::function<void()> closed)
{
    // Shown without a loop of its own: a link that arrives while it is open never opens a
    // second loop inside this one.
    QMessageBox* box = makeDeepLinkErrorBox(alert);
    QObject::connect(box, &QDialog::finished, box, [closed = std::move(closed)] {
        if (closed)
            closed();
    });
    box->show();
    box->raise();
    box->activateWindow();
}

std::optional<std::string> dockMenuFromMainQueue(const std::shared_ptr<DockMenuController>& controller,
                                                 std::chrono::milliseconds limit)
{
    auto promise = std::make_shared<std::promise<std::string>>();
    auto answer = promise->get_future();
    std::weak_ptr<DockMenuController> weak = controller;
    platform::MainQueue::shared().post([weak, promise] {
        if (auto menu = weak.lock())
            promise->set_value(menu->menuJSON());
    });
    if (answer.wait_for(limit) != std::future_status::ready)
        return std::nullopt;
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::nullopt; // the controller was gone
    }
}

} // namespace tarnwick
