// Opening the store and reading 1,000 presets with their items in the user's order: through
// the object store, and the same rows with plain sqlite3 calls. The two run in turn, A B A B,
// and each side's CPU time (this thread's) is summed: the ratio of the sums is the object
// store's own cost over reading the rows (goal: at most 1.3).
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/model/DockFolderStack.h"
#include "core/model/DockPreset.h"
#include "core/model/TarnwickDataModel.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "bench/support/RatioReporter.h"

#include <ctime>

namespace fs = std::filesystem;
using namespace tarnwick;
using namespace tarnwick::platform;

namespace {

// Both readers compare their count with this, so a short read is reported as an error instead of
// passing for a fast one.
constexpr int kPresets = 1000;
constexpr int kItemsPerPreset = 5;

// Makes a new temporary folder on the first call and returns the same path from then on, so that
// the builder, both readers and the final removal agree on it. The store sits alone in that
// folder, which lets main delete the parent as a whole.
fs::path storePath()
{
    static const fs::path path = [] {
        std::string templ = (fs::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            std::abort();
        return fs::path(templ) / "Tarnwick.sqlite";
    }();
    return path;
}

// Writes 1,000 presets and 5,000 items in one save. Its coordinator and context are gone when it
// returns, so both readers start from the file. A failure aborts, as there would be nothing to
// compare.
void buildStore()
{
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(tarnwickDataModel());
    StoreDescription d;
    d.url = storePath();
    if (!coordinator->addPersistentStore(d))
        std::abort();
    ManagedObjectContext context(coordinator);
    // A fixed seed gives the same orders and shuffles in each run with the same standard library;
    // only the generated ids differ.
    std::mt19937 random(7);
    for (int p = 0; p < kPresets; ++p) {
        auto preset = context.insertNewObject<DockPreset>();
        preset->setId(Uuid::generate());
        preset->setName("Preset " + std::to_string(p));
        // 200 values for 1,000 presets, so about five share each one and the second sort key, the
        // creation date, has ties to break.
        preset->setOrder(static_cast<std::int16_t>(random() % 200));
        preset->setCreatedAt(dateFromReferenceSeconds(700000000.0 + p));
        std::string apps = "[";
        for (int a = 0; a < 12; ++a)
            apps += std::string(a ? "," : "") + "\"file:///Applications/App%20" + std::to_string(a) + ".app/\"";
        preset->setApps(apps + "]");
        std::vector<int> orders(kItemsPerPreset);
        for (int i = 0; i < kItemsPerPreset; ++i)
            orders[i] = i;
        // Items are inserted out of order, so that reading them back in the user's order takes a
        // real sort.
        std::shuffle(orders.begin(), orders.end(), random);
        for (int order : orders) {
            auto item = context.insertNewObject<DockFolderStack>();
            // Orders 0 and 3 become "url", and 1, 2 and 4 become "folder".
            item->setItemType(order % 3 == 0 ? "url" : "folder");
            item->setPath("file:///Users/me/Folder%20" + std::to_string(order) + "/");
            item->setUrl("file:///Users/me/Folder%20" + std::to_string(order) + "/");
            item->setLabel("Folder " + std::to_string(order));
            item->setDisplayAs("stack");
            item->setShowAs("grid");
            item->setSortOrder("name");
            item->setOrder(static_cast<std::int16_t>(order));
            item->setPreset(preset);
        }
    }
    if (!context.save())
        std::abort();
}

// CPU time of the calling thread: waiting for the disk is left out, and so is work done on any
// other thread.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Builds a new coordinator and context on each call, so no object loaded in one round is at hand
// in the next. Their teardown falls inside the caller's measured interval, as sqlite3_close does
// on the other side.
void readThroughObjectStore(benchmark::State& state)
{
    {
        auto coordinator = std::make_shared<PersistentStoreCoordinator>(tarnwickDataModel());
        StoreDescription d;
        d.url = storePath();
        if (!coordinator->addPersistentStore(d))
            state.SkipWithError("store did not open");
        ManagedObjectContext context(coordinator);
        auto request = DockPreset::fetchRequest();
        // The same order as the plain query's ORDER BY: order ascending, then the newest first.
        request.sortDescriptors = {{"order", true}, {"createdAt", false}};
        auto presets = context.fetch<DockPreset>(request);
        std::size_t bytes = 0;
        for (auto& p : *presets) {
            // Adding up the sizes makes the store deliver the values, not just a list of objects.
            // The dereferences rely on buildStore having set these attributes on every preset and
            // item.
            bytes += p->name()->size() + p->apps()->size();
            for (auto& item : p->folderStacksArray())
                bytes += item->path()->size() + item->label()->size() + item->url()->size();
        }
        if (presets->size() != kPresets)
            state.SkipWithError("wrong number of presets");
        benchmark::DoNotOptimize(bytes);
    }
}

// Owns a copy of every column, including those the byte count ignores, so that the plain side also
// pays for turning a whole row into an object.
struct PlainItem {
    std::string itemType, path, displayAs, showAs, sortOrder, url, label, displayType;
    int order;
};
struct PlainPreset {
    // The row's primary key, bound to the item query to find this preset's items.
    std::int64_t key;
    std::string id, name, appActions, appNotes, apps, pellorayConfig, lastContextStatus, lastContextNextSteps;
    double createdAt, lastContextUpdatedAt;
    int order;
    bool pellorayOnlyMode;
    std::vector<PlainItem> items;
};

// Copies the text, because SQLite's pointer lasts only until the next step, reset or finalize. A
// NULL column gives an empty string. The length is asked for after the text, since fetching the
// text may convert the value and change its size.
std::string text(sqlite3_stmt* s, int column)
{
    auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(s, column))) : std::string();
}

// Reads all the presets with one query, then runs a second prepared query once per preset for its
// items: 1,001 executions in all. It opens and closes its own connection, to match the coordinator
// built on the other side.
void readWithPlainSqlite(benchmark::State& state)
{
    {
        sqlite3* db = nullptr;
        // Without the CREATE flag, a missing file is not quietly replaced by an empty database.
        sqlite3_open_v2(storePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_stmt* list = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT Z_PK, ZID, ZNAME, ZAPPACTIONS, ZAPPNOTES, ZAPPS, ZCREATEDAT, ZORDER, ZPELLORAYCONFIG, "
                           "ZPELLORAYONLYMODE, ZLASTCONTEXTSTATUS, ZLASTCONTEXTNEXTSTEPS, ZLASTCONTEXTUPDATEDAT "
                           "FROM ZDOCKPRESET ORDER BY ZORDER, ZCREATEDAT DESC",
                           -1, &list, nullptr);
        std::vector<PlainPreset> presets;
        while (sqlite3_step(list) == SQLITE_ROW) {
            PlainPreset p;
            p.key = sqlite3_column_int64(list, 0);
            // The id is 16 raw bytes that can include zeros, so the length is given explicitly. It
            // relies on every preset having an id, as buildStore ensures.
            p.id.assign(static_cast<const char*>(sqlite3_column_blob(list, 1)), 16);
            p.name = text(list, 2);
            p.appActions = text(list, 3);
            p.appNotes = text(list, 4);
            p.apps = text(list, 5);
            p.createdAt = sqlite3_column_double(list, 6);
            p.order = sqlite3_column_int(list, 7);
            p.pellorayConfig = text(list, 8);
            p.pellorayOnlyMode = sqlite3_column_int(list, 9) != 0;
            p.lastContextStatus = text(list, 10);
            p.lastContextNextSteps = text(list, 11);
            p.lastContextUpdatedAt = sqlite3_column_double(list, 12);
            presets.push_back(std::move(p));
        }
        sqlite3_finalize(list);
        sqlite3_stmt* items = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT ZITEMTYPE, ZPATH, ZDISPLAYAS, ZSHOWAS, ZSORTORDER, ZURL, ZLABEL, ZDISPLAYTYPE, ZORDER "
                           "FROM ZDOCKFOLDERSTACK WHERE ZPRESET = ? ORDER BY ZORDER",
                           -1, &items, nullptr);
        std::size_t bytes = 0;
        for (auto& p : presets) {
            sqlite3_bind_int64(items, 1, p.key);
            while (sqlite3_step(items) == SQLITE_ROW)
                p.items.push_back({text(items, 0), text(items, 1), text(items, 2), text(items, 3), text(items, 4),
                                   text(items, 5), text(items, 6), text(items, 7), sqlite3_column_int(items, 8)});
            // A statement that has been stepped takes no new binding until it is reset, so without
            // this the next preset's key would be refused.
            sqlite3_reset(items);
            bytes += p.name.size() + p.apps.size();
            for (auto& i : p.items)
                bytes += i.path.size() + i.label.size() + i.url.size();
        }
        // Both statements are finalized by now; sqlite3_close returns SQLITE_BUSY while one is
        // still open.
        sqlite3_finalize(items);
        sqlite3_close(db);
        if (presets.size() != kPresets)
            state.SkipWithError("wrong number of presets");
        benchmark::DoNotOptimize(bytes);
    }
}

// One pair per iteration; the reported time is the object store's CPU time.
void BM_ObjectStoreAgainstPlainSqlite(benchmark::State& state)
{
    double store = 0, plain = 0;
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        readThroughObjectStore(state);
        const double middle = threadCpuSeconds();
        readWithPlainSqlite(state);
        const double end = threadCpuSeconds();
        // Only the first half of the pair is reported as the iteration's time; the plain read
        // shows up in the counters alone.
        state.SetIterationTime(middle - start);
        store += middle - start;
        plain += end - middle;
    }
    const double n = static_cast<double>(state.iterations());
    // The counters are averages per pair, while the ratio is taken from the sums. Over 100 pairs,
    // 2.4 s against 2.0 s gives 24 ms, 20 ms and 1.2.
    state.counters["store_cpu_ms"] = store / n * 1000;
    state.counters["plain_cpu_ms"] = plain / n * 1000;
    state.counters["ratio"] = plain > 0 ? store / plain : 0;
}

} // namespace

int main(int argc, char** argv)
{
    buildStore();
    // Manual time makes the library use the values given to SetIterationTime. The two-second
    // minimum is therefore two seconds of object store CPU time, and the run itself takes longer.
    benchmark::RegisterBenchmark("BM_ObjectStoreAgainstPlainSqlite", BM_ObjectStoreAgainstPlainSqlite)
        ->UseManualTime()
        ->MinTime(2.0)
        ->Unit(benchmark::kMillisecond);
    const int status = tarnwick::bench::runWithRatioLine(
        argc, argv, "objectstore", "ratio", 1.3,
        "plain sqlite3 calls reading the same rows (CPU of both, interleaved)");
    // Comes after the last read, and takes along any side files SQLite left next to the store.
    fs::remove_all(storePath().parent_path());
    return status;
}
