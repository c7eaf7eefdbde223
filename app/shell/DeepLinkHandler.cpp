/*
 * Sends each opened URL by its scheme to one of two routing services or to a link action, and
 * collects the refusals of link actions for a shared alert. A preset switch passes through a
 * spacing check, the choice of identifier, a lookup and the decoding of the app list before it is
 * applied in the background. Work posted to the main queue holds only a weak pointer to alive_, so
 * it does nothing once the handler is gone. The alert state in alerts_ is guarded by alertsMutex_,
 * which is released before the queue or the presenter is called.
 */
#include "app/shell/DeepLinkHandler.h"

#include "app/dock/DockManager.h"
#include "app/presets/DockPresetManager.h"
#include "app/shell/MenuBarManager.h"
#include "core/model/DockFolderStack.h"
#include "core/model/DockPreset.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Text.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace tarnwick {

using platform::Url;

namespace {

const char* const kMissingIdentifier = "Missing preset identifier. Use ?id=<uuid> or ?name=<preset-name>";

// The first item of that name (later ones never count).
const platform::QueryItem* firstItem(const std::vector<platform::QueryItem>& items, const std::string& name)
{
    // The result points into `items`, so callers keep the vector in a local variable for as long
    // as they use the item.
    auto it = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.name == name; });
    return it == items.end() ? nullptr : &*it;
}

} // namespace

DeepLinkHandler::DeepLinkHandler(Dependencies dependencies)
    : deps_(std::move(dependencies)), alive_(std::make_shared<DeepLinkHandler*>(this))
{
    // Absent routings are replaced here, so the two route methods can dereference them without a
    // check.
    if (!deps_.provider)
        deps_.provider = std::make_shared<WyrloIntegrationRouting>();
    if (!deps_.consumer)
        deps_.consumer = std::make_shared<PellorayWyrloRouting>();
}

platform::MainQueue& DeepLinkHandler::mainQueue() const
{
    return deps_.mainQueue ? *deps_.mainQueue : platform::MainQueue::shared();
}

MenuBarManager& DeepLinkHandler::menuBar() const
{
    return deps_.menuBar ? *deps_.menuBar : MenuBarManager::shared();
}

void DeepLinkHandler::handleOpenedURLs(const std::vector<std::string>& urls)
{
    for (const auto& text : urls) {
        auto url = Url::parse(text);
        // Text that does not parse gets an empty scheme and ends in the last branch, so `*url`
        // below is reached only with a parsed URL.
        const std::string scheme = url ? url->scheme() : std::string();
        if (scheme == "wyrlo-spike-provider")
            routeProviderURL(text);
        else if (scheme == "wyrlo-spike-consumer")
            routeConsumerURL(text);
        else if (scheme == "tarnwick")
            handleDeepLink(*url);
        else
            logger_.notice("Ignoring non-Tarnwick URL: {}", text);
    }
}

void DeepLinkHandler::routeProviderURL(const std::string& url)
{
    auto& provider = *deps_.provider;
    auto message = deps_.authenticate ? deps_.authenticate(url) : std::nullopt;
    // An authenticated message goes straight to the host when the provider is ready and waits in
    // the queue when it is not. Once the queue holds kMaxQueuedMessages, further messages are
    // dropped, so the oldest ones are kept.
    if (message && !provider.stopping()) {
        if (provider.ready()) {
            if (auto* host = provider.connectionHost())
                host->handleIntegrationURL(*message);
        } else if (provider.queuedAuthenticatedMessages().size() < WyrloIntegrationRouting::kMaxQueuedMessages) {
            provider.queuedAuthenticatedMessages().push_back(*message);
        }
    }
    provider.handleURL(url);
}

void DeepLinkHandler::routeConsumerURL(const std::string& url)
{
    auto& consumer = *deps_.consumer;
    // Nothing is queued on this side: the message is handed over at once, and the stopping state
    // is consulted only for the resolver's callback.
    if (auto message = deps_.authenticate ? deps_.authenticate(url) : std::nullopt)
        consumer.handleAuthenticatedMessage(*message);
    if (!consumer.stopping())
        if (auto* resolver = consumer.resolver())
            resolver->handleEndpointCallback(url);
}

void DeepLinkHandler::handleDeepLink(const Url& url)
{
    logger_.notice("Processing Tarnwick deep link: {}", url.string());
    // The host is optional; a link without one equals none of the names and is refused as
    // "unknown".
    const auto host = url.host();
    if (host == "import") {
        handleImportDeepLink(url);
    } else if (host == "switch") {
        handleSwitchDeepLink(url);
    } else if (host == "open") {
        handleOpenDeepLink();
    } else {
        logger_.notice("Unknown Tarnwick action: {}", host.value_or("nil"));
        showErrorAlert("Unknown action: " + host.value_or("unknown"));
    }
}

void DeepLinkHandler::handleOpenDeepLink()
{
    logger_.notice("Opening Tarnwick app via deep link");
    std::weak_ptr<DeepLinkHandler*> weak = alive_;
    mainQueue().post([weak] {
        if (auto self = weak.lock())
            (*self)->menuBar().showApp();
    });
}

void DeepLinkHandler::handleImportDeepLink(const Url& url)
{
    std::optional<std::string> address;
    const auto items = url.queryItems();
    // The target must parse as a URL itself, and its re-serialised text is what the wizard gets. A
    // missing query, item or value leaves `address` empty and leads to the same refusal.
    if (const auto* item = firstItem(items, "url"); url.query() && item && item->value)
        if (auto target = Url::parse(*item->value))
            address = target->string();
    if (!address) {
        logger_.notice("Invalid deep link format: {}", url.string());
        showErrorAlert("Invalid import link format");
        return;
    }
    logger_.notice("Extracted download URL: {}", *address);
    std::weak_ptr<DeepLinkHandler*> weak = alive_;
    mainQueue().post([weak, address = *address] {
        if (auto self = weak.lock())
            (*self)->menuBar().showImportWizard(address);
    });
}

void DeepLinkHandler::handleSwitchDeepLink(const Url& url)
{
    auto elapsed = [this] {
        return deps_.secondsSinceLastApply ? deps_.secondsSinceLastApply() : DockManager::secondsSinceLastApply();
    };
    if (elapsed() < kSwitchSpacingSeconds) {
        // The clock is read a second time here and may have passed the limit since the test, so
        // the difference is held at zero or above. With 1.5 seconds elapsed the message says 2.5;
        // at exactly 4.0 the link is let through.
        const double remaining = std::max(0.0, kSwitchSpacingSeconds - elapsed());
        char number[32];
        std::snprintf(number, sizeof number, "%.1f", remaining);
        showErrorAlert(std::string("Please wait ") + number + " seconds before switching presets");
        return;
    }
    if (!url.query()) {
        showErrorAlert("Invalid switch link format");
        return;
    }
    const auto items = url.queryItems();
    // A query that yields no items gets the hint about identifiers, whereas a link with no query
    // at all was refused above as badly formed.
    if (items.empty()) {
        showErrorAlert(kMissingIdentifier);
        return;
    }
    // The id goes first, but one that is not a valid UUID falls through to the name:
    // "?id=bad&name=Work" switches to Work. Once an id parses, the name is not tried, even if no
    // preset has that id.
    if (const auto* id = firstItem(items, "id"); id && id->value)
        if (auto uuid = platform::Uuid::parse(*id->value)) {
            switchPresetByID(*uuid);
            return;
        }
    // A value that cannot be decoded counts as no name and ends in the hint below.
    if (const auto* name = firstItem(items, "name"); name && name->value)
        if (auto decoded = platform::percentDecode(*name->value)) {
            switchPresetByName(*decoded);
            return;
        }
    showErrorAlert(kMissingIdentifier);
}

void DeepLinkHandler::switchPresetByID(const platform::Uuid& id)
{
    // The context is asked for on each switch, because a link can arrive before start-up has set
    // it.
    platform::ManagedObjectContext* context = deps_.viewContext ? deps_.viewContext() : nullptr;
    if (!context) {
        showErrorAlert("Application not ready");
        return;
    }
    platform::FetchRequest request = DockPreset::fetchRequest();
    request.predicate = platform::Predicate::equal("id", id);
    request.fetchLimit = 1;
    auto found = context->fetch<DockPreset>(request);
    // A failed fetch is kept apart from an empty result, so the user is not told that a preset is
    // absent when the store could not be read.
    if (!found) {
        logger_.error("Failed to fetch preset: {}", found.error().description());
        showErrorAlert("Failed to find preset");
        return;
    }
    // A preset without a name is treated as not found, since the apply below needs the name for
    // its messages.
    if (found->empty() || !found->front()->name()) {
        showErrorAlert("Preset not found");
        return;
    }
    applyPresetFromDeepLink(found->front(), *found->front()->name());
}

void DeepLinkHandler::switchPresetByName(const std::string& name)
{
    auto preset = deps_.fetchPresetByName ? deps_.fetchPresetByName(name)
                                          : DockPresetManager::shared().fetchPresetByName(name);
    if (preset && preset->name()) {
        applyPresetFromDeepLink(preset, *preset->name());
        return;
    }
    showErrorAlert("Preset '" + name + "' not found");
}

void DeepLinkHandler::applyPresetFromDeepLink(const std::shared_ptr<DockPreset>& preset, const std::string& name)
{
    std::vector<std::string> apps;
    auto text = preset->apps();
    // With exceptions turned off, bad JSON gives a discarded value instead of a throw. Neither
    // that nor the null used for absent text is an array, so both end in the decode refusal.
    auto json = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    bool decoded = json.is_array();
    for (const auto& entry : decoded ? json : nlohmann::json::array()) {
        // One entry that is not a string refuses the whole preset, so a partial list is never
        // applied: ["A", 3] fails, while [] is accepted as an empty list.
        if (!entry.is_string()) {
            decoded = false;
            break;
        }
        apps.push_back(entry.get<std::string>());
    }
    if (!decoded) {
        showErrorAlert("Failed to decode preset data");
        return;
    }
    auto stacks = preset->folderStacksArray();
    logger_.notice("Applying preset from deep link: {}", name);
    // The preset found, not its name: a link by name applies the first preset of that name, and
    // the apply records that one even when another shares the name.
    const auto id = preset->id();
    if (deps_.applyInBackground) {
        deps_.applyInBackground(apps, stacks, name, id);
        return;
    }
    // Looked up before posting, so the background task does not touch this handler; the menu bar
    // manager has to outlive the task.
    MenuBarManager* menuBar = &this->menuBar();
    platform::ThreadPool::shared().post([menuBar, apps = std::move(apps), stacks = std::move(stacks), name, id] {
        menuBar->applyPresetInBackground(apps, stacks, name, id);
    });
}

namespace {

// A refusal as one line of plain text: control characters written out (a tab or line break in a
// link never moves the rest elsewhere), and cut at a character boundary when too long.
std::string deepLinkAlertLine(const std::string& text)
{
    // Escaping comes before the length test because it can lengthen the text, and the limit is
    // meant for what is shown.
    std::string line = platform::escapedControlCharacters(text, false);
    if (line.size() <= DeepLinkHandler::kMaxLineBytes)
        return line;
    std::size_t cut = DeepLinkHandler::kMaxLineBytes;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to the byte
    // that starts one. If a three-byte character fills bytes 299 to 301, the cut goes from 300 to
    // 299 and the whole character is left out. The ellipsis is added on top of the limit.
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
        --cut;
    line.resize(cut);
    return line + "\u2026";
}

std::string deepLinkAlertMore(std::size_t n)
{
    return "\u2026and " + std::to_string(n) + " more";
}

} // namespace

DeepLinkAlert DeepLinkAlert::gathering(const std::vector<std::string>& refusals, std::size_t dropped)
{
    DeepLinkAlert alert;
    if (refusals.size() == 1 && dropped == 0) {
        alert.informativeText = deepLinkAlertLine(refusals.front());
        return alert;
    }
    // With 30 refusals and none dropped, the text shows 25 lines and "and 5 more", and the details
    // list all 30. With 500 kept and 20 dropped, the text ends in "and 495 more", and the details
    // hold 500 lines and "and 20 more".
    const std::size_t total = refusals.size() + dropped;
    const std::size_t shown = std::min(refusals.size(), DeepLinkHandler::kMaxShownLines);
    for (std::size_t i = 0; i < shown; ++i)
        alert.informativeText += (i ? "\n" : "") + deepLinkAlertLine(refusals[i]);
    if (total > shown) {
        alert.informativeText += "\n" + deepLinkAlertMore(total - shown);
        for (std::size_t i = 0; i < refusals.size(); ++i)
            alert.detailedText += (i ? "\n" : "") + deepLinkAlertLine(refusals[i]);
        if (dropped > 0)
            alert.detailedText += "\n" + deepLinkAlertMore(dropped);
    }
    return alert;
}

void DeepLinkHandler::showErrorAlert(const std::string& informativeText)
{
    {
        std::lock_guard lock(alertsMutex_);
        if (alerts_.refusals.size() < kMaxGatheredLines)
            alerts_.refusals.push_back(informativeText);
        else
            ++alerts_.dropped;
        // At most one presentation is pending. While an alert is open nothing is posted, because
        // alertClosed schedules the next one for whatever has gathered by then.
        if (alerts_.open || alerts_.scheduled)
            return;
        alerts_.scheduled = true;
    }
    scheduleAlert();
}

void DeepLinkHandler::scheduleAlert()
{
    // Posted, so every refusal of the request being handled joins this alert.
    std::weak_ptr<DeepLinkHandler*> weak = alive_;
    mainQueue().post([weak] {
        if (auto self = weak.lock())
            (*self)->presentGatheredAlert();
    });
}

void DeepLinkHandler::presentGatheredAlert()
{
    DeepLinkAlert alert;
    {
        std::lock_guard lock(alertsMutex_);
        // Cleared before the early return, as a flag left set would keep later refusals from ever
        // posting a presentation.
        alerts_.scheduled = false;
        if (alerts_.open || alerts_.refusals.empty())
            return;
        // The text is built and the list emptied under one lock, so a refusal lands either in this
        // alert or in the next, never in both or neither.
        alert = DeepLinkAlert::gathering(alerts_.refusals, alerts_.dropped);
        alerts_.refusals.clear();
        alerts_.dropped = 0;
        // Set before the presenter is called, so a refusal that arrives meanwhile waits for
        // alertClosed.
        alerts_.open = true;
    }
    if (!deps_.presentAlert) {
        // Without a presenter the alert counts as closed at once; otherwise `open` would stay set
        // and block the following ones. alertClosed locks the same non-recursive mutex, so it must
        // be called outside the block above.
        alertClosed();
        return;
    }
    std::weak_ptr<DeepLinkHandler*> weak = alive_;
    // The presenter has to call this callback, since nothing else resets `open` for a shown alert.
    deps_.presentAlert(alert, [weak] {
        if (auto self = weak.lock())
            (*self)->alertClosed();
    });
}

void DeepLinkHandler::alertClosed()
{
    {
        std::lock_guard lock(alertsMutex_);
        alerts_.open = false;
        // Refusals gathered while the alert was open get their own presentation now; with none
        // waiting, the next showErrorAlert posts it.
        if (alerts_.refusals.empty() || alerts_.scheduled)
            return;
        alerts_.scheduled = true;
    }
    scheduleAlert();
}

bool DeepLinkHandler::continueUserActivity(const UserActivity& activity)
{
    logger_.notice("Received user activity: {}", activity.activityType);
    if (deps_.handleIntentUserActivity)
        deps_.handleIntentUserActivity(activity);
    // The answer stays true when no intent handler is set.
    return true;
}

} // namespace tarnwick
