// Pelloray: a stand-in for the maker's companion application that shows extra docks. Its
// generation comes from its bundle's identifier:
//
//   "tamblor.pelloRay" (version 4): writes its docks ("available_extra_docks", data) and the time
//   ("docks_last_update") into the app-group suite and posts "com.tamblor.pelloRay.docks_updated";
//   applies every "com.ovrin.Tarnwick.command" it receives and publishes again.
//
//   "com.ovrinstudio.Pelloray" (version 5): writes "snapshot.json" into the mailbox (its pid, one
//   server session per run), rewritten every 5 s and after every change; answers each newly
//   written request with
//   "response.json" ("duplicate" for a repeated requestID; unknown and disabled ids listed) and
//   posts the snapshot and response notifications.
//
// Environment: PELLORAY_DOCKS, a JSON file of docks in the common dock form (else three built-in
// docks, the third disabled); PELLORAY_LOG, a file that gets one JSON line per command or request
// received; PELLORAY_RESPOND=0 leaves requests unanswered. SIGTERM or SIGINT ends it.
//
// A bundle that declares the provider scheme and "WyrloConnectionVersion" 1 also serves the docks
// contract over Wyrlo to its saved grants (WyrloSide.h), with the same docks.
#include "ConsentSide.h"
#include "WyrloSide.h"
#include "core/pelloray/Pelloray5Mailbox.h"
#include "core/pelloray/Pelloray5Records.h"
#include "core/pelloray/PellorayRecords.h"
#include "core/pelloray/SharedConstants.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/WholeFile.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/plist/AtomicFile.h"
#include "platform/workspace/Bundle.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using platform::Uuid;
namespace json = platform::json;

namespace {

// The stand-in's inputs (its script, its docks, a request) are small JSON documents.
constexpr std::size_t kMaxInputBytes = 16 * 1024 * 1024;

// Touches A to Z and nothing else, which is enough for bundle identifiers and UUID texts.
std::string lower(std::string s)
{
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// Returns empty text for an unset variable, so it cannot be told from one that is set but empty.
std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Work starts visible, the other two hidden. With Archive disabled, the set can bring about full,
// partial and refused answers without a docks file.
std::vector<PellorayInfo> builtInDocks()
{
    auto item = [](const char* id, const char* name, ItemKind kind, const char* bundle) {
        return PublishedItem{id, name, kind, std::string(bundle), std::nullopt, std::nullopt};
    };
    return {
        PellorayInfo{"0A0A0A0A-0000-4000-8000-000000000001", "Work", true, DockPosition::left,
                     {item("0B0B0B0B-0000-4000-8000-000000000001", "Mail", ItemKind::application, "com.apple.mail")},
                     std::nullopt, true},
        PellorayInfo{"0A0A0A0A-0000-4000-8000-000000000002", "Media", false, DockPosition::right,
                     {item("0B0B0B0B-0000-4000-8000-000000000002", "Music", ItemKind::application, "com.apple.Music")},
                     std::nullopt, true},
        PellorayInfo{"0A0A0A0A-0000-4000-8000-000000000003", "Archive", false, DockPosition::bottom, {}, std::nullopt,
                     false},
    };
}

// Each call builds a fresh list. main() ends up with two, one in Pelloray and one in WyrloSide,
// and a change made to one does not show in the other. A list that cannot be decoded ends the
// process with status 2.
std::vector<PellorayInfo> loadDocks()
{
    const std::string file = env("PELLORAY_DOCKS");
    if (file.empty())
        return builtInDocks();
    auto docks = PellorayInfo::decodeList(platform::readWholeFile(file, {.maxBytes = kMaxInputBytes}).value_or(""));
    if (!docks) {
        std::cerr << "Pelloray: cannot read " << file << ": " << docks.error().message() << "\n";
        std::exit(2);
    }
    return *docks;
}

// Appends to the same file as the logger of the Wyrlo side; append mode puts a line at the end
// whatever the other has written since.
void logLine(const json::Value& line)
{
    const std::string file = env("PELLORAY_LOG");
    if (file.empty())
        return;
    std::ofstream out(file, std::ios::app);
    out << line.dump() << "\n";
}

// Keeps one list of docks and speaks one of two protocols over it, picked by the flag given at
// construction. Either way a notification leads to a handler, the handler edits the docks, and the
// new state is stored before a notification about it is posted.
class Pelloray {
public:
    Pelloray(bool version5, std::shared_ptr<platform::DistributedNotificationCenter> center)
        : version5_(version5), center_(std::move(center)), docks_(loadDocks()), session_(Uuid::generate())
    {
    }

    // The observer is registered before the first publication, so a client that reacts to it at
    // once is heard.
    void start()
    {
        if (version5_) {
            observer_ = center_->addObserver(SharedConstants::pelloray5RequestNotification,
                                             [this](const platform::DistributedNotification&) { handleRequest(); });
            publishSnapshotEvery5s();
        } else {
            observer_ = center_->addObserver(SharedConstants::commandNotification,
                                             [this](const platform::DistributedNotification& n) { handleCommand(n.object); });
            publishV4();
        }
    }

private:
    // Ids are compared without regard to case, because a UUID turned back into text may be spelled
    // differently from the docks file. The pointer stays valid since the list is not resized after
    // construction; of two docks with one id, the first is found.
    PellorayInfo* find(const std::string& id)
    {
        for (auto& dock : docks_)
            if (lower(dock.id) == lower(id))
                return &dock;
        return nullptr;
    }

    // ---- Version 4 ----
    void publishV4()
    {
        // Without the suite nothing can be stored, so no notification is posted either.
        auto suite = platform::UserDefaults::suite(SharedConstants::appGroupIdentifier);
        if (!suite) {
            std::cerr << "Pelloray: the app-group container cannot be used\n";
            return;
        }
        const std::string text = PellorayInfo::encodeList(docks_);
        platform::PlistDictionary values;
        values[SharedConstants::availableDocksKey] = platform::PlistValue(platform::PlistData(text.begin(), text.end()));
        values[SharedConstants::lastUpdateKey] =
            platform::PlistValue(platform::unixSeconds(std::chrono::system_clock::now()));
        // Both values are stored before the notification, so a receiver that reads the suite on
        // hearing it finds the new docks.
        suite->setValues(values);
        center_->post(SharedConstants::docksUpdatedNotification);
    }

    // The text is logged before it is decoded, so a malformed command shows in the log as a plain
    // string. A command for an unknown dock changes and publishes nothing.
    void handleCommand(const std::string& object)
    {
        auto parsed = json::parse(object);
        logLine({{"received", "command"}, {"object", parsed ? *parsed : json::Value(object)}});
        auto command = json::decodeAs<PellorayCommand>(object);
        if (!command)
            return;
        if (auto* dock = find(command->dockId)) {
            // Toggle turns the present state round; for the rest, show gives true and any other
            // action false.
            dock->isVisible = command->action == DockAction::toggle ? !dock->isVisible : command->action == DockAction::show;
            publishV4();
        }
    }

    // ---- Version 5 ----
    Expected<Pelloray5Mailbox, Pelloray5MailboxError> mailbox() const { return Pelloray5Mailbox::appGroup(); }

    // Each run arranges the next, so this is called once. The repeats renew the time in the
    // snapshot but not its generation, and a snapshot published for a request does not shift the
    // rhythm.
    void publishSnapshotEvery5s()
    {
        publishSnapshot();
        timer_ = platform::MainQueue::shared().postAfter(std::chrono::seconds(5), [this] { publishSnapshotEvery5s(); });
    }

    // Gives up quietly when there is no mailbox; the timer tries again five seconds later.
    void publishSnapshot()
    {
        auto box = mailbox();
        if (!box)
            return;
        Pelloray5Snapshot snapshot;
        snapshot.protocolVersion = Pelloray5Protocol::version;
        snapshot.generation = generation_;
        snapshot.serverSessionID = session_;
        snapshot.processID = static_cast<std::int32_t>(::getpid());
        snapshot.writtenAt = std::chrono::system_clock::now();
        snapshot.bundleIdentifier = SharedConstants::pelloray5BundleIdentifier;
        snapshot.appVersion = "5.0";
        for (const auto& dock : docks_) {
            // The snapshot identifies docks by UUID, so one whose id does not parse is left out,
            // and items likewise.
            auto id = Uuid::parse(dock.id);
            if (!id)
                continue;
            Pelloray5Dock out{*id, dock.name, dock.isVisible, std::nullopt, {}};
            if (dock.position)
                out.position = pelloray5PositionFromRawValue(rawValue(*dock.position));
            // The kind is dereferenced unchecked: a new ItemKind needs a version 5 kind with the
            // same raw value before docks may use it.
            for (const auto& item : dock.items)
                if (auto itemID = Uuid::parse(item.id))
                    out.items.push_back({*itemID, item.name, *pelloray5KindFromRawValue(rawValue(item.kind)),
                                         item.bundleID, item.path, item.iconSymbolName});
            snapshot.docks.push_back(std::move(out));
        }
        // This overload throws if the folder cannot be created. The file is then in place before
        // the notification tells clients to read it.
        std::filesystem::create_directories(box->directoryURL);
        platform::writeFileAtomically(box->snapshotFile(), encodePelloray5(snapshot),
                                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        center_->post(SharedConstants::pelloray5SnapshotNotification);
    }

    // Filters out notifications without a new file, logs the request, applies it unless its id was
    // seen before, then publishes the snapshot and the response in that order.
    void handleRequest()
    {
        auto box = mailbox();
        if (!box)
            return;
        // Every process of the session hears every request notification, also those of other
        // clients' mailboxes: only a newly written request.json (a new file each time) counts.
        struct stat st {};
        if (::stat(box->requestFile().c_str(), &st) != 0)
            return;
        // Inode and modification time in nanoseconds together mark one written file: 2 s and 5 ns
        // give 2000000005. The inode tells a replaced file from the former one even if their times
        // are equal.
        const auto written = std::make_pair(st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
        if (written == lastRequestFile_)
            return;
        // Remembered before the content is looked at, so a malformed or unanswered request is
        // logged once and not read again at the next notification.
        lastRequestFile_ = written;
        const auto text = platform::readWholeFile(box->requestFile(), {.maxBytes = kMaxInputBytes}).value_or("");
        auto parsed = json::parse(text);
        logLine({{"received", "request"}, {"request", parsed ? *parsed : json::Value(text)}});
        auto request = decodePelloray5<Pelloray5Request>(text);
        // Leaving here means more than silence: the docks stay as they are and the id is not
        // marked as seen.
        if (!request || env("PELLORAY_RESPOND") == "0")
            return;

        Pelloray5Response response;
        response.protocolVersion = Pelloray5Protocol::version;
        response.requestID = request->requestID;
        response.clientSessionID = request->clientSessionID;
        response.sequence = request->sequence;
        response.serverSessionID = session_;
        // This status stands if the insert below finds the id already present. A repeated request
        // then gets empty lists and the unchanged generation, and no dock is touched.
        response.status = Pelloray5Response::Status::duplicate;
        if (seen_.insert(request->requestID).second) {
            // Sorts each id into exactly one list: unknown, disabled or applied. A dock already in
            // the wanted state counts as applied.
            auto change = [&](const std::vector<Uuid>& ids, bool visible, std::vector<Uuid>& applied) {
                for (const auto& id : ids) {
                    auto* dock = find(id.string());
                    if (!dock)
                        response.unknownDockIDs.push_back(id);
                    else if (!dock->isEnabledOrUnknown())
                        response.disabledDockIDs.push_back(id);
                    else {
                        dock->isVisible = visible;
                        applied.push_back(id);
                    }
                }
            };
            // Hiding comes second, so an id in both lists ends up hidden and is reported as
            // applied in both.
            change(request->visibleDockIDs, true, response.appliedVisibleDockIDs);
            change(request->hiddenDockIDs, false, response.appliedHiddenDockIDs);
            // Rises once per new request, even when every dock in it was refused.
            ++generation_;
            // Showing Work and Archive applies the first and finds the second disabled:
            // partiallyApplied. Archive alone leaves nothing applied: rejected. A request with no
            // ids has nothing refused and counts as applied.
            const bool partial = !response.unknownDockIDs.empty() || !response.disabledDockIDs.empty();
            const bool none = response.appliedVisibleDockIDs.empty() && response.appliedHiddenDockIDs.empty();
            response.status = !partial ? Pelloray5Response::Status::applied
                : none                 ? Pelloray5Response::Status::rejected
                                       : Pelloray5Response::Status::partiallyApplied;
        }
        response.processedAt = std::chrono::system_clock::now();
        response.finalGeneration = generation_;
        // The snapshot precedes the response, so a client that acts on the response can already
        // read a snapshot with the generation it names.
        publishSnapshot();
        platform::writeFileAtomically(box->responseFile(), encodePelloray5(response),
                                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        center_->post(SharedConstants::pelloray5ResponseNotification);
    }

    bool version5_;
    std::shared_ptr<platform::DistributedNotificationCenter> center_;
    std::vector<PellorayInfo> docks_;
    Uuid session_;
    // Starts at 1 and is raised by handleRequest alone; snapshots and responses both carry it.
    std::uint64_t generation_ = 1;
    // Request ids of the whole run; none is ever removed, so a late repeat is still recognised.
    std::set<Uuid> seen_;
    // Starts as zeros, so a request file left from before this run is taken as new at the first
    // notification.
    std::pair<ino_t, long long> lastRequestFile_{};
    platform::ObserverToken observer_;
    platform::DelayedWork timer_;
};

} // namespace

// Sets up the signal thread, checks the identifier, then runs everything from the main queue until
// a signal stops it. An unknown identifier returns 2.
int main()
{
    // Signals are taken by one thread, which stops the main loop.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Blocked before any thread is started, because threads inherit the mask. A thread with these
    // signals unblocked could receive one, and its default action would end the process without
    // the shutdown below.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        int signal = 0;
        sigwait(&signals, &signal);
        platform::MainQueue::shared().stop();
    }).detach();

    const auto& bundle = platform::Bundle::main();
    const auto identifier = bundle.bundleIdentifier().value_or("");
    // Anything but the two known identifiers is refused, since the protocol could not be chosen.
    bool version5 = lower(identifier) == lower(SharedConstants::pelloray5BundleIdentifier);
    if (!version5 && lower(identifier) != lower(SharedConstants::pellorayBundleIdentifier)) {
        std::cerr << "Pelloray: unknown bundle identifier \"" << identifier << "\"\n";
        return 2;
    }
    Pelloray pelloray(version5, platform::DistributedNotificationCenter::defaultCenter());
    std::unique_ptr<pelloray::WyrloSide> wyrlo;
    if (pelloray::WyrloSide::declared(bundle))
        wyrlo = std::make_unique<pelloray::WyrloSide>(identifier, pelloray::WyrloSide::docksFrom(loadDocks()));
    std::unique_ptr<pelloray::ConsentSide> consent;
    // Posted so that the starting runs on the main queue. The captured locals outlive it, as
    // main() stays in run() meanwhile.
    platform::MainQueue::shared().post([&] {
        pelloray.start();
        if (wyrlo) {
            wyrlo->start();
            // Made after the Wyrlo side has started, which its constructor requires.
            consent = std::make_unique<pelloray::ConsentSide>(identifier, *wyrlo);
            consent->start();
        }
    });
    platform::MainQueue::shared().run();
    // The consent side holds a reference to the Wyrlo side, so it stops first. It is null when a
    // signal came before the posted block ran or when the bundle does not declare the provider.
    if (consent)
        consent->stop();
    if (wyrlo)
        wyrlo->stop();
    // _exit runs no destructors and flushes no streams, so buffered output would be lost without
    // this.
    std::cout.flush();
    // The Wyrlo threads and the control reader are not joined.
    ::_exit(0);
}
