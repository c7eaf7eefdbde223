#include "app/provider/PresetsContractServer.h"

#include "app/dock/DockManager.h"
#include "app/presets/DockPresetManager.h"
#include "app/presets/PresetAppList.h"
#include "core/model/DockFolderStack.h"
#include "core/model/DockItemDescriptor.h"
#include "core/model/DockPreset.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "wyrlo/transport/JsonWriter.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/transport/WyrloMessage.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

using platform::Uuid;
using wyrlo::JSONValue;
using wyrlo::WyrloError;

std::shared_ptr<PresetsContractServer> PresetsContractServer::create(Dependencies dependencies)
{
    return std::shared_ptr<PresetsContractServer>(new PresetsContractServer(std::move(dependencies)));
}

PresetsContractServer::PresetsContractServer(Dependencies dependencies) : deps_(std::move(dependencies)) {}

PresetsContractServer::~PresetsContractServer()
{
    publishTimer_.cancel();
    publishWork_.cancel();
}

void PresetsContractServer::stop()
{
    stopped_ = true;
    publishTimer_.cancel();
    publishWork_.cancel();
    ++publishToken_;
    observers_.clear();
}

JSONValue PresetsContractServer::handleRequest(const JSONValue& payload, const std::string& action)
{
    ++callCount_;
    deps_.changed();
    if (action == wyrlo::TarnwickPresetsAPI::read || action == wyrlo::TarnwickPresetsAPI::observe) {
        if (!payload.isNull())
            throw WyrloError(WyrloError::Case::invalidMessage);
        return JSONValue::encoding(presetsSnapshot());
    }
    if (action == wyrlo::TarnwickPresetsAPI::apply) {
        auto request = payload.decode<wyrlo::ApplyPresetRequest>();
        return JSONValue::encoding(applyPreset(request.id));
    }
    throw WyrloError(WyrloError::Case::unknownAction);
}

std::int64_t PresetsContractServer::appCount(const std::optional<std::string>& apps)
{
    if (!apps)
        return 0;
    // Lists rarely change between snapshots: each text is decoded once.
    if (auto it = appCounts_.find(*apps); it != appCounts_.end())
        return it->second;
    const auto count = static_cast<std::int64_t>(decodePresetAppList(*apps).apps.size());
    if (appCounts_.size() >= kAppCountCacheSize)
        appCounts_.clear();
    appCounts_.emplace(*apps, count);
    return count;
}

wyrlo::TarnwickPresetsSnapshot PresetsContractServer::snapshotFitting(std::size_t reserve)
{
    // The limit is the store query's: a read costs what it returns, however many presets there are.
    auto presets = deps_.fetchFirstPresets(kMaxSnapshotPresets);
    if (presets.size() > kMaxSnapshotPresets)
        presets.resize(kMaxSnapshotPresets);
    std::vector<wyrlo::TarnwickPreset> listed;
    listed.reserve(presets.size());
    for (const auto& preset : presets) {
        const auto id = preset->id();
        if (!id)
            continue;
        listed.emplace_back(*id, preset->name().value_or("Untitled preset"), static_cast<std::int64_t>(preset->order()),
                            appCount(preset->apps()), preset->pellorayOnlyMode());
    }
    wyrlo::TarnwickPresetsSnapshot snapshot(sessionID_, revision_, deps_.lastAppliedID(), applyInProgress_, std::move(listed));

    // Every answer and event travels in one frame: presets are cut from the end until it fits.
    // The message around the payload adds a fixed number of bytes; the payload's text is what the
    // message writer will write.
    static const std::size_t envelope = [] {
        wyrlo::WyrloMessage message(wyrlo::WyrloMessage::Kind::response, Uuid::generate(),
                                    wyrlo::TarnwickPresetsAPI::observe, JSONValue());
        return message.text().size() - 4; // without "null"
    }();
    const auto limit = wyrlo::FrameCodec::maximumPayloadBytes;
    std::size_t total = envelope + reserve + wyrlo::jsontext::write(snapshot.toJson()).size();
    if (total <= limit)
        return snapshot;
    while (total > limit && !snapshot.presets.empty()) {
        const auto size = wyrlo::jsontext::write(snapshot.presets.back().toJson()).size() + 1;
        total -= std::min(total, size);
        snapshot.presets.pop_back();
    }
    const auto frameSize = [&] {
        wyrlo::WyrloMessage message(wyrlo::WyrloMessage::Kind::response, sessionID_, wyrlo::TarnwickPresetsAPI::observe,
                                    JSONValue::encoding(snapshot));
        return message.text().size() + reserve;
    };
    while (!snapshot.presets.empty() && frameSize() > limit)
        snapshot.presets.pop_back();
    if (!snapshotCutLogged_) {
        snapshotCutLogged_ = true;
        logger_.error("Wyrlo presets snapshot cut to {} presets to fit one message",
                      static_cast<long>(snapshot.presets.size()));
    }
    return snapshot;
}

wyrlo::ApplyPresetResult PresetsContractServer::applyPreset(const Uuid& id)
{
    using Outcome = wyrlo::ApplyPresetOutcome;
    auto preset = deps_.fetchPresetByID(id);
    Outcome outcome = Outcome::accepted;
    std::string message;
    if (!preset || !preset->name()) {
        outcome = Outcome::notFound;
        message = "That preset no longer exists in Tarnwick.";
    } else if (applyInProgress_) {
        outcome = Outcome::cooldown;
        message = "Another preset is still being applied.";
    } else if (deps_.secondsSinceLastApply() < kApplySpacingSeconds) {
        const double remaining = std::max(0.0, kApplySpacingSeconds - deps_.secondsSinceLastApply());
        const auto seconds = std::max<long long>(1, static_cast<long long>(std::ceil(remaining)));
        outcome = Outcome::cooldown;
        message = "Wait " + std::to_string(seconds) + " second" + (seconds == 1 ? "" : "s") +
                  " before applying another preset.";
    } else if (auto list = decodePresetAppList(preset->apps());
               !list.readable() && list.state != PresetAppList::State::absent) {
        // Applying it as an empty list would wipe the Dock's applications. An absent list is an
        // empty one, as it always was.
        outcome = Outcome::rejected;
        message = "That preset’s app list could not be read.";
    } else {
        std::vector<DockItemDescriptor> items;
        for (const auto& stack : preset->folderStacksArray())
            items.push_back(DockItemDescriptor::fromStoredItem(*stack));
        const auto name = *preset->name();
        applyInProgress_ = true;
        schedulePublish();
        deps_.changed();
        logger_.notice("Wyrlo apply accepted");
        std::weak_ptr<PresetsContractServer> weak = weak_from_this();
        auto* queue = deps_.mainQueue;
        deps_.runApply(std::move(list.apps), std::move(items), name, id, [weak, queue] {
            queue->post([weak] {
                if (auto self = weak.lock())
                    self->applyFinished();
            });
        });
        message = "Applying " + name + "…";
    }
    const auto reserve = JSONValue::string(message).text().size() + 64;
    return wyrlo::ApplyPresetResult(outcome, message, snapshotFitting(reserve));
}

void PresetsContractServer::applyFinished()
{
    applyInProgress_ = false;
    if (!stopped_)
        schedulePublish();
    deps_.changed();
}

void PresetsContractServer::schedulePublish()
{
    publishTimer_.cancel();
    publishWork_.cancel();
    const auto token = ++publishToken_;
    std::weak_ptr<PresetsContractServer> weak = weak_from_this();
    auto* queue = deps_.mainQueue;
    publishTimer_ = deps_.clock->scheduleAfter(kPublishDelay, [weak, queue, token] {
        queue->post([weak, token] {
            auto self = weak.lock();
            if (self && self->publishToken_ == token)
                self->publishNow();
        });
    });
}

void PresetsContractServer::publishNow()
{
    if (!provider_ || stopped_)
        return;
    ++revision_;
    deps_.changed();
    JSONValue payload;
    try {
        payload = JSONValue::encoding(presetsSnapshot());
    } catch (const std::exception& e) {
        logger_.error("Wyrlo snapshot could not be encoded: {}", platform::Public(std::string(e.what())));
        return;
    }
    publishWork_ = wyrlo::spawnTask(
        wyrlo::keepingAlive(provider_, provider_->publish(wyrlo::TarnwickPresetsAPI::changed, std::move(payload))));
}

void PresetsContractServer::installObservers()
{
    if (!observers_.empty() || stopped_)
        return;
    std::weak_ptr<PresetsContractServer> weak = weak_from_this();
    auto* queue = deps_.mainQueue;
    auto trigger = [weak, queue] {
        queue->post([weak] {
            if (auto self = weak.lock(); self && !self->stopped_)
                self->schedulePublish();
        });
    };
    auto& center = *deps_.notificationCenter;
    observers_.push_back(center.addObserver(std::string(DockPresetManager::kPresetsDidChangeNotification),
                                            [trigger](const platform::Notification&) { trigger(); }));
    observers_.push_back(center.addObserver(DockManager::presetDidApplyNotification,
                                            [trigger](const platform::Notification&) { trigger(); }));
    if (auto* context = deps_.presetContext ? deps_.presetContext() : nullptr)
        observers_.push_back(context->observeDidSave([trigger](const platform::ContextChanges&) { trigger(); }));
}

} // namespace tarnwick
