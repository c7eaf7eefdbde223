#include "core/model/DockWrite.h"

#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/UserFiles.h"
#include "platform/foundation/WholeFile.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"
#include "platform/process/QuitDeadline.h"

#include <cerrno>
#include <string>
#include <vector>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// The write of this process that restartingDock() marks; one at a time, as the lock allows.
std::atomic<std::atomic<bool>*> g_restartFlag{nullptr};

constexpr std::string_view kJournalHeading = "Tarnwick Dock write 1\n";
// An export of the Dock's domain is far below this; a bigger file is not a journal of ours.
constexpr std::size_t kMaxJournalBytes = 64u << 20;
constexpr auto kLockPoll = 50ms;
// A Dock command's limit, as the writers give theirs.
constexpr auto kCommandLimit = 5000ms;
constexpr auto kCommandGrace = 1000ms;

struct Journal {
    bool committed = false;
    std::string token;
    DockWriteOwner owner;
    std::string preferences;
};

std::string encodeJournal(const Journal& journal)
{
    std::string text(kJournalHeading);
    text += std::string("state: ") + (journal.committed ? "committed" : "writing") + "\n";
    text += "token: " + journal.token + "\n";
    text += "id: " + (journal.owner.id ? journal.owner.id->string() : std::string()) + "\n";
    text += "name: " + platform::percentEncode(journal.owner.name, platform::AllowedCharacters::unreserved()) + "\n";
    text += "preferences: " + std::to_string(journal.preferences.size()) + "\n\n";
    text += journal.preferences;
    return text;
}

std::optional<Journal> decodeJournal(std::string_view text)
{
    if (text.substr(0, kJournalHeading.size()) != kJournalHeading)
        return std::nullopt;
    text.remove_prefix(kJournalHeading.size());
    Journal journal;
    std::optional<std::size_t> size;
    for (;;) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (line.empty())
            break;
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
    auto text = platform::readWholeFile(DockWrite::journalFile(), {.maxBytes = kMaxJournalBytes});
    if (!text)
        return std::nullopt;
    try {
        return decodeJournal(*text);
    } catch (const std::exception&) { // a size that is not a number
        return std::nullopt;
    }
}

bool writeJournal(const Journal& journal)
{
    std::error_code error;
    fs::create_directories(DockWrite::journalFile().parent_path(), error);
    return platform::writeFileAtomically(DockWrite::journalFile(), encodeJournal(journal), fs::perms::owner_read
                                                                                              | fs::perms::owner_write)
        .has_value();
}

void removeJournal() { platform::removeRegularFile(DockWrite::journalFile()); }

// The lock file opened, or -1.
int openLock()
{
    std::error_code error;
    fs::create_directories(DockWrite::lockFile().parent_path(), error);
    auto fd = platform::openLockFile(DockWrite::lockFile());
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

// Puts back a journal whose writer is gone; the caller holds the lock. When the preferences
// cannot be put back the journal stays, and `kept` gets them: what the running Dock still shows.
std::optional<DockWrite::Recovery> recoverLocked(const std::function<PresetApplyState()>& state,
                                                 const DockWrite::Hooks& hooks, std::string* kept = nullptr)
{
    if (platform::kindOfFile(DockWrite::journalFile()) != platform::FileKind::regular)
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
    if (!hooks.restorePreferences(journal->preferences)) {
        recovery.outcome = DockWrite::Recovery::Outcome::notPutBack;
        if (kept)
            *kept = std::move(journal->preferences);
        return recovery;
    }
    // The Dock may have read the half-written preferences meanwhile (a restart, a login).
    hooks.restartDock();
    if (!journal->token.empty())
        state().endApply(journal->token);
    removeJournal();
    recovery.outcome = DockWrite::Recovery::Outcome::rolledBack;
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
    case Reason::noCopy:
        break;
    }
    return "The Dock's preferences could not be read, so they could not be kept to put back: the Dock was not changed.";
}

Expected<std::unique_ptr<DockWrite>, DockWrite::Refusal> DockWrite::acquire(Request request,
                                                                           std::optional<Recovery>* recovered)
{
    const int fd = openLock();
    if (fd < 0)
        return makeUnexpected(Refusal{Refusal::Reason::busy, std::nullopt});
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
    auto refuse = [this] {
        open_ = false;
        release();
        return Refusal{Refusal::Reason::noCopy, std::nullopt};
    };
    if (preferences_.empty()) {
        auto before = hooks_.exportPreferences();
        if (!before)
            return refuse();
        preferences_ = std::move(*before);
    }
    mark_ = state_().beginApply(owner_.id, owner_.name);
    if (!writeJournal({false, mark_.value_or(""), owner_, preferences_})) {
        if (mark_)
            state_().endApply(*mark_);
        return refuse();
    }
    started_ = true;
    g_restartFlag.store(&restartAsked_);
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

void DockWrite::restartingDock() noexcept
{
    if (auto* flag = g_restartFlag.load())
        flag->store(true);
}

DockWrite::DockWrite(Request request, int lockFd)
    : owner_(std::move(request.owner)), state_(std::move(request.state)), hooks_(std::move(request.hooks)),
      lockFd_(lockFd)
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
    if (g_restartFlag.load() == &restartAsked_)
        g_restartFlag.store(nullptr);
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
    writeJournal({true, mark_.value_or(""), owner_, preferences_});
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

bool DockWrite::rollBack(bool restartDock)
{
    if (!open_ || !started_)
        return false;
    open_ = false;
    if (!hooks_.restorePreferences(preferences_)) {
        // The journal and the mark stay: the next start (or write) tries again once the lock is free.
        release();
        return false;
    }
    if (restartDock)
        hooks_.restartDock();
    if (mark_)
        state_().endApply(*mark_);
    removeJournal();
    release();
    return true;
}

} // namespace tarnwick
