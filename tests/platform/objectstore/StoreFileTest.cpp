// The store file: what a save leaves in it, reading it back through a fresh stack, and the
// files the store refuses to open.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/platform/objectstore/ShelfModel.h"
#include "tests/support/TempDir.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs one query on the file through its own connection; rows as "a|b|c" lines.
std::vector<std::string> query(const fs::path& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    std::vector<std::string> rows;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        rows.push_back(std::string("error: ") + sqlite3_errmsg(db));
    } else {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                auto* v = sqlite3_column_text(stmt, i);
                row += (i ? "|" : "") + std::string(v ? reinterpret_cast<const char*>(v) : "NULL");
            }
            rows.push_back(row);
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

TEST(StoreFile, SavedObjectsKeepEveryValueAndRelationshipInAFreshStack)
{
    TempDir dir;
    const fs::path file = dir / "Store.sqlite";
    const auto ident = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").value();
    const Date created = dateFromReferenceSeconds(700000000.25);
    std::string shelfURI;
    {
        auto s = Stack::open(file);
        auto shelf = newShelf(*s.context, "Kitchen", -3);
        shelf->setValue("ident", ident);
        shelf->setValue("created", created);
        shelf->setValue("pinned", true);
        shelf->setValue("weight", 2.5);
        shelf->setValue("photo", Data{0, 1, 2, 255});
        shelf->setValue("count", std::int64_t{1} << 40);
        newBook(*s.context, "Dune", shelf);
        newBook(*s.context, "Emma", shelf);
        newShelf(*s.context, "Hall", 1); // empty values stay absent
        ASSERT_TRUE(s.context->save());
        shelfURI = shelf->objectID().uriRepresentation();
    }

    auto s = Stack::open(file);
    FetchRequest request("Shelf");
    request.sortDescriptors = {{"position", true}};
    auto shelves = s.context->fetch(request).value();
    ASSERT_EQ(titles(shelves), (std::vector<std::string>{"Kitchen", "Hall"}));
    auto& kitchen = shelves[0];
    EXPECT_EQ(kitchen->value("position"), AttributeValue(std::int64_t{-3}));
    EXPECT_EQ(kitchen->value("ident"), AttributeValue(ident));
    EXPECT_EQ(kitchen->value("created"), AttributeValue(created));
    EXPECT_EQ(kitchen->value("pinned"), AttributeValue(true));
    EXPECT_EQ(kitchen->value("weight"), AttributeValue(2.5));
    EXPECT_EQ(kitchen->value("photo"), AttributeValue(Data{0, 1, 2, 255}));
    EXPECT_EQ(kitchen->value("count"), AttributeValue(std::int64_t{1} << 40));
    for (auto key : {"ident", "created", "weight", "photo", "count"})
        EXPECT_TRUE(isAbsent(shelves[1]->value(key))) << key;
    EXPECT_EQ(shelves[1]->value("pinned"), AttributeValue(false));

    auto books = kitchen->relatedObjects("books");
    auto bookTitles = titles(books);
    std::sort(bookTitles.begin(), bookTitles.end());
    EXPECT_EQ(bookTitles, (std::vector<std::string>{"Dune", "Emma"}));
    for (auto& b : books)
        EXPECT_EQ(b->relatedObject("shelf"), kitchen);
    EXPECT_TRUE(shelves[1]->relatedObjects("books").empty());

    // The URI written before names the same object in the new stack.
    auto id = s.coordinator->managedObjectID(shelfURI);
    ASSERT_TRUE(id);
    EXPECT_EQ(s.context->existingObject(*id).value(), kitchen);
}

TEST(StoreFile, LayoutIsCoreDatasWithUuidBlobsReferenceDatesAndOwnerKeys)
{
    TempDir dir;
    const fs::path file = dir / "Store.sqlite";
    auto s = Stack::open(file);
    auto shelf = newShelf(*s.context, "Kitchen", 4);
    shelf->setValue("ident", Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f").value());
    shelf->setValue("created", dateFromReferenceSeconds(86400.5));
    newBook(*s.context, "Dune", shelf);
    newBook(*s.context, "Emma", nullptr);
    ASSERT_TRUE(s.context->save());

    EXPECT_EQ(query(file, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(query(file, "SELECT Z_ENT, Z_NAME, Z_MAX FROM Z_PRIMARYKEY ORDER BY Z_ENT"),
              (std::vector<std::string>{"1|Book|2", "2|Shelf|1"}));
    EXPECT_EQ(query(file, "SELECT Z_UUID FROM Z_METADATA WHERE Z_VERSION = 1"),
              std::vector<std::string>{*s.coordinator->storeIdentifier()});
    EXPECT_EQ(query(file, "SELECT Z_PK, Z_ENT, Z_OPT, ZTITLE, ZPOSITION, hex(ZIDENT), typeof(ZCREATED), ZCREATED FROM ZSHELF"),
              std::vector<std::string>{"1|2|1|Kitchen|4|E621E1F8C36C495A93FC0C247A3E6E5F|real|86400.5"});
    EXPECT_EQ(query(file, "SELECT Z_PK, ZTITLE, ZSHELF FROM ZBOOK ORDER BY Z_PK"),
              (std::vector<std::string>{"1|Dune|1", "2|Emma|NULL"}));

    // A change raises the row's Z_OPT; new rows continue after Z_MAX.
    shelf->setValue("title", "Pantry");
    newShelf(*s.context, "Hall", 0);
    ASSERT_TRUE(s.context->save());
    EXPECT_EQ(query(file, "SELECT Z_PK, Z_OPT, ZTITLE FROM ZSHELF ORDER BY Z_PK"),
              (std::vector<std::string>{"1|2|Pantry", "2|1|Hall"}));
}

// Dates another writer left in the file: one the clock holds reads as itself, however far from
// 2001; one past its range (or not a number) reads as absent, like any value the model cannot hold.
TEST(StoreFile, DatesPastTheClocksRangeReadAsAbsent)
{
    TempDir dir;
    const fs::path file = dir / "Store.sqlite";
    {
        auto s = Stack::open(file);
        for (int i = 0; i < 5; ++i)
            newShelf(*s.context, "Shelf " + std::to_string(i), i);
        ASSERT_TRUE(s.context->save());
    }
    const std::vector<std::pair<const char*, std::optional<double>>> cases{
        {"-9999999999", -9999999999.0}, {"700000000.5", 700000000.5}, {"1e300", std::nullopt},
        {"-1e19", std::nullopt}, {"'soon'", std::nullopt}};
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string sql = "UPDATE ZSHELF SET ZCREATED = " + std::string(cases[i].first)
                              + " WHERE ZPOSITION = " + std::to_string(i);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }
    sqlite3_close(db);

    auto s = Stack::open(file);
    FetchRequest request("Shelf");
    request.sortDescriptors = {{"position", true}};
    auto shelves = s.context->fetch(request).value();
    ASSERT_EQ(shelves.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        const AttributeValue created = shelves[i]->value("created");
        if (!cases[i].second) {
            EXPECT_TRUE(isAbsent(created));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Date>(created));
        EXPECT_NEAR(referenceDateSeconds(std::get<Date>(created)), *cases[i].second, 1e-3);
    }
}

TEST(StoreFile, ObjectUrisNameTheStoreEntityAndKey)
{
    TempDir dir;
    auto s = Stack::open(dir / "Store.sqlite");
    auto shelf = newShelf(*s.context, "Kitchen", 0);
    const std::string temporary = shelf->objectID().uriRepresentation();
    EXPECT_EQ(temporary.rfind("x-coredata:///Shelf/t", 0), 0u) << temporary;
    EXPECT_FALSE(s.coordinator->managedObjectID(temporary)); // only saved objects resolve
    ASSERT_TRUE(s.context->save());

    const std::string store = *s.coordinator->storeIdentifier();
    EXPECT_EQ(shelf->objectID().uriRepresentation(), "x-coredata://" + store + "/Shelf/p1");

    std::string lower = store;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    const std::vector<std::string> unresolved = {
        "x-coredata://" + Uuid::generate().string() + "/Shelf/p1", // another store
        "x-coredata://" + store + "/Cupboard/p1",
        "x-coredata://" + store + "/Shelf/p0",
        "x-coredata://" + store + "/Shelf/p1x",
        "x-coredata://" + store + "/Shelf/1",
        "x-coredata://" + store + "/Shelf",
        "https://" + store + "/Shelf/p1",
        "",
    };
    for (auto& uri : unresolved)
        EXPECT_FALSE(s.coordinator->managedObjectID(uri)) << uri;
    EXPECT_TRUE(s.coordinator->managedObjectID("x-coredata://" + lower + "/Shelf/p1"));

    // A well-formed URI of a row that does not exist resolves to an identity, not an object.
    auto ghost = s.coordinator->managedObjectID("x-coredata://" + store + "/Shelf/p99");
    ASSERT_TRUE(ghost);
    auto missing = s.context->existingObject(*ghost);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, objectstore_error::kReferentialIntegrity);
    // Nor does the URI of a book name a shelf.
    auto book = newBook(*s.context, "Dune", shelf);
    ASSERT_TRUE(s.context->save());
    auto bookID = s.coordinator->managedObjectID(book->objectID().uriRepresentation()).value();
    EXPECT_EQ(&bookID.entity(), s.coordinator->managedObjectModel().entity("Book"));
}

TEST(StoreFile, RefusesFilesItCannotUseAndLeavesThemAlone)
{
    TempDir dir;
    const fs::path current = dir / "Current.sqlite";
    { Stack::open(current, shelfModel({.extraAttribute = true})); }
    const std::string currentBefore = dumpDatabase(current);

    const fs::path garbage = dir / "Garbage.sqlite";
    writeFile(garbage, std::string(4096, 'x'));

    const fs::path foreign = dir / "Foreign.sqlite";
    {
        sqlite3* db = nullptr;
        sqlite3_open(foreign.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('keep me');", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    const std::string foreignBefore = dumpDatabase(foreign);

    struct Case {
        fs::path file;
        long code;
    };
    for (const Case& c : {Case{current, objectstore_error::kPersistentStoreIncompatibleVersionHash},
                          Case{garbage, objectstore_error::kFileReadCorruptFile},
                          Case{foreign, objectstore_error::kFileReadCorruptFile}}) {
        PersistentStoreCoordinator coordinator(shelfModel());
        StoreDescription d;
        d.url = c.file;
        auto added = coordinator.addPersistentStore(d);
        ASSERT_FALSE(added) << c.file;
        EXPECT_EQ(added.error().code, c.code) << c.file;
        EXPECT_EQ(added.error().domain, "NSCocoaErrorDomain");
        EXPECT_FALSE(coordinator.hasPersistentStore());
    }
    EXPECT_EQ(readFile(garbage), std::string(4096, 'x'));
    EXPECT_EQ(dumpDatabase(current), currentBefore);
    EXPECT_EQ(dumpDatabase(foreign), foreignBefore);
    EXPECT_FALSE(fs::exists(dir / "Garbage.sqlite-wal"));
}

TEST(StoreFile, MissingFoldersAndEmptyFilesBecomeFreshStores)
{
    TempDir dir;
    const fs::path nested = dir / "a" / "b" / "Store.sqlite";
    const fs::path empty = dir / "Empty.sqlite";
    writeFile(empty, "");
    for (auto& file : {nested, empty}) {
        auto s = Stack::open(file);
        newShelf(*s.context, "Kitchen", 0);
        EXPECT_TRUE(s.context->save()) << file;
        EXPECT_EQ(query(file, "SELECT ZTITLE FROM ZSHELF"), std::vector<std::string>{"Kitchen"});
    }
}

TEST(StoreFile, DevNullKeepsEachStoreInMemory)
{
    StoreDescription d;
    d.url = fs::path("/dev/null");
    auto a = std::make_shared<PersistentStoreCoordinator>(shelfModel());
    auto b = std::make_shared<PersistentStoreCoordinator>(shelfModel());
    ASSERT_TRUE(a->addPersistentStore(d));
    ASSERT_TRUE(b->addPersistentStore(d));
    EXPECT_NE(a->storeIdentifier(), b->storeIdentifier());

    ManagedObjectContext inA(a), inB(b);
    newShelf(inA, "Kitchen", 0);
    ASSERT_TRUE(inA.save());
    EXPECT_EQ(titles(inA.fetch(FetchRequest("Shelf")).value()), std::vector<std::string>{"Kitchen"});
    EXPECT_TRUE(inB.fetch(FetchRequest("Shelf")).value().empty());
}

} // namespace
} // namespace tarnwick::testing
