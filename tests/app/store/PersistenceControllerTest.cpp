// The store stack: first launch, recovery from a store of another model (set aside, never
// deleted), an unreadable store, and the operations that hop to the main context.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <unistd.h>

#include <asio/co_spawn.hpp>

#include "app/store/PersistenceController.h"
#include "core/model/DockPreset.h"
#include "core/model/Item.h"
#include "platform/log/LogStore.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"
#include "tests/platform/objectstore/ShelfModel.h"
#include "tests/support/TempDir.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace platform;
using namespace std::chrono_literals;

// Records the store notifications and what the store looked like when each arrived.
struct Notices {
    // The tests check this list both before and after draining the main queue, to show when a
    // notice arrives as well as which one.
    std::vector<std::string> names;
    std::vector<std::string> errors;
    // Set by a test after the controller is built, since observing has to begin earlier. While it
    // is null, notices are recorded but no presets are counted.
    PersistenceController* controller = nullptr;
    std::vector<std::size_t> presetsSeen;
    // Both callbacks keep this object's address, so it must stay where it was built. The tokens
    // are declared after the lists they write to, and are therefore destroyed before them.
    ObserverToken recreated = NotificationCenter::defaultCenter().addObserver(
        PersistenceController::kDatabaseRecreatedNotification, [this](const Notification& n) {
            names.push_back(n.name);
            if (controller && controller->isStoreReady())
                presetsSeen.push_back(controller->container().viewContext().fetch(DockPreset::fetchRequest())->size());
        });
    ObserverToken failed = NotificationCenter::defaultCenter().addObserver(
        PersistenceController::kInitializationFailedNotification, [this](const Notification& n) {
            names.push_back(n.name);
            // The placeholder tells a notice without an error text from one whose text is empty.
            errors.push_back(n.userInfo.string("error").value_or("<none>"));
        });
};

// The log belongs to the whole process and so holds lines of earlier tests as well; since leaves
// those out.
std::vector<std::string> logMessages(std::chrono::system_clock::time_point since)
{
    std::vector<std::string> out;
    for (auto& e : LogStore(LogScope::currentProcess).entries(since))
        if (e.category == "PersistenceController")
            out.push_back(e.message);
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The folder must exist, or the iterator throws. In sorted order a name ending in .sqlite comes
// before the same name with -shm or -wal added, so the first entry is the database itself.
std::vector<fs::path> setAsideFiles(const fs::path& folder)
{
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find("-incompatible-") != std::string::npos)
            out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// Runs an awaitable on the shared pool while the main queue turns, as the application does.
template<class T>
T await(asio::awaitable<T> work)
{
    // These locals are written by a task on the main queue, which this same thread runs below, so
    // they need no lock.
    bool done = false;
    std::exception_ptr failure;
    std::optional<T> value;
    // The work runs on the pool, but its outcome is posted back to the main queue. The calling
    // thread has to keep turning that queue, because the work may itself need to run something
    // there before it can finish.
    asio::co_spawn(poolExecutor(), std::move(work), [&](std::exception_ptr e, T v) {
        MainQueue::shared().post([&, e, v = std::move(v)]() mutable {
            failure = e;
            value = std::move(v);
            done = true;
        });
    });
    EXPECT_TRUE(MainQueue::shared().runUntil([&] { return done; }, 30s));
    // Rethrown as it was, so tests can catch the operation's own exception type.
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*value);
}

void await(asio::awaitable<void> work)
{
    // The other overload needs a value to carry back, so the work is wrapped in a coroutine that
    // returns an int nobody reads.
    await([](asio::awaitable<void> w) -> asio::awaitable<int> {
        co_await std::move(w);
        co_return 0;
    }(std::move(work)));
}

class PersistenceControllerTest : public ::testing::Test {
protected:
    // The order of these three matters: HOME needs the folder's path, and storeFile is worked out
    // from HOME.
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    const fs::path storeFile = paths::storeFile();
    // Notices left on the shared queue by an earlier test would otherwise reach this test's
    // observers.
    void SetUp() override { MainQueue::shared().drain(); }
};

TEST_F(PersistenceControllerTest, FirstLaunchCreatesTheFolderAndAnEmptyStoreQuietly)
{
    auto start = std::chrono::system_clock::now();
    Notices notices;
    PersistenceController controller(false);
    EXPECT_TRUE(controller.isStoreReady());
    EXPECT_TRUE(fs::exists(storeFile));
    EXPECT_TRUE(controller.safeViewContext()->fetch(DockPreset::fetchRequest())->empty());
    // Notices travel through the main queue, so an empty list means something only after this.
    MainQueue::shared().drain();
    EXPECT_TRUE(notices.names.empty());
    auto lines = logMessages(start);
    // The log has a placeholder where the path would be, so the user's folder does not show in it.
    EXPECT_TRUE(contains(lines, "Database location: <private>")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(contains(lines, "Core Data store loaded successfully"));
}

TEST_F(PersistenceControllerTest, StoreOfAnotherModelIsSetAsideAndAFreshOneAnnouncedAfterInit)
{
    // A crash image of a store written by another model: database, -wal and -shm files.
    TempDir elsewhere;
    // The entity has the same name as the real one but just a single attribute, so the file is a
    // sound database that does not fit the current model.
    auto otherModel = std::make_shared<const ManagedObjectModel>(
        "Tarnwick", "0",
        std::vector<EntityDescription>{EntityDescription("DockPreset", {{"name", AttributeType::string, true, {}}})});
    {
        // The files are copied while this stack is still open. SQLite normally folds the -wal into
        // the database and removes it when the last connection closes, and then there would be no
        // such file to copy.
        Stack old = Stack::open(elsewhere / "Tarnwick.sqlite", otherModel);
        old.context->insertNewObject("DockPreset")->setValue("name", "Old work");
        ASSERT_TRUE(old.context->save());
        fs::create_directories(storeFile.parent_path());
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::copy_file(elsewhere / ("Tarnwick.sqlite" + std::string(suffix)), storeFile.string() + suffix);
    }
    const auto start = std::chrono::system_clock::now();
    Notices notices;
    PersistenceController controller(false);
    // Set after construction but before the queue is drained, in time for the notice to count the
    // presets.
    notices.controller = &controller;

    // Initialisation has returned with the fresh store; the notice has not arrived yet.
    EXPECT_TRUE(notices.names.empty());
    ASSERT_TRUE(controller.isStoreReady());
    EXPECT_TRUE(controller.safeViewContext()->fetch(DockPreset::fetchRequest())->empty());

    MainQueue::shared().drain();
    EXPECT_EQ(notices.names, std::vector<std::string>{"DatabaseRecreated"});
    // When the notice arrived the new store could already be read, and it was empty.
    EXPECT_EQ(notices.presetsSeen, std::vector<std::size_t>{0});

    // The old store sits beside the new one, whole and readable.
    auto aside = setAsideFiles(storeFile.parent_path());
    ASSERT_FALSE(aside.empty());
    EXPECT_TRUE(aside[0].string().starts_with("Tarnwick-incompatible-")) << aside[0];
    EXPECT_EQ(aside[0].extension(), ".sqlite");
    for (auto& name : aside)
        EXPECT_TRUE(name.string().ends_with(".sqlite") || name.string().ends_with(".sqlite-wal")
                    || name.string().ends_with(".sqlite-shm"))
            << name;
    // Read by another program, so the result does not depend on the controller. The old row may
    // still be in the -wal alone, so that file must have been renamed along with the database for
    // the row to be found.
    ProcessRequest read;
    read.program = "/usr/bin/sqlite3";
    read.args = {(storeFile.parent_path() / aside[0]).string(), "SELECT ZNAME FROM ZDOCKPRESET;"};
    auto old = ProcessRunner().run(read);
    EXPECT_EQ(old.out, "Old work\n") << old.err;

    auto lines = logMessages(start);
    for (const char* line : {"Detected Core Data version incompatibility, attempting recovery...",
                             "Removed corrupted Core Data store", "Successfully recovered Core Data store"})
        EXPECT_TRUE(contains(lines, line)) << line << " in " << ::testing::PrintToString(lines);

    // The fresh store works, and a second launch finds it as it was left.
    auto& context = *controller.safeViewContext();
    context.insertNewObject<DockPreset>()->setName("Default");
    ASSERT_TRUE(context.save());
    // Opened while the first controller is still there; it must find the preset on disk and treat
    // the store as compatible.
    PersistenceController again(false);
    EXPECT_EQ(again.safeViewContext()->fetch(DockPreset::fetchRequest())->size(), 1u);
    MainQueue::shared().drain();
    // Still one: the second launch announced nothing.
    EXPECT_EQ(notices.names.size(), 1u);
}

TEST_F(PersistenceControllerTest, UnreadableStorePostsOnlyTheFailureAndStaysUntouched)
{
    // 8192 equal bytes lack SQLite's file header, so this is not a database of any model.
    const std::string garbage(8192, '\x5a');
    writeFile(storeFile, garbage);
    Notices notices;
    PersistenceController controller(false);
    EXPECT_TRUE(notices.names.empty());
    EXPECT_FALSE(controller.isStoreReady());
    EXPECT_EQ(controller.safeViewContext(), nullptr);

    MainQueue::shared().drain();
    EXPECT_EQ(notices.names, std::vector<std::string>{"CoreDataInitializationFailed"});
    EXPECT_EQ(notices.errors,
              std::vector<std::string>{"Core Data initialization failed. Some features may not work properly."});
    EXPECT_EQ(readFile(storeFile), garbage);
    EXPECT_TRUE(setAsideFiles(storeFile.parent_path()).empty());

    // Without a store the asynchronous operations refuse, and the main context finds nothing.
    for (int i = 0; i < 2; ++i) {
        // The two rounds try saving and a custom operation. Each must throw, and getting past the
        // await is itself recorded as a failure.
        try {
            if (i == 0)
                await(controller.saveContext());
            else
                await(controller.performSafeOperation([](ManagedObjectContext&) { return 1; }));
            ADD_FAILURE() << "no error thrown";
        } catch (const PersistenceError& e) {
            EXPECT_EQ(e.kind(), PersistenceError::Kind::storeNotReady);
            EXPECT_EQ(e.description(), "Core Data store is not ready");
        }
    }
    // The fetch gives an error result, not an empty list, so a missing store cannot be mistaken
    // for an empty library.
    EXPECT_FALSE(controller.container().viewContext().fetch(DockPreset::fetchRequest()));
    EXPECT_EQ(PersistenceError::saveFailed("disk full").description(), "Failed to save: disk full");
    EXPECT_EQ(PersistenceError::fetchFailed("gone").description(), "Failed to fetch: gone");
}

// A store damaged after it was written (cut short or emptied, as by a full disk or another
// program) is never opened as a fresh, empty library: it stays as it is, unloaded, and only the
// failure notice (the database alert) follows.
TEST_F(PersistenceControllerTest, ADamagedStoreIsKeptAndReportedNeverOpenedEmpty)
{
    struct Case {
        const char* what;
        std::uintmax_t size;
    };
    for (const Case& c : {Case{"zero bytes", 0}, Case{"cut to 4 KiB", 4096}}) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left behind, so that the writer below starts with a new
        // store.
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(storeFile.string() + suffix);
        {
            // The block closes the store before it is cut, so no open connection can write to the
            // file afterwards.
            PersistenceController writer(false);
            auto& context = *writer.safeViewContext();
            // The names alone come to 8350 characters, 10 of 208 and 30 of 209, which is more than
            // 8192. Cutting the file to 4096 bytes is therefore sure to lose part of it.
            for (int i = 0; i < 40; ++i)
                context.insertNewObject<DockPreset>()->setName("Preset " + std::to_string(i) + std::string(200, 'x'));
            ASSERT_TRUE(context.save());
        }
        MainQueue::shared().drain();
        // Also shows that the data reached the main file and is not waiting in the -wal.
        ASSERT_GT(fs::file_size(storeFile), 8192u);
        fs::resize_file(storeFile, c.size);
        // Taken after the damage: the comparison below is with the damaged bytes, not with the
        // store as it was written.
        const std::string damaged = readFile(storeFile);

        Notices notices;
        PersistenceController controller(false);
        EXPECT_FALSE(controller.isStoreReady());
        MainQueue::shared().drain();
        EXPECT_EQ(notices.names, std::vector<std::string>{"CoreDataInitializationFailed"});
        EXPECT_EQ(readFile(storeFile), damaged) << "kept as it was";
        EXPECT_TRUE(setAsideFiles(storeFile.parent_path()).empty());
    }
}

// A store the user cannot write (made read-only) is not opened either: every save would fail.
// Run by another user than root, whom no mode keeps from writing.
TEST_F(PersistenceControllerTest, AStoreThatCannotBeWrittenIsNotOpened)
{
    if (!fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "setpriv is not installed";
    const uid_t nobody = 65534;
    {
        PersistenceController writer(false);
        writer.safeViewContext()->insertNewObject<DockPreset>()->setName("Work");
        ASSERT_TRUE(writer.safeViewContext()->save());
    }
    MainQueue::shared().drain();
    // Opens the store in a child process under the other user's id, with the same HOME, so the
    // test process keeps its own rights.
    auto probe = [&] {
        ProcessRequest request;
        request.program = "/usr/bin/setpriv";
        request.args = {"--reuid=" + std::to_string(nobody), "--regid=" + std::to_string(nobody), "--clear-groups",
                        (buildDir() / STORE_PROBE).string()};
        request.environment["HOME"] = home.path().string();
        return ProcessRunner().run(request);
    };
    if (::geteuid() == 0) {
        // The writer ran as root, so the files have to be given to the other user. lchown changes
        // a link itself and not the file it points to.
        for (auto it = fs::recursive_directory_iterator(home.path()); it != fs::recursive_directory_iterator(); ++it)
            ASSERT_EQ(::lchown(it->path().c_str(), nobody, nobody), 0);
        // The iterator lists what is inside the folder but not the folder itself.
        ASSERT_EQ(::chown(home.path().c_str(), nobody, nobody), 0);
    } else if (::geteuid() != nobody) {
        GTEST_SKIP() << "needs root to run as another user";
    }
    // The same probe first succeeds on the writable store. The refusal further down can then come
    // only from the changed mode, not from the user or the setup.
    auto writable = probe();
    EXPECT_EQ(writable.exitStatus, 0) << writable.err;
    EXPECT_NE(writable.out.find("Work"), std::string::npos) << writable.out;

    fs::permissions(storeFile, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string before = readFile(storeFile);
    auto readOnly = probe();
    EXPECT_EQ(readOnly.exitStatus, 1);
    EXPECT_EQ(readOnly.err, "store not ready\n");
    EXPECT_EQ(readFile(storeFile), before);
}

TEST_F(PersistenceControllerTest, OperationsRunOnTheMainContextFromAnyThread)
{
    PersistenceController controller(false);
    const auto mainThread = std::this_thread::get_id();

    // From a pool thread: the operation hops to the main thread, its result comes back.
    auto [name, ranOnMain] = await(controller.performSafeOperation([&](ManagedObjectContext& context) {
        auto p = context.insertNewObject<DockPreset>();
        p->setName("Work");
        // Returns a copy of the name and not the object, which belongs to the main context. The
        // thread is compared here because this is where the operation runs.
        return std::make_pair(*p->name(), std::this_thread::get_id() == mainThread);
    }));
    EXPECT_EQ(name, "Work");
    EXPECT_TRUE(ranOnMain);
    // The operation does not save by itself; its change stays pending until saveContext.
    EXPECT_TRUE(controller.container().viewContext().hasChanges());

    await(controller.saveContext());
    EXPECT_FALSE(controller.container().viewContext().hasChanges());
    // A second controller reads the store anew, which shows that the save reached the disk.
    PersistenceController reader(false);
    EXPECT_EQ(reader.safeViewContext()->fetch(DockPreset::fetchRequest())->size(), 1u);

    // The operation's own error comes through unchanged.
    EXPECT_THROW(await(controller.performSafeOperation([](ManagedObjectContext&) -> int { throw std::out_of_range("x"); })),
                 std::out_of_range);

    // A failed save reports the store's error.
    auto p = controller.container().viewContext().insertNewObject<DockPreset>();
    // Empties an attribute the model requires, so the save fails at validation.
    p->setValue("order", std::monostate{});
    try {
        await(controller.saveContext());
        ADD_FAILURE() << "no error thrown";
    } catch (const ObjectStoreError& e) {
        EXPECT_EQ(e.code, objectstore_error::kValidationMissingMandatoryProperty);
    }
}

TEST_F(PersistenceControllerTest, PreviewHoldsTenItemsInMemory)
{
    auto& preview = PersistenceController::preview();
    // The same object on each call, so its contents are shared by everything in the process that
    // uses the preview.
    EXPECT_EQ(&preview, &PersistenceController::preview());
    auto items = preview.container().viewContext().fetch<Item>(Item::fetchRequest());
    ASSERT_TRUE(items);
    EXPECT_EQ(items->size(), 10u);
    for (auto& i : *items)
        EXPECT_TRUE(i->timestamp());
    // The items have been saved, not merely inserted.
    EXPECT_FALSE(preview.container().viewContext().hasChanges());
    // The preview must leave no trace on disk: not even the store's folder has been made.
    EXPECT_FALSE(fs::exists(storeFile.parent_path()));
}

} // namespace
} // namespace tarnwick::testing
