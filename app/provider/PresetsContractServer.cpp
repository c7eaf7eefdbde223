#include "app/provider/PresetsContractServer.h"

#include "app/dock/DockManager.h"
#include "app/presets/DockPresetManager.h"
#include "app/presets/PresetAppList.h"
#include "core/model/DockFolderStack.h"
#include "core/model/DockItemDescriptor.h"
#include "core/model/DockPreset.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "wyrlo/transport/JsonWriter.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/transport/WyrloMessage.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace tarnwick {

using platform::Uuid;
using wyrlo::JSONValue;
using wyrlo::WyrloError;

namespace {

using AppCounts = std::unordered_map<std::string, std::int64_t>;
constexpr std::size_t kAppCountCacheSize = 512;

// The number of entries of an app list (0 when absent or unreadable).
std::int64_t appCount(AppCounts& counts, const std::optional<std::string>& apps)
{
    if (!apps)
        return 0;
    // Lists rarely change between snapshots: each text is decoded once.
    if (auto it = counts.find(*apps); it != counts.end())
        return it->second;
    const auto count = static_cast<std::int64_t>(decodePresetAppList(*apps).apps.size());
    if (counts.size() >= kAppCountCacheSize)
        counts.clear();
    counts.emplace(*apps, count);
    return count;
}

// The first presets in the store's order as the contract lists them (those without an id left out).
std::vector<wyrlo::TarnwickPreset> listed(std::vector<std::shared_ptr<DockPreset>> presets, AppCounts& counts)
{
    if (presets.size() > PresetsContractServer::kMaxSnapshotPresets)
        presets.resize(PresetsContractServer::kMaxSnapshotPresets);
    std::vector<wyrlo::TarnwickPreset> listed;
    listed.reserve(presets.size());
    for (const auto& preset : presets) {
        const auto id = preset->id();
        if (!id)
            continue;
        listed.emplace_back(*id, preset->name().value_or("Untitled preset"), static_cast<std::int64_t>(preset->order()),
                            appCount(counts, preset->apps()), preset->pellorayOnlyMode());
    }
    return listed;
}

// Cuts presets from the end of `snapshot` until it fits one message with `reserve` bytes to
// spare; whether any was cut.
bool cutToFit(wyrlo::TarnwickPresetsSnapshot& snapshot, std::size_t reserve)
{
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
        return false;
    while (total > limit && !snapshot.presets.empty()) {
        const auto size = wyrlo::jsontext::write(snapshot.presets.back().toJson()).size() + 1;
        total -= std::min(total, size);
        snapshot.presets.pop_back();
    }
    const auto frameSize = [&] {
        wyrlo::WyrloMessage message(wyrlo::WyrloMessage::Kind::response, snapshot.sessionID,
                                    wyrlo::TarnwickPresetsAPI::observe, JSONValue::encoding(snapshot));
        return message.text().size() + reserve;
    };
    while (!snapshot.presets.empty() && frameSize() > limit)
        snapshot.presets.pop_back();
    return true;
}

} // namespace

// The event's side: everything its queue touches after a request is its own or the request's,
// so that work outlives the server safely.
struct PresetsContractServer::Publication : std::enable_shared_from_this<Publication> {
    struct Request {
        // The first presets, listed, on the queue.
        std::function<std::vector<wyrlo::TarnwickPreset>(AppCounts&)> list;
        Uuid sessionID;
        std::optional<Uuid> lastAppliedID;
        bool applyInProgress = false;
        // Takes the event to the main thread.
        std::function<void(std::int64_t revision, JSONValue payload)> send;
    };

    platform::SerialQueue queue{"com.ovrin.Tarnwick.wyrlo-presets"};
    platform::Logger logger{"com.ovrin.tarnwick", "Wyrlo"};
    std::atomic<bool> cutLogged{false};

    std::mutex mutex;
    // Asked and not yet taken: a later request replaces it, so a burst comes to one reading.
    std::optional<Request> pending;
    bool stopped = false;

    // The queue's own.
    AppCounts counts;
    std::int64_t revision = 0;
    // The snapshot last sent, its revision left out.
    std::optional<std::string> sent;

    void request(Request request)
    {
        std::lock_guard lock(mutex);
        if (stopped)
            return;
        const bool queued = pending.has_value();
        pending = std::move(request);
        if (!queued)
            queue.post([self = shared_from_this()] { self->run(); });
    }

    // No request runs after it returns.
    void stop()
    {
        {
            std::lock_guard lock(mutex);
            stopped = true;
            pending.reset();
        }
        queue.runSync([] {});
    }

    void logCut(std::size_t kept)
    {
        if (!cutLogged.exchange(true))
            logger.error("Wyrlo presets snapshot cut to {} presets to fit one message", static_cast<long>(kept));
    }

    void run()
    {
        Request request;
        {
            std::lock_guard lock(mutex);
            if (!pending)
                return;
            request = std::move(*pending);
            pending.reset();
        }
        try {
            wyrlo::TarnwickPresetsSnapshot snapshot(request.sessionID, revision + 1, request.lastAppliedID,
                                                    request.applyInProgress, request.list(counts));
            if (cutToFit(snapshot, 0))
                logCut(snapshot.presets.size());
            snapshot.revision = 0;
            auto content = wyrlo::jsontext::write(snapshot.toJson());
            if (content == sent)
                return;
            snapshot.revision = revision + 1;
            auto payload = JSONValue::encoding(snapshot);
            sent = std::move(content);
            ++revision;
            request.send(revision, std::move(payload));
        } catch (const std::exception& e) {
            logger.error("Wyrlo snapshot could not be encoded: {}", platform::Public(std::string(e.what())));
        }
    }
};

std::shared_ptr<PresetsContractServer> PresetsContractServer::create(Dependencies dependencies)
{
    return std::shared_ptr<PresetsContractServer>(new PresetsContractServer(std::move(dependencies)));
}

PresetsContractServer::PresetsContractServer(Dependencies dependencies)
    : deps_(std::move(dependencies)), publication_(std::make_shared<Publication>())
{
}

PresetsContractServer::~PresetsContractServer()
{
    publishTimer_.cancel();
    publishWork_.cancel();
    publication_->stop();
}

void PresetsContractServer::stop()
{
    stopped_ = true;
    publishTimer_.cancel();
    publishWork_.cancel();
    ++publishToken_;
    observers_.clear();
    publication_->stop();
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

wyrlo::TarnwickPresetsSnapshot PresetsContractServer::snapshotFitting(std::size_t reserve)
{
    // The limit is the store query's: a read costs what it returns, however many presets there are.
    wyrlo::TarnwickPresetsSnapshot snapshot(sessionID_, revision_, deps_.lastAppliedID(), applyInProgress_,
                                            listed(deps_.fetchFirstPresets(kMaxSnapshotPresets), appCounts_));
    // Every answer and event travels in one frame: presets are cut from the end until it fits.
    if (cutToFit(snapshot, reserve))
        publication_->logCut(snapshot.presets.size());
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

void PresetsContractServer::waitForPublication()
{
    publication_->queue.runSync([] {});
}

void PresetsContractServer::publishNow()
{
    if (!provider_ || stopped_)
        return;
    Publication::Request request;
    request.sessionID = sessionID_;
    request.lastAppliedID = deps_.lastAppliedID();
    request.applyInProgress = applyInProgress_;
    if (auto* context = deps_.presetContext ? deps_.presetContext() : nullptr) {
        // The store outlives the server, which waits for its queue when it stops or goes.
        std::shared_ptr<platform::PersistentStoreCoordinator> store(std::shared_ptr<void>(),
                                                                    &context->persistentStoreCoordinator());
        request.list = [store](AppCounts& counts) {
            platform::ManagedObjectContext own(store);
            // The store's order, as DockPresetManager::fetchFirstPresets reads it.
            platform::FetchRequest request = DockPreset::fetchRequest();
            request.sortDescriptors = {{"order", true}, {"createdAt", false}};
            request.fetchLimit = kMaxSnapshotPresets;
            auto found = own.fetch<DockPreset>(request);
            if (!found)
                throw std::runtime_error("the presets could not be read: " + found.error().description());
            return listed(std::move(*found), counts);
        };
    } else {
        // No store to read on another thread: the main thread's objects are listed here.
        request.list = [presets = listed(deps_.fetchFirstPresets(kMaxSnapshotPresets), appCounts_)](AppCounts&) {
            return presets;
        };
    }
    std::weak_ptr<PresetsContractServer> weak = weak_from_this();
    auto* queue = deps_.mainQueue;
    request.send = [weak, queue](std::int64_t revision, JSONValue payload) {
        queue->post([weak, revision, payload = std::move(payload)]() mutable {
            if (auto self = weak.lock(); self && !self->stopped_)
                self->published(revision, std::move(payload));
        });
    };
    publication_->request(std::move(request));
}

void PresetsContractServer::published(std::int64_t revision, JSONValue payload)
{
    revision_ = revision;
    deps_.changed();
    if (!provider_)
        return;
    // Not cancelled by the next change: what it sends is what the next reading compares with.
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
