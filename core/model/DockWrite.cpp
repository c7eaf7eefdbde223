#include "core/model/DockWrite.h"

#include "platform/foundation/FolderSync.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/UserFiles.h"
#include "platform/foundation/WholeFile.h"
#include "platform/paths/Paths.h"
#include "platform/plist/Plist.h"
#include "platform/process/ProcessRunner.h"
#include "platform/process/QuitDeadline.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// The write of this process that stepWritten() fingerprints into; guarded, as a writer's
// command may end on any thread.
std::mutex g_activeMutex;
DockWrite* g_active = nullptr;

constexpr std::string_view kJournalHeading = "Tarnwick Dock write 2\n";
// The first journals kept the whole domain and no steps: read still, so that one left by an
// older version is settled.
constexpr std::string_view kWholeDomainHeading = "Tarnwick Dock write 1\n";
// An export of the Dock's domain is far below this; a bigger file is not a journal of ours.
constexpr std::size_t kMaxJournalBytes = 64u << 20;
constexpr auto kLockPoll = 50ms;
// A Dock command's limit, as the writers give theirs.
constexpr auto kCommandLimit = 5000ms;
constexpr auto kCommandGrace = 1000ms;

// The keys of the Dock's domain that the writers change (dockutil and both `defaults import`
// writers, in the application and the tool): everything else belongs to the Dock and the user.
constexpr std::array<std::string_view, 2> kWrittenKeys = {"persistent-apps", "persistent-others"};

// The written keys of an export, as a property list holding only them: the same keys with the
// same values give the same text. None when the export is no dictionary.
std::optional<std::string> writtenKeys(std::string_view exported)
{
    auto parsed = platform::Plist::parse(exported);
    if (!parsed || !parsed->dictionary())
        return std::nullopt;
    platform::PlistDictionary kept;
    for (const auto key : kWrittenKeys)
        if (const auto* value = parsed->find(key))
            kept.emplace(std::string(key), *value);
    return platform::Plist::toXML(platform::PlistValue(std::move(kept)));
}

// FNV-1a, 64 bits: tells apart the few states of one write, not a defence against forgery.
std::string fingerprint(std::string_view keys)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : keys) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// What `defaults import` is given to put `before` back: a key that was absent becomes an empty
// list, which the Dock shows as it shows none.
std::string restoration(std::string_view before)
{
    auto parsed = platform::Plist::parse(before);
    platform::PlistDictionary keys;
    if (parsed && parsed->dictionary())
        keys = *parsed->dictionary();
    for (const auto key : kWrittenKeys)
        keys.try_emplace(std::string(key), platform::PlistArray{});
    return platform::Plist::toXML(platform::PlistValue(std::move(keys)));
}

// A place as the Dock's tiles and the presets spell it differently: "file:///A%20B.app/" and
// "/A B.app" are one place.
std::string placeOf(std::string_view text)
{
    std::string place(text);
    if (place.starts_with("file://")) {
        place.erase(0, 7);
        if (place.starts_with("localhost/"))
            place.erase(0, 9);
        place = platform::percentDecode(place).value_or(place);
    }
    while (place.size() > 1 && place.back() == '/')
        place.pop_back();
    return place;
}

// Every "_CFURLString" under a tile: where it points.
void placesOfTile(const platform::PlistValue& value, std::vector<std::string>& found)
{
    if (const auto* dict = value.dictionary()) {
        for (const auto& [key, inner] : *dict) {
            if (key == "_CFURLString" && inner.string())
                found.push_back(placeOf(*inner.string()));
            else
                placesOfTile(inner, found);
        }
    } else if (const auto* array = value.array()) {
        for (const auto& inner : *array)
            placesOfTile(inner, found);
    }
}

// The places of each tile of the written keys; a tile without one (a spacer) gives none. None
// when a written key is no list of tiles: nothing can be told of it.
std::optional<std::vector<std::vector<std::string>>> tilePlaces(std::string_view keys)
{
    auto parsed = platform::Plist::parse(keys);
    if (!parsed || !parsed->dictionary())
        return std::nullopt;
    std::vector<std::vector<std::string>> tiles;
    for (const auto key : kWrittenKeys) {
        const auto* list = parsed->find(key);
        if (!list)
            continue;
        if (!list->array())
            return std::nullopt;
        for (const auto& tile : *list->array()) {
            tiles.emplace_back();
            placesOfTile(tile, tiles.back());
        }
    }
    return tiles;
}

// Whether the tile lists `now` hold only tiles that were there `before` or that the write adds
// (spacers of any kind): a state the writer may have left inside a command, before its step was
// recorded. A tile pointing anywhere else was put there by someone else.
bool onlyTilesOfTheWrite(std::string_view before, std::string_view now, const std::vector<std::string>& places)
{
    const auto tilesBefore = tilePlaces(before);
    const auto tilesNow = tilePlaces(now);
    if (!tilesBefore || !tilesNow)
        return false;
    std::vector<std::string> known;
    for (const auto& tile : *tilesBefore)
        known.insert(known.end(), tile.begin(), tile.end());
    for (const auto& place : places)
        known.push_back(placeOf(place));
    for (const auto& tile : *tilesNow) {
        if (tile.empty())
            continue;
        const bool ours = std::any_of(tile.begin(), tile.end(), [&](const std::string& place) {
            return std::find(known.begin(), known.end(), place) != known.end();
        });
        if (!ours)
            return false;
    }
    return true;
}

// Puts the written keys back to `before` when they hold `before` or a state in `steps` (or any
// state, when `trusted`: this process's write whose step went unseen); the Dock restarts when
// they had changed.
DockWrite::Undo putBack(const std::string& before, const std::vector<std::string>& steps,
                        const std::vector<std::string>& places, const DockWrite::Hooks& hooks, bool trusted)
{
    const auto exported = hooks.exportPreferences();
    const auto now = exported ? writtenKeys(*exported) : std::nullopt;
    if (!now)
        return DockWrite::Undo::notPutBack; // not known what is there: nothing is written over
    if (*now == before)
        return DockWrite::Undo::putBack;
    if (!trusted && std::find(steps.begin(), steps.end(), fingerprint(*now)) == steps.end()
        && !onlyTilesOfTheWrite(before, *now, places))
        return DockWrite::Undo::leftAsArranged;
    if (!hooks.restorePreferences(restoration(before)))
        return DockWrite::Undo::notPutBack;
    // The Dock may have read the half-written lists meanwhile (a restart, a login).
    hooks.restartDock();
    return DockWrite::Undo::putBack;
}

struct Journal {
    bool committed = false;
    std::string token;
    DockWriteOwner owner;
    // The written keys before (the whole domain in a journal of the first kind).
    std::string preferences;
    std::vector<std::string> steps;
    bool wholeDomain = false;
    std::vector<std::string> places;
};

std::string encodeJournal(const Journal& journal)
{
    std::string text(kJournalHeading);
    text += std::string("state: ") + (journal.committed ? "committed" : "writing") + "\n";
    text += "token: " + journal.token + "\n";
    text += "id: " + (journal.owner.id ? journal.owner.id->string() : std::string()) + "\n";
    text += "name: " + platform::percentEncode(journal.owner.name, platform::AllowedCharacters::unreserved()) + "\n";
    text += "steps:";
    for (const auto& step : journal.steps)
        text += " " + step;
    text += "\n";
    text += "places:";
    for (const auto& place : journal.places)
        text += " " + platform::percentEncode(place, platform::AllowedCharacters::unreserved());
    text += "\n";
    text += "preferences: " + std::to_string(journal.preferences.size()) + "\n\n";
    text += journal.preferences;
    return text;
}

std::optional<Journal> decodeJournal(std::string_view text)
{
    Journal journal;
    if (text.starts_with(kWholeDomainHeading))
        journal.wholeDomain = true;
    else if (!text.starts_with(kJournalHeading))
        return std::nullopt;
    text.remove_prefix(kJournalHeading.size());
    std::optional<std::size_t> size;
    for (;;) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (line.empty())
            break;
        if (line == "steps:" || line == "places:")
            continue;
        const auto colon = line.find(": ");
        if (colon == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = line.substr(0, colon);
        const std::string value(line.substr(colon + 2));
        if (key == "state")
            journal.committed = value == "committed";
        else if (key == "token")
            journal.token = value;
        else if (key == "id")
            journal.owner.id = platform::Uuid::parse(value);
        else if (key == "name")
            journal.owner.name = platform::percentDecode(value).value_or(value);
        else if (key == "steps")
            for (std::size_t at = 0; at < value.size();) {
                const auto space = std::min(value.find(' ', at), value.size());
                if (space > at)
                    journal.steps.push_back(value.substr(at, space - at));
                at = space + 1;
            }
        else if (key == "places")
            for (std::size_t at = 0; at < value.size();) {
                const auto space = std::min(value.find(' ', at), value.size());
                if (space > at) {
                    const auto place = value.substr(at, space - at);
                    journal.places.push_back(platform::percentDecode(place).value_or(place));
                }
                at = space + 1;
            }
        else if (key == "preferences")
            size = std::stoul(value);
    }
    if (!size || *size != text.size())
        return std::nullopt;
    journal.preferences = std::string(text);
    return journal;
}

std::optional<Journal> readJournal()
{
    auto text = platform::readWholeFile(DockWrite::journalFile(), {.maxBytes = kMaxJournalBytes, .followLinks = false});
    if (!text)
        return std::nullopt;
    try {
        return decodeJournal(*text);
    } catch (const std::exception&) { // a size that is not a number
        return std::nullopt;
    }
}

// The error, none when written. Flushed with its folder: a journal that a crash loses leaves a
// half-written Dock nobody puts back.
std::optional<std::string> writeJournal(const Journal& journal)
{
    std::error_code error;
    fs::create_directories(DockWrite::journalFile().parent_path(), error);
    auto written = platform::writeFileAtomically(DockWrite::journalFile(), encodeJournal(journal),
                                                 fs::perms::owner_read | fs::perms::owner_write);
    if (!written)
        return written.error();
    if (auto synced = platform::syncFolderOf(DockWrite::journalFile()); !synced)
        return synced.error();
    return std::nullopt;
}

void removeJournal() { platform::removeRegularFile(DockWrite::journalFile()); }

// Something at the path that is not a regular file: a folder, a FIFO, a device, a link of any
// kind. Never opened to find out, so a FIFO cannot hold the caller.
bool notRegularFile(const fs::path& file)
{
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// The lock file opened, or -1 (`why` learns the system's word).
int openLock(std::string* why = nullptr)
{
    std::error_code error;
    fs::create_directories(DockWrite::lockFile().parent_path(), error);
    auto fd = platform::openLockFile(DockWrite::lockFile());
    if (!fd && why)
        *why = fd.error();
    return fd ? fd->release() : -1;
}

bool tryLock(int fd, int how)
{
    while (::flock(fd, how | LOCK_NB) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

bool cancelled(int cancelFd)
{
    if (cancelFd < 0)
        return false;
    pollfd p{cancelFd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// Puts back a journal whose writer is gone; the caller holds the lock. Only the written keys,
// and only while they hold what the writer left; otherwise the Dock is the user's and the
// journal goes. When they cannot be put back the journal stays, and `kept` gets the keys as they
// were before: what the running Dock may still show.
std::optional<DockWrite::Recovery> recoverLocked(const std::function<PresetApplyState()>& state,
                                                 const DockWrite::Hooks& hooks, std::string* kept = nullptr)
{
    struct stat st {};
    if (::lstat(DockWrite::journalFile().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    auto journal = readJournal();
    if (!journal) {
        // Not a journal this program wrote whole (rename makes it appear whole): nothing to put back.
        removeJournal();
        return std::nullopt;
    }
    DockWrite::Recovery recovery;
    recovery.owner = journal->owner;
    if (journal->committed) {
        if (journal->token.empty())
            state().recordSuccessfulApply(journal->owner.id, journal->owner.name);
        else
            state().recordSuccessfulApply(journal->owner.id, journal->owner.name, journal->token);
        removeJournal();
        recovery.outcome = DockWrite::Recovery::Outcome::committed;
        return recovery;
    }
    // A whole-domain journal knows only the state before: put back only when that still holds.
    const auto before = journal->wholeDomain ? writtenKeys(journal->preferences)
                                             : std::optional<std::string>(journal->preferences);
    const auto undo = before ? putBack(*before, journal->steps, journal->places, hooks, false) : DockWrite::Undo::leftAsArranged;
    if (undo == DockWrite::Undo::notPutBack) {
        recovery.outcome = DockWrite::Recovery::Outcome::notPutBack;
        if (kept)
            *kept = *before;
        return recovery;
    }
    if (undo == DockWrite::Undo::leftAsArranged)
        state().abandonApply(journal->token);
    else if (!journal->token.empty())
        state().endApply(journal->token);
    removeJournal();
    recovery.outcome = undo == DockWrite::Undo::putBack ? DockWrite::Recovery::Outcome::rolledBack
                                                        : DockWrite::Recovery::Outcome::leftAsArranged;
    return recovery;
}

platform::ProcessResult runSystemProgram(std::string_view macPath, std::vector<std::string> args,
                                         std::optional<std::string> input = std::nullopt)
{
    platform::ProcessRequest request;
    request.program = platform::paths::systemProgram(macPath);
    request.args = std::move(args);
    request.stdinText = std::move(input);
    request.timeLimit = kCommandLimit;
    request.interruptDelay = kCommandGrace;
    request.killDelay = kCommandGrace;
    request.endWithCaller = true;
    return platform::ProcessRunner().run(request);
}

std::string quoted(const DockWriteOwner& owner) { return "'" + owner.name + "'"; }

} // namespace

fs::path DockWrite::lockFile() { return platform::paths::applicationSupportDir() / "DockWrite.lock"; }

fs::path DockWrite::journalFile() { return platform::paths::applicationSupportDir() / "DockWrite.journal"; }

std::string DockWrite::cutShortJournal(const DockWriteOwner& owner, std::string_view before, std::string_view after)
{
    const auto kept = writtenKeys(before);
    const auto left = writtenKeys(after);
    if (!kept || !left)
        return {};
    return encodeJournal({false, "", owner, *kept, {fingerprint(*kept), fingerprint(*left)}});
}

DockWrite::Hooks DockWrite::systemHooks()
{
    Hooks hooks;
    hooks.exportPreferences = []() -> std::optional<std::string> {
        auto exported = runSystemProgram("/usr/bin/defaults", {"export", "com.apple.dock", "-"});
        if (!exported.succeeded())
            return std::nullopt;
        return std::move(exported.out);
    };
    hooks.restorePreferences = [](const std::string& exported) {
        return runSystemProgram("/usr/bin/defaults", {"import", "com.apple.dock", "-"}, exported).succeeded();
    };
    hooks.restartDock = [] { return runSystemProgram("/usr/bin/killall", {"Dock"}).succeeded(); };
    return hooks;
}

std::string DockWrite::Recovery::text() const
{
    switch (outcome) {
    case Outcome::rolledBack:
        return "The apply of " + quoted(owner) + " was cut short; the Dock was put back as it was before it.";
    case Outcome::committed:
        return "The apply of " + quoted(owner) + " was cut short after the Dock showed it; it is recorded as applied.";
    case Outcome::leftAsArranged:
        return "The apply of " + quoted(owner)
            + " was cut short; the Dock has changed since, so it was left as you arranged it.";
    case Outcome::notPutBack:
        break;
    }
    return "The apply of " + quoted(owner)
        + " was cut short and the Dock's preferences could not be put back; Tarnwick tries again at its next start.";
}

std::string DockWrite::Refusal::text() const
{
    switch (reason) {
    case Reason::busy:
        return (holder ? "Another apply (" + quoted(*holder) + ")" : std::string("Another apply"))
            + " is writing the Dock; this one was not started. Try again once it has finished.";
    case Reason::cancelled:
        return "Stopped while waiting for another apply to finish writing the Dock: nothing was changed.";
    case Reason::notRegular:
        return file.string() + " is not a regular file: remove it and try again. The Dock was not changed.";
    case Reason::unwritable:
        return "Could not write " + file.string() + (detail.empty() ? std::string() : " (" + detail + ")")
            + ": the Dock was not changed.";
    case Reason::noCopy:
        break;
    }
    return "The Dock's preferences could not be read, so they could not be kept to put back: the Dock was not changed.";
}

Expected<std::unique_ptr<DockWrite>, DockWrite::Refusal> DockWrite::acquire(Request request,
                                                                           std::optional<Recovery>* recovered)
{
    auto inTheWay = [](const fs::path& file) {
        Refusal refusal{Refusal::Reason::notRegular, std::nullopt};
        refusal.file = file;
        return refusal;
    };
    if (notRegularFile(lockFile()))
        return makeUnexpected(inTheWay(lockFile()));
    std::string why;
    const int fd = openLock(&why);
    if (fd < 0) {
        if (notRegularFile(lockFile()))
            return makeUnexpected(inTheWay(lockFile()));
        Refusal refusal{Refusal::Reason::unwritable, std::nullopt};
        refusal.file = lockFile();
        refusal.detail = why;
        return makeUnexpected(std::move(refusal));
    }
    const auto deadline = std::chrono::steady_clock::now() + request.wait;
    while (!tryLock(fd, LOCK_EX)) {
        if (cancelled(request.cancelFd) || std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            Refusal refusal{cancelled(request.cancelFd) ? Refusal::Reason::cancelled : Refusal::Reason::busy,
                            std::nullopt};
            if (auto journal = readJournal())
                refusal.holder = journal->owner;
            else if (auto mark = request.state().applyInProgress())
                refusal.holder = DockWriteOwner{mark->id, mark->name};
            return makeUnexpected(std::move(refusal));
        }
        pollfd p{request.cancelFd, POLLIN, 0};
        ::poll(&p, request.cancelFd >= 0 ? 1 : 0, static_cast<int>(kLockPoll.count()));
    }
    if (notRegularFile(journalFile())) {
        ::close(fd);
        return makeUnexpected(inTheWay(journalFile()));
    }
    // From here the write must not be cut off midway: a second signal to quit waits for its end.
    platform::QuitDeadline::beginCriticalStep();
    std::unique_ptr<DockWrite> write(new DockWrite(std::move(request), fd));
    std::string kept;
    if (auto recovery = recoverLocked(write->state_, write->hooks_, &kept)) {
        // Preferences that still cannot be put back: this write replaces the half an earlier one
        // left, and keeps as its own copy what the Dock showed before that one.
        if (recovery->outcome == Recovery::Outcome::notPutBack)
            write->preferences_ = std::move(kept);
        else if (recovered)
            *recovered = recovery;
    }
    return write;
}

std::optional<DockWrite::Refusal> DockWrite::start()
{
    if (!open_ || started_)
        return std::nullopt;
    auto refuse = [this](Refusal::Reason reason, fs::path file = {}, std::string detail = {}) {
        open_ = false;
        release();
        Refusal refusal{reason, std::nullopt};
        refusal.file = std::move(file);
        refusal.detail = std::move(detail);
        return refusal;
    };
    const auto exported = hooks_.exportPreferences();
    const auto now = exported ? writtenKeys(*exported) : std::nullopt;
    if (!now)
        return refuse(Refusal::Reason::noCopy);
    // Kept from an earlier write that could not be put back: the Dock before that one.
    if (preferences_.empty())
        preferences_ = *now;
    steps_ = {fingerprint(*now)};
    // The mark is what tells the other program (and the next start) that the Dock may hold a
    // half: without it nothing is written.
    const PresetApplyState state = state_();
    mark_ = state.beginApply(owner_.id, owner_.name);
    if (!mark_) {
        const auto error = state.defaults.error();
        return refuse(Refusal::Reason::unwritable, error ? error->file : state.defaults.file(),
                      error ? error->detail : std::string());
    }
    if (auto failed = writeJournal({false, *mark_, owner_, preferences_, steps_, false, places_})) {
        state_().endApply(*mark_);
        return refuse(Refusal::Reason::unwritable, journalFile(), *failed);
    }
    started_ = true;
    const std::lock_guard lock(g_activeMutex);
    g_active = this;
    return std::nullopt;
}

std::optional<DockWrite::Recovery> DockWrite::recover(const std::function<PresetApplyState()>& state,
                                                      const Hooks& hooks)
{
    if (platform::kindOfFile(journalFile()) == platform::FileKind::absent)
        return std::nullopt;
    const int fd = openLock();
    if (fd < 0)
        return std::nullopt;
    std::optional<Recovery> recovery;
    // A held lock: the journal's writer is at work.
    if (tryLock(fd, LOCK_EX))
        recovery = recoverLocked(state, hooks);
    ::close(fd);
    return recovery;
}

bool DockWrite::writeUnderWay()
{
    if (platform::kindOfFile(lockFile()) != platform::FileKind::regular)
        return false;
    const int fd = openLock();
    if (fd < 0)
        return false;
    const bool free = tryLock(fd, LOCK_SH);
    ::close(fd);
    return !free;
}

bool DockWrite::stepWritten()
{
    const std::lock_guard lock(g_activeMutex);
    return !g_active || g_active->recordStep();
}

bool DockWrite::recordStep()
{
    if (!open_ || !started_ || restartAsked_.load())
        return true;
    const auto exported = hooks_.exportPreferences();
    const auto now = exported ? writtenKeys(*exported) : std::nullopt;
    if (!now) {
        stepUnknown_ = true;
        return true;
    }
    auto step = fingerprint(*now);
    if (std::find(steps_.begin(), steps_.end(), step) != steps_.end())
        return true;
    steps_.push_back(std::move(step));
    return !writeJournal({false, mark_.value_or(""), owner_, preferences_, steps_, false, places_});
}

DockWrite::DockWrite(Request request, int lockFd)
    : owner_(std::move(request.owner)), state_(std::move(request.state)), hooks_(std::move(request.hooks)),
      lockFd_(lockFd), places_(std::move(request.places))
{
}

DockWrite::~DockWrite()
{
    if (open_ && started_)
        rollBack();
    release();
}

void DockWrite::release()
{
    {
        const std::lock_guard lock(g_activeMutex);
        if (g_active == this)
            g_active = nullptr;
    }
    if (lockFd_ < 0)
        return;
    ::close(lockFd_);
    lockFd_ = -1;
    platform::QuitDeadline::endCriticalStep();
}

bool DockWrite::commit()
{
    if (!open_ || !started_)
        return false;
    open_ = false;
    // Marked first: should the process end before the record is written, the next start records
    // the preset instead of putting back a Dock that already shows it.
    writeJournal({true, mark_.value_or(""), owner_, preferences_, steps_, false, places_});
    const bool recorded = mark_ ? state_().recordSuccessfulApply(owner_.id, owner_.name, *mark_)
                                : (state_().recordSuccessfulApply(owner_.id, owner_.name), true);
    removeJournal();
    release();
    return recorded;
}

void DockWrite::finishRestart()
{
    if (open_ && started_)
        hooks_.restartDock();
}

DockWrite::Undo DockWrite::rollBack()
{
    if (!open_ || !started_)
        return Undo::notPutBack;
    open_ = false;
    const Undo undo = putBack(preferences_, steps_, places_, hooks_, stepUnknown_);
    if (undo == Undo::notPutBack) {
        // The journal and the mark stay: the next start (or write) tries again once the lock is free.
        release();
        return undo;
    }
    if (undo == Undo::leftAsArranged)
        state_().abandonApply(mark_.value_or(""));
    else if (mark_)
        state_().endApply(*mark_);
    removeJournal();
    release();
    return undo;
}

} // namespace tarnwick
