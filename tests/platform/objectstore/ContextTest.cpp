// Contexts: fetches that see unsaved changes, one object per row, relationships kept in step
// from both ends, delete rules, rollback, refresh, and saves that are all or nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/platform/objectstore/ShelfModel.h"
#include "tests/support/TempDir.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

class ContextTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path file = dir / "Store.sqlite";
    Stack stack = Stack::open(file);
    ManagedObjectContext& context = *stack.context;

    std::vector<std::string> fetchTitles(const std::string& entity, std::optional<Predicate> predicate = {},
                                         std::vector<SortDescriptor> sort = {}, std::size_t limit = 0)
    {
        FetchRequest r(entity);
        r.predicate = std::move(predicate);
        r.sortDescriptors = std::move(sort);
        r.fetchLimit = limit;
        auto found = context.fetch(r);
        EXPECT_TRUE(found) << (found ? "" : found.error().description());
        return found ? titles(*found) : std::vector<std::string>{};
    }
};

TEST_F(ContextTest, FetchesJudgeUnsavedChangesLikeSavedRows)
{
    auto a = newShelf(context, "A", 2);
    auto b = newShelf(context, "B", 1);
    auto c = newShelf(context, "C", 1);
    auto e = context.insertNewObject("Shelf"); // no title
    e->setValue("position", std::int64_t{3});
    auto dune = newBook(context, "Dune", a);
    newBook(context, "Loose", nullptr);
    ASSERT_TRUE(context.save());

    // Unsaved: a new shelf, a renamed one, a deleted one, a book moved to the new shelf.
    auto d = newShelf(context, "D", 0);
    b->setValue("title", "B2");
    context.deleteObject(*c);
    dune->setRelatedObject("shelf", d);
    auto newBookOnA = newBook(context, "Emma", a);

    const SortDescriptor byPosition{"position", true}, byTitle{"title", true}, byTitleDown{"title", false};
    struct Case {
        const char* what;
        std::string entity;
        std::optional<Predicate> predicate;
        std::vector<SortDescriptor> sort;
        std::size_t limit;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"all, sorted", "Shelf", {}, {byPosition, byTitle}, 0, {"D", "B2", "A", "<nil>"}},
        {"absent sorts first", "Shelf", {}, {byTitle}, 0, {"<nil>", "A", "B2", "D"}},
        {"descending", "Shelf", {}, {byTitleDown}, 0, {"D", "B2", "A", "<nil>"}},
        {"old title no longer matches", "Shelf", Predicate::equal("title", "B"), {}, 0, {}},
        {"new title matches", "Shelf", Predicate::equal("title", "B2"), {}, 0, {"B2"}},
        {"deleted never matches", "Shelf", Predicate::equal("title", "C"), {}, 0, {}},
        {"inserted matches", "Shelf", Predicate::equal("position", std::int64_t{0}), {}, 0, {"D"}},
        {"is absent", "Shelf", Predicate::isAbsent("title"), {}, 0, {"<nil>"}},
        {"and", "Shelf", Predicate::equal("position", std::int64_t{2}) && Predicate::equal("title", "A"), {}, 0, {"A"}},
        {"and, one side fails", "Shelf", Predicate::equal("position", std::int64_t{2}) && Predicate::equal("title", "B2"), {}, 0, {}},
        {"limit after merging", "Shelf", {}, {byPosition}, 2, {"D", "B2"}},
        {"text is exact", "Shelf", Predicate::equal("title", "a"), {}, 0, {}},
        {"owner, moved book excluded", "Book", Predicate::equalObject("shelf", a), {byTitle}, 0, {"Emma"}},
        {"owner not yet saved", "Book", Predicate::equalObject("shelf", d), {}, 0, {"Dune"}},
        {"no owner", "Book", Predicate::isAbsent("shelf"), {}, 0, {"Loose"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fetchTitles(c.entity, c.predicate, c.sort, c.limit), c.expected) << c.what;

    // Once saved, the store answers the same.
    ASSERT_TRUE(context.save());
    Stack fresh = Stack::open(file);
    for (const auto& c : cases) {
        if (c.predicate && !c.predicate->comparisons().empty() && c.predicate->comparisons()[0].object)
            continue; // objects of the first stack
        FetchRequest r(c.entity);
        r.predicate = c.predicate;
        r.sortDescriptors = c.sort;
        r.fetchLimit = c.limit;
        EXPECT_EQ(titles(fresh.context->fetch(r).value()), c.expected) << "fresh: " << c.what;
    }
}

TEST_F(ContextTest, BadRequestsFailWithoutThrowing)
{
    struct Case {
        const char* what;
        FetchRequest request;
    };
    FetchRequest unknownEntity("Cupboard");
    FetchRequest unknownKey("Shelf");
    unknownKey.predicate = Predicate::equal("colour", "red");
    FetchRequest wrongType("Shelf");
    wrongType.predicate = Predicate::equal("position", "two");
    FetchRequest outOfRange("Shelf");
    outOfRange.predicate = Predicate::equal("position", std::int64_t{70000});
    FetchRequest sortByRelationship("Book");
    sortByRelationship.sortDescriptors = {{"shelf", true}};
    FetchRequest toManyKey("Shelf");
    toManyKey.predicate = Predicate::isAbsent("books");
    for (const auto& c : {Case{"entity", unknownEntity}, Case{"key", unknownKey}, Case{"type", wrongType},
                          Case{"range", outOfRange}, Case{"sort", sortByRelationship}, Case{"to-many", toManyKey}}) {
        auto found = context.fetch(c.request);
        ASSERT_FALSE(found) << c.what;
        EXPECT_EQ(found.error().code, objectstore_error::kCoreData) << c.what;
    }
}

TEST_F(ContextTest, OneObjectPerRowWhicheverWayItIsReached)
{
    auto shelf = newShelf(context, "A", 0);
    newBook(context, "Dune", shelf);
    ASSERT_TRUE(context.save());
    const std::string uri = shelf->objectID().uriRepresentation();

    Stack other = Stack::open(file);
    auto& ctx = *other.context;
    auto book = ctx.fetch(FetchRequest("Book")).value().at(0);
    auto owner = book->relatedObject("shelf");
    ASSERT_TRUE(owner);
    EXPECT_TRUE(owner->isFault()); // reached through the book, not loaded yet
    EXPECT_EQ(titleOf(owner), "A");
    EXPECT_EQ(ctx.fetch(FetchRequest("Shelf")).value().at(0), owner);
    EXPECT_EQ(ctx.existingObject(*other.coordinator->managedObjectID(uri)).value(), owner);
    EXPECT_EQ(owner->relatedObjects("books").at(0), book);
    EXPECT_EQ(ctx.registeredObjects().size(), 2u);
}

// Saved deletions leave the context from anywhere among its objects: first, last and between.
// What stays is still registered once, and each row still reads back as the same object.
TEST_F(ContextTest, SavedDeletionsLeaveEveryOtherObjectRegisteredOnce)
{
    std::vector<std::shared_ptr<ManagedObject>> shelves;
    for (int i = 0; i < 12; ++i)
        shelves.push_back(newShelf(context, "S" + std::to_string(i), i));
    ASSERT_TRUE(context.save());

    const std::vector<std::vector<int>> rounds = {{0}, {11}, {3, 4, 8}, {1, 10}};
    std::vector<int> kept(12);
    for (int i = 0; i < 12; ++i)
        kept[i] = i;
    for (const auto& round : rounds) {
        for (int i : round) {
            context.deleteObject(*shelves[i]);
            kept.erase(std::find(kept.begin(), kept.end(), i));
        }
        ASSERT_TRUE(context.save());
        for (int i : round)
            EXPECT_EQ(shelves[i]->managedObjectContext(), nullptr);

        auto registered = context.registeredObjects();
        std::vector<ManagedObject*> expected, actual;
        for (int i : kept)
            expected.push_back(shelves[i].get());
        for (auto& o : registered)
            actual.push_back(o.get());
        std::sort(expected.begin(), expected.end());
        std::sort(actual.begin(), actual.end());
        EXPECT_EQ(actual, expected);

        auto fetched = context.fetch(FetchRequest("Shelf")).value();
        ASSERT_EQ(fetched.size(), kept.size());
        for (auto& o : fetched)
            EXPECT_NE(std::find(expected.begin(), expected.end(), o.get()), expected.end()) << titleOf(o);
        EXPECT_EQ(context.registeredObjects().size(), kept.size());
    }
}

TEST_F(ContextTest, RelationshipEndsStayInStep)
{
    auto a = newShelf(context, "A", 0);
    auto b = newShelf(context, "B", 1);
    auto book = newBook(context, "Dune", a);
    ASSERT_TRUE(context.save());
    ASSERT_EQ(titles(a->relatedObjects("books")), std::vector<std::string>{"Dune"});
    EXPECT_TRUE(b->relatedObjects("books").empty());

    b->addRelatedObject("books", book);
    EXPECT_EQ(book->relatedObject("shelf"), b);
    EXPECT_TRUE(a->relatedObjects("books").empty());
    EXPECT_EQ(titles(b->relatedObjects("books")), std::vector<std::string>{"Dune"});

    a->removeRelatedObject("books", book); // not a's: nothing happens
    EXPECT_EQ(book->relatedObject("shelf"), b);
    b->removeRelatedObject("books", book);
    EXPECT_EQ(book->relatedObject("shelf"), nullptr);
    EXPECT_TRUE(b->relatedObjects("books").empty());

    book->setRelatedObject("shelf", a);
    ASSERT_TRUE(context.save());
    Stack fresh = Stack::open(file);
    FetchRequest r("Shelf");
    r.predicate = Predicate::equal("title", "A");
    EXPECT_EQ(titles(fresh.context->fetch(r).value().at(0)->relatedObjects("books")), std::vector<std::string>{"Dune"});

    // Objects of two contexts cannot be joined.
    auto stranger = fresh.context->fetch(FetchRequest("Shelf")).value().at(0);
    EXPECT_THROW(book->setRelatedObject("shelf", stranger), std::invalid_argument);
    EXPECT_THROW(book->setRelatedObject("shelf", book), std::invalid_argument);
    EXPECT_THROW(book->setValue("title", std::int64_t{3}), std::invalid_argument);
}

TEST_F(ContextTest, DeleteRulesReachTheFile)
{
    for (DeleteRule rule : {DeleteRule::cascade, DeleteRule::nullify}) {
        TempDir here;
        Stack s = Stack::open(here / "Store.sqlite", shelfModel({.booksRule = rule}));
        auto shelf = newShelf(*s.context, "A", 0);
        auto kept = newShelf(*s.context, "B", 1);
        auto dune = newBook(*s.context, "Dune", shelf);
        auto emma = newBook(*s.context, "Emma", shelf);
        auto other = newBook(*s.context, "Other", kept);
        ASSERT_TRUE(s.context->save());

        s.context->deleteObject(*shelf);
        EXPECT_TRUE(shelf->isDeleted());
        EXPECT_EQ(dune->isDeleted(), rule == DeleteRule::cascade);
        EXPECT_EQ(dune->relatedObject("shelf"), nullptr);
        ASSERT_TRUE(s.context->save());
        EXPECT_EQ(shelf->managedObjectContext(), nullptr);

        Stack fresh = Stack::open(here / "Store.sqlite", shelfModel({.booksRule = rule}));
        FetchRequest books("Book");
        books.sortDescriptors = {{"title", true}};
        auto left = fresh.context->fetch(books).value();
        if (rule == DeleteRule::cascade) {
            EXPECT_EQ(titles(left), std::vector<std::string>{"Other"});
        } else {
            EXPECT_EQ(titles(left), (std::vector<std::string>{"Dune", "Emma", "Other"}));
            EXPECT_EQ(left[0]->relatedObject("shelf"), nullptr);
        }
        EXPECT_EQ(titles(fresh.context->fetch(FetchRequest("Shelf")).value()), std::vector<std::string>{"B"});
        (void)emma;
        (void)other;
    }

    // Deleting the to-one end takes the object out of its owner's set at once.
    auto shelf = newShelf(context, "A", 0);
    auto book = newBook(context, "Dune", shelf);
    auto unsaved = newBook(context, "Draft", shelf);
    ASSERT_TRUE(context.save());
    context.deleteObject(*book);
    context.deleteObject(*unsaved);
    EXPECT_TRUE(shelf->relatedObjects("books").empty());
    EXPECT_FALSE(shelf->isDeleted());
}

TEST_F(ContextTest, RollbackDiscardsEveryUnsavedChange)
{
    auto a = newShelf(context, "A", 0);
    auto b = newShelf(context, "B", 1);
    auto dune = newBook(context, "Dune", a);
    ASSERT_TRUE(context.save());
    const std::string saved = dumpDatabase(file);
    EXPECT_FALSE(context.hasChanges());

    std::vector<std::string> seen;
    auto watch = a->observe([&](std::string_view key) { seen.emplace_back(key); });

    a->setValue("title", "A2");
    dune->setRelatedObject("shelf", b);
    context.deleteObject(*b); // cascades to dune, which now sits on b
    auto inserted = newShelf(context, "New", 5);
    newBook(context, "Draft", a);
    ASSERT_TRUE(context.hasChanges());

    context.rollback();
    EXPECT_FALSE(context.hasChanges());
    EXPECT_EQ(titleOf(a), "A");
    EXPECT_FALSE(b->isDeleted());
    EXPECT_FALSE(dune->isDeleted());
    EXPECT_EQ(dune->relatedObject("shelf"), a);
    EXPECT_EQ(titles(a->relatedObjects("books")), std::vector<std::string>{"Dune"});
    EXPECT_TRUE(b->relatedObjects("books").empty());
    EXPECT_EQ(inserted->managedObjectContext(), nullptr);
    EXPECT_EQ(fetchTitles("Shelf", {}, {{"position", true}}), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(fetchTitles("Book"), std::vector<std::string>{"Dune"});
    EXPECT_EQ(seen.front(), "title");
    EXPECT_EQ(seen.back(), "");

    ASSERT_TRUE(context.save()); // nothing left to write
    EXPECT_EQ(dumpDatabase(file), saved);
}

TEST_F(ContextTest, FailedSaveLeavesTheFileAndTheContextAsTheyWere)
{
    auto a = newShelf(context, "A", 0);
    auto b = newShelf(context, "B", 1);
    newBook(context, "Dune", a);
    ASSERT_TRUE(context.save());

    // Another writer's trigger makes the database refuse one row in the middle of the save.
    {
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TRIGGER refuse BEFORE INSERT ON ZBOOK WHEN NEW.ZTITLE = 'poison' "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const std::string before = dumpDatabase(file);

    a->setValue("title", "A2");
    context.deleteObject(*b);
    auto fine = newBook(context, "Emma", a);
    auto poison = newBook(context, "poison", a);
    auto failed = context.save();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, objectstore_error::kPersistentStoreSave);
    EXPECT_NE(failed.error().localizedDescription.find("refused"), std::string::npos);
    EXPECT_EQ(dumpDatabase(file), before);

    EXPECT_TRUE(context.hasChanges());
    EXPECT_TRUE(fine->objectID().isTemporary());
    EXPECT_TRUE(b->isDeleted());
    EXPECT_EQ(titleOf(a), "A2");

    // Fixed, the same changes save, and keys continue where the file left them.
    poison->setValue("title", "Persuasion");
    ASSERT_TRUE(context.save());
    EXPECT_EQ(fine->objectID().primaryKey(), 2);
    EXPECT_EQ(poison->objectID().primaryKey(), 3);
    Stack fresh = Stack::open(file);
    EXPECT_EQ(titles(fresh.context->fetch(FetchRequest("Shelf")).value()), std::vector<std::string>{"A2"});
}

TEST_F(ContextTest, SavesRefuseMissingValuesAndDeletedOwnersBeforeWriting)
{
    auto a = newShelf(context, "A", 0);
    ASSERT_TRUE(context.save());
    const std::string before = dumpDatabase(file);

    a->setValue("position", std::monostate{});
    auto missing = context.save();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, objectstore_error::kValidationMissingMandatoryProperty);
    EXPECT_EQ(missing.error().localizedDescription, "position is a required value.");
    context.rollback();

    auto b = newShelf(context, "B", 1);
    ASSERT_TRUE(context.save());
    context.deleteObject(*b);
    newBook(context, "Orphan", b); // points at a shelf that is going away
    auto dangling = context.save();
    ASSERT_FALSE(dangling);
    EXPECT_EQ(dangling.error().code, objectstore_error::kManagedObjectValidation);
    context.rollback();
    EXPECT_NE(dumpDatabase(file), before); // b is still there
    EXPECT_EQ(fetchTitles("Shelf", {}, {{"position", true}}), (std::vector<std::string>{"A", "B"}));
}

TEST_F(ContextTest, ConcurrentChangeOfOneRowFailsTheLaterSave)
{
    auto a = newShelf(context, "A", 0);
    ASSERT_TRUE(context.save());

    Stack other = Stack::open(file);
    auto theirs = other.context->fetch(FetchRequest("Shelf")).value().at(0);
    theirs->setValue("title", "Theirs");
    a->setValue("title", "Mine");
    ASSERT_TRUE(other.context->save());

    auto lost = context.save();
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().code, objectstore_error::kMergeConflict);
    Stack fresh = Stack::open(file);
    EXPECT_EQ(titles(fresh.context->fetch(FetchRequest("Shelf")).value()), std::vector<std::string>{"Theirs"});

    // After a refresh that keeps the change, the save goes through on top of theirs.
    context.refresh(*a, true);
    EXPECT_EQ(titleOf(a), "Mine");
    ASSERT_TRUE(context.save());
}

TEST_F(ContextTest, RefreshDropsOrKeepsUnsavedChangesAndReadsTheStoreAgain)
{
    auto a = newShelf(context, "A", 0);
    auto b = newShelf(context, "B", 1);
    auto book = newBook(context, "Dune", a);
    ASSERT_TRUE(context.save());

    // Someone else renames A and moves the book.
    Stack other = Stack::open(file);
    FetchRequest byTitle("Shelf");
    byTitle.predicate = Predicate::equal("title", "A");
    auto theirA = other.context->fetch(byTitle).value().at(0);
    theirA->setValue("position", std::int64_t{9});
    theirA->setValue("title", "A-renamed");
    auto theirBook = other.context->fetch(FetchRequest("Book")).value().at(0);
    byTitle.predicate = Predicate::equal("title", "B");
    theirBook->setRelatedObject("shelf", other.context->fetch(byTitle).value().at(0));
    ASSERT_TRUE(other.context->save());

    ASSERT_EQ(titles(a->relatedObjects("books")), std::vector<std::string>{"Dune"}); // still the old view
    a->setValue("title", "Mine");
    context.refresh(*a, false);
    EXPECT_TRUE(a->isFault());
    EXPECT_FALSE(context.hasChanges());
    EXPECT_EQ(titleOf(a), "A-renamed");
    EXPECT_EQ(a->value("position"), AttributeValue(std::int64_t{9}));

    context.refresh(*book, false);
    EXPECT_EQ(book->relatedObject("shelf"), b);
    EXPECT_TRUE(a->relatedObjects("books").empty());
    EXPECT_EQ(titles(b->relatedObjects("books")), std::vector<std::string>{"Dune"});
}

TEST_F(ContextTest, ObjectsOutliveTheirContextWithoutItsRelationships)
{
    std::shared_ptr<ManagedObject> shelf, book;
    {
        Stack s = Stack::open(file);
        shelf = newShelf(*s.context, "A", 0);
        book = newBook(*s.context, "Dune", shelf);
        ASSERT_TRUE(s.context->save());
    }
    EXPECT_EQ(shelf->managedObjectContext(), nullptr);
    EXPECT_EQ(titleOf(shelf), "A");
    EXPECT_EQ(book->relatedObject("shelf"), nullptr);
    EXPECT_TRUE(shelf->relatedObjects("books").empty());
    EXPECT_THROW(book->setRelatedObject("shelf", shelf), std::invalid_argument);
}

} // namespace
} // namespace tarnwick::testing

namespace tarnwick::testing {
namespace {

std::vector<std::string> titlesOf(const std::vector<std::shared_ptr<ManagedObject>>& objects)
{
    std::vector<std::string> out;
    for (auto& o : objects)
        out.push_back(o->managedObjectContext() ? std::get<std::string>(o->value("title")) : "(gone)");
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ContextChangeNotifications, ObjectsAnnounceWillAndDidChangeInOrder)
{
    TempDir dir;
    Stack stack = Stack::open(dir / "Store.sqlite");
    auto shelf = newShelf(*stack.context, "A", 1);
    auto book = newBook(*stack.context, "Dune", nullptr);
    std::vector<std::string> heard;
    auto will = shelf->observeWillChange([&](std::string_view key) { heard.push_back("will " + std::string(key)); });
    auto did = shelf->observe([&](std::string_view key) { heard.push_back("did " + std::string(key)); });

    shelf->setValue("title", "B");
    shelf->setValue("title", "B"); // the same value changes nothing
    book->setRelatedObject("shelf", shelf);
    shelf->willChangeValue("notes");
    shelf->didChangeValue("notes");
    EXPECT_EQ(heard, (std::vector<std::string>{"will title", "did title", "will books", "did books", "will notes",
                                               "did notes"}));
}

TEST(ContextChangeNotifications, ASaveReportsWhatItWroteAndAnotherContextMergesIt)
{
    TempDir dir;
    Stack first = Stack::open(dir / "Store.sqlite");
    auto kept = newShelf(*first.context, "Kept", 1);
    auto renamed = newShelf(*first.context, "Old name", 2);
    auto removed = newShelf(*first.context, "Removed", 3);
    ASSERT_TRUE(first.context->save());

    // A second context over the same store, holding the objects the first will change.
    ManagedObjectContext second(first.coordinator);
    auto all = second.fetch(FetchRequest("Shelf"));
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 3u);

    std::vector<ContextChanges> saves, merges;
    auto onSave = first.context->observeDidSave([&](const ContextChanges& c) { saves.push_back(c); });
    auto onMerge = second.observeObjectsDidChange([&](const ContextChanges& c) { merges.push_back(c); });
    int defaultCentreSaves = 0;
    auto global = NotificationCenter::defaultCenter().addObserver(
        ManagedObjectContext::didSaveNotification, [&](const Notification& n) {
            if (std::any_cast<ManagedObjectContext*>(n.object) == first.context.get())
                ++defaultCentreSaves;
        });

    ASSERT_TRUE(first.context->save()) << "nothing to save posts nothing";
    EXPECT_TRUE(saves.empty());

    newShelf(*first.context, "New", 4);
    renamed->setValue("title", "New name");
    first.context->deleteObject(*removed);
    kept->setValue("title", "Kept"); // unchanged value: not an update
    ASSERT_TRUE(first.context->save());

    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(defaultCentreSaves, 1);
    const ContextChanges& saved = saves.front();
    EXPECT_EQ(titlesOf(saved.inserted), std::vector<std::string>{"New"});
    EXPECT_EQ(titlesOf(saved.updated), std::vector<std::string>{"New name"});
    EXPECT_EQ(saved.deletedIDs.size(), 1u);
    EXPECT_EQ(saved.deletedIDs.front(), removed->objectID());
    EXPECT_FALSE(saved.insertedIDs.front().isTemporary()) << "inserted objects are reported with their stored identity";

    second.mergeChanges(saved);
    ASSERT_EQ(merges.size(), 1u);
    EXPECT_EQ(titlesOf(merges.front().updated), std::vector<std::string>{"New name"});
    EXPECT_EQ(merges.front().deletedIDs.size(), 1u);
    EXPECT_EQ(merges.front().insertedIDs.size(), 1u);
    auto after = second.fetch(FetchRequest("Shelf"));
    ASSERT_TRUE(after);
    EXPECT_EQ(titlesOf(*after), (std::vector<std::string>{"Kept", "New", "New name"}));
    for (auto& o : *all)
        if (o->objectID() == removed->objectID()) {
            EXPECT_EQ(o->managedObjectContext(), nullptr) << "a deleted object leaves the merging context";
        }
}

TEST(ContextChangeNotifications, LocalChangesAreAnnouncedOncePerTurnAndBySaveAndRollback)
{
    TempDir dir;
    Stack stack = Stack::open(dir / "Store.sqlite");
    auto& context = *stack.context;
    auto shelf = newShelf(context, "Saved", 1);
    ASSERT_TRUE(context.save());

    std::vector<ContextChanges> changes;
    auto token = context.observeObjectsDidChange([&](const ContextChanges& c) { changes.push_back(c); });
    std::vector<std::function<void()>> turn; // the loop the context asks to run its announcement
    context.setPendingChangesScheduler([&](std::function<void()> work) { turn.push_back(std::move(work)); });
    auto runTurn = [&] {
        auto work = std::move(turn);
        turn.clear();
        for (auto& w : work)
            w();
    };

    auto draft = newShelf(context, "Draft", 2);
    draft->setValue("title", "Draft 2"); // still one insertion
    shelf->setValue("title", "Renamed");
    shelf->setValue("title", "Renamed again");
    EXPECT_EQ(turn.size(), 1u) << "one announcement per turn, however many changes";
    EXPECT_TRUE(changes.empty());
    runTurn();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(titlesOf(changes[0].inserted), std::vector<std::string>{"Draft 2"});
    EXPECT_EQ(titlesOf(changes[0].updated), std::vector<std::string>{"Renamed again"});

    // An insert deleted again before any announcement never happened; the save announces what
    // is still pending before it writes.
    auto gone = newShelf(context, "Gone", 3);
    context.deleteObject(*gone);
    shelf->setValue("title", "Final");
    ASSERT_TRUE(context.save());
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_TRUE(changes[1].inserted.empty());
    EXPECT_EQ(titlesOf(changes[1].updated), std::vector<std::string>{"Final"});
    runTurn(); // the turn asked for earlier has nothing left
    EXPECT_EQ(changes.size(), 2u);

    // A rollback announces what it undid: the insert leaves, the deletion returns, the change reverts.
    auto temporary = newShelf(context, "Temporary", 4);
    context.deleteObject(*draft);
    shelf->setValue("title", "Unsaved");
    context.rollback();
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[2].deleted.size(), 1u);
    EXPECT_EQ(changes[2].deleted[0], temporary);
    EXPECT_EQ(titlesOf(changes[2].inserted), std::vector<std::string>{"Draft 2"});
    EXPECT_EQ(titlesOf(changes[2].updated), std::vector<std::string>{"Final"});
    runTurn();
    EXPECT_EQ(changes.size(), 3u);
    context.setPendingChangesScheduler(nullptr);
}

} // namespace
} // namespace tarnwick::testing
