// Reads that the store answers in part while the context holds unsaved changes: limited fetches,
// counts and maxima see inserted, deleted and changed objects as a fetch of everything would; a
// partial fetch holds what it asked for and loads the rest when read; the store keeps the
// application's own metadata values.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "tests/platform/objectstore/ShelfModel.h"
#include "tests/support/TempDir.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kShelves = 20;

class PendingQueries;

struct Change {
    const char* what;
    std::function<void(ManagedObjectContext&, PendingQueries&)> make;
};

// Shelves "S1" to "S20" at positions 1 to 20, saved.
class PendingQueries : public ::testing::Test {
public:
    void SetUp() override
    {
        Stack seed = Stack::open(file);
        for (int i = 1; i <= kShelves; ++i)
            newShelf(*seed.context, "S" + std::to_string(i), i);
        ASSERT_TRUE(seed.context->save());
    }

    std::shared_ptr<ManagedObject> shelf(ManagedObjectContext& context, const std::string& title)
    {
        FetchRequest r("Shelf");
        r.predicate = Predicate::equal("title", title);
        return context.fetch(r).value().at(0);
    }

    // One pending change: the answers with it pending against the answers once it is saved.
    void check(const Change& change, const FetchRequest& titled);

    static FetchRequest firstByPosition(std::size_t limit)
    {
        FetchRequest r("Shelf");
        r.sortDescriptors = {{"position", true}};
        r.fetchLimit = limit;
        return r;
    }

    TempDir dir;
    fs::path file = dir / "Store.sqlite";
};

TEST_F(PendingQueries, LimitedFetchesCountsAndMaximaSeeUnsavedChanges)
{
    auto moveTo = [](const char* title, std::int64_t position) {
        return [=](ManagedObjectContext& c, PendingQueries& t) { t.shelf(c, title)->setValue("position", position); };
    };
    const std::vector<Change> changes = {
        {"an insert that sorts first", [](ManagedObjectContext& c, PendingQueries&) { newShelf(c, "New", 0); }},
        {"an insert that sorts last", [](ManagedObjectContext& c, PendingQueries&) { newShelf(c, "New", 99); }},
        {"a deleted object inside the limit",
         [](ManagedObjectContext& c, PendingQueries& t) { c.deleteObject(*t.shelf(c, "S2")); }},
        {"more deleted objects than the limit",
         [](ManagedObjectContext& c, PendingQueries& t) {
             for (const char* title : {"S1", "S2", "S3", "S4", "S5"})
                 c.deleteObject(*t.shelf(c, title));
         }},
        {"every object deleted",
         [](ManagedObjectContext& c, PendingQueries& t) {
             for (int i = 1; i <= kShelves; ++i)
                 c.deleteObject(*t.shelf(c, "S" + std::to_string(i)));
         }},
        {"a sort key changed out of the limit", moveTo("S1", 50)},
        {"a sort key changed into the limit", moveTo("S20", 0)},
        {"the largest key changed down", moveTo("S20", 1)},
        {"a title changed inside the limit",
         [](ManagedObjectContext& c, PendingQueries& t) { t.shelf(c, "S2")->setValue("title", "Renamed"); }},
        {"an insert deleted again",
         [](ManagedObjectContext& c, PendingQueries&) { c.deleteObject(*newShelf(c, "Gone", 0)); }},
    };
    FetchRequest titled("Shelf");
    titled.predicate = Predicate::equal("title", "S3");
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        check(change, titled);
        // Back to the twenty shelves for the next case.
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(file.string() + suffix);
        SetUp();
    }
}

void PendingQueries::check(const Change& change, const FetchRequest& titled)
{
    {
        // What the context answers with the change pending...
        Stack stack = Stack::open(file);
        change.make(*stack.context, *this);
        auto& context = *stack.context;
        const auto first3 = titles(context.fetch(firstByPosition(3)).value());
        const auto count = context.count(FetchRequest("Shelf")).value();
        const auto countTitled = context.count(titled).value();
        const auto countLimited = context.count(firstByPosition(4)).value();
        const auto highest = context.maximum(FetchRequest("Shelf"), "position").value();

        // ...is what the store answers once it is saved.
        context.processPendingChanges();
        const auto everything = titles(context.fetch(firstByPosition(0)).value());
        ASSERT_TRUE(context.save());
        Stack fresh = Stack::open(file);
        EXPECT_EQ(first3, titles(fresh.context->fetch(firstByPosition(3)).value()));
        EXPECT_EQ(first3, std::vector<std::string>(everything.begin(),
                                                   everything.begin() + std::min<std::ptrdiff_t>(3, everything.size())));
        EXPECT_EQ(count, fresh.context->fetch(FetchRequest("Shelf")).value().size());
        EXPECT_EQ(countTitled, fresh.context->fetch(titled).value().size());
        EXPECT_EQ(countLimited, std::min<std::size_t>(4, count));
        AttributeValue expectedHighest;
        const auto all = fresh.context->fetch(FetchRequest("Shelf")).value();
        for (auto& o : all)
            if (compareAttributeValues(o->value("position"), expectedHighest) > 0)
                expectedHighest = o->value("position");
        EXPECT_EQ(highest, expectedHighest);
    }
}

TEST_F(PendingQueries, ALimitedFetchReadsOnlyTheRowsItNeedsWhileChangesArePending)
{
    Stack stack = Stack::open(file);
    auto& context = *stack.context;
    newShelf(context, "New", 0);
    context.deleteObject(*shelf(context, "S1")); // registers S1, which stays registered until saved
    const auto before = context.registeredObjects().size();

    ASSERT_EQ(titles(context.fetch(firstByPosition(2)).value()), (std::vector<std::string>{"New", "S2"}));
    // The new shelf, S1, and the three rows the store handed over (S1 among them, passed over).
    EXPECT_LE(context.registeredObjects().size(), before + 2) << "every row was read";
}

TEST_F(PendingQueries, MaximaAndCountsOfWhatNothingHolds)
{
    Stack stack = Stack::open(file);
    auto& context = *stack.context;
    FetchRequest none("Shelf");
    none.predicate = Predicate::equal("title", "Nobody");
    EXPECT_EQ(context.maximum(none, "position").value(), AttributeValue());
    EXPECT_EQ(context.count(none).value(), 0u);
    // Absent values are not the largest.
    EXPECT_EQ(context.maximum(FetchRequest("Shelf"), "weight").value(), AttributeValue());
    shelf(context, "S4")->setValue("weight", 2.5);
    EXPECT_EQ(context.maximum(FetchRequest("Shelf"), "weight").value(), AttributeValue(2.5));

    EXPECT_FALSE(context.maximum(FetchRequest("Shelf"), "colour"));
    EXPECT_FALSE(context.count(FetchRequest("Cupboard")));
    // A book on a shelf that is not saved yet can only be an unsaved book.
    auto unsaved = newShelf(context, "New", 0);
    newBook(context, "Dune", unsaved);
    FetchRequest onUnsaved("Book");
    onUnsaved.predicate = Predicate::equalObject("shelf", unsaved);
    EXPECT_EQ(context.count(onUnsaved).value(), 1u);
}

TEST_F(PendingQueries, APartialFetchHoldsWhatItAskedForAndLoadsTheRestWhenRead)
{
    {
        Stack writer = Stack::open(file);
        shelf(*writer.context, "S1")->setValue("weight", 1.5);
        ASSERT_TRUE(writer.context->save());
    }
    Stack stack = Stack::open(file);
    auto& context = *stack.context;
    auto loaded = shelf(context, "S3");
    loaded->setValue("title", "Mine");

    FetchRequest request = firstByPosition(0);
    request.propertiesToFetch = {"title"};
    auto found = context.fetch(request).value();
    ASSERT_EQ(found.size(), static_cast<std::size_t>(kShelves));
    EXPECT_EQ(titleOf(found[2]), "Mine") << "a loaded object keeps its unsaved changes";
    EXPECT_FALSE(found[2]->isFault());
    auto first = found[0];
    EXPECT_TRUE(first->isFault());
    EXPECT_EQ(titleOf(first), "S1");
    EXPECT_EQ(first->value("position"), AttributeValue(std::int64_t{1})) << "the sort key came along";
    EXPECT_TRUE(first->isFault()) << "reading what was fetched loads nothing";
    EXPECT_EQ(first->value("weight"), AttributeValue(1.5)) << "anything else loads the row";
    EXPECT_FALSE(first->isFault());

    // Another context renames a shelf read in part; merging its save drops the old title.
    auto second = found[1];
    ASSERT_TRUE(second->isFault());
    Stack other = Stack::open(file);
    shelf(*other.context, "S2")->setValue("title", "Theirs");
    ContextChanges saved;
    auto token = other.context->observeDidSave([&](const ContextChanges& c) { saved = c; });
    ASSERT_TRUE(other.context->save());
    context.mergeChanges(saved);
    EXPECT_EQ(titleOf(second), "Theirs");

    FetchRequest unknown("Shelf");
    unknown.propertiesToFetch = {"colour"};
    EXPECT_FALSE(context.fetch(unknown));
}

// Every attribute of the shelf with that title, as a full read in a fresh context gives it.
std::map<std::string, AttributeValue> storedValues(const fs::path& file, const std::string& title)
{
    Stack fresh = Stack::open(file);
    FetchRequest r("Shelf");
    r.predicate = Predicate::equal("title", title);
    auto object = fresh.context->fetch(r).value().at(0);
    std::map<std::string, AttributeValue> values;
    for (const auto& attribute : object->entity().attributes())
        values[attribute.name] = object->value(attribute.name);
    return values;
}

TEST_F(PendingQueries, AnObjectReadInPartsReadsEveryAttributeAsStored)
{
    {
        Stack writer = Stack::open(file);
        auto s1 = shelf(*writer.context, "S1");
        s1->setValue("ident", Uuid::generate());
        s1->setValue("created", dateFromReferenceSeconds(700000000.5));
        s1->setValue("pinned", true);
        s1->setValue("weight", 1.5);
        s1->setValue("photo", Data{1, 2, 3});
        s1->setValue("count", std::int64_t{7});
        ASSERT_TRUE(writer.context->save());
    }
    const auto expected = storedValues(file, "S1");
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> reads; // the properties of each partial fetch, in turn
    };
    const std::vector<Case> cases = {
        {"the first attributes", {{"title"}}},
        {"the last attribute alone", {{"count"}}},
        {"a later read reaching further", {{"title"}, {"count"}}},
        {"a later read of an earlier attribute", {{"count"}, {"title"}}},
        {"the same attributes twice", {{"photo", "ident"}, {"photo", "ident"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Stack stack = Stack::open(file);
        std::shared_ptr<ManagedObject> s1;
        for (const auto& properties : c.reads) {
            FetchRequest request = firstByPosition(0);
            request.propertiesToFetch = properties;
            s1 = stack.context->fetch(request).value().at(0);
        }
        ASSERT_TRUE(s1->isFault());
        for (const auto& properties : c.reads)
            for (const auto& name : properties)
                EXPECT_EQ(s1->value(name), expected.at(name)) << name;
        EXPECT_EQ(s1->value("position"), expected.at("position")) << "the sort key";
        EXPECT_TRUE(s1->isFault()) << "reading what was fetched loads nothing";
        for (const auto& [name, value] : expected)
            EXPECT_EQ(s1->value(name), value) << name;
        EXPECT_FALSE(s1->isFault());
    }
}

TEST_F(PendingQueries, AnObjectReadInPartLoadsWhatOthersSavedAndItsChangesAreSaved)
{
    Stack stack = Stack::open(file);
    auto& context = *stack.context;
    FetchRequest request = firstByPosition(0);
    request.propertiesToFetch = {"title"};
    auto found = context.fetch(request).value();
    auto s1 = found[0], s2 = found[1], s3 = found[2];
    ASSERT_TRUE(s1->isFault() && s2->isFault() && s3->isFault());

    // Another context changes S1 and deletes S2; nothing is merged here.
    {
        Stack other = Stack::open(file);
        auto theirs = shelf(*other.context, "S1");
        theirs->setValue("title", "Theirs");
        theirs->setValue("weight", 2.5);
        other.context->deleteObject(*shelf(*other.context, "S2"));
        ASSERT_TRUE(other.context->save());
    }
    // A second partial read brings the newer values of what it reads.
    request.propertiesToFetch = {"title", "count"};
    ASSERT_EQ(context.fetch(request).value().size(), static_cast<std::size_t>(kShelves - 1));
    EXPECT_EQ(titleOf(s1), "Theirs");
    EXPECT_TRUE(s1->isFault());
    EXPECT_EQ(s1->value("weight"), AttributeValue(2.5)) << "the first read of the rest loads the row as saved now";
    // A row gone reads as empty, whichever attribute is read first.
    EXPECT_EQ(s2->value("count"), AttributeValue());
    EXPECT_EQ(s2->value("title"), AttributeValue());

    // Changes to objects read in part reach the file.
    s1->setValue("count", std::int64_t{9});
    s3->setValue("weight", 3.5);
    found.at(3)->setValue("title", "Renamed");
    context.deleteObject(*found.at(4));
    ASSERT_TRUE(context.save());
    auto s1Stored = storedValues(file, "Theirs");
    EXPECT_EQ(s1Stored.at("count"), AttributeValue(std::int64_t{9}));
    EXPECT_EQ(s1Stored.at("weight"), AttributeValue(2.5));
    EXPECT_EQ(storedValues(file, "S3").at("weight"), AttributeValue(3.5));
    EXPECT_EQ(storedValues(file, "Renamed").at("position"), AttributeValue(std::int64_t{4}));
    Stack fresh = Stack::open(file);
    EXPECT_EQ(titles(fresh.context->fetch(firstByPosition(0)).value()),
              (std::vector<std::string>{"Theirs", "S3", "Renamed", "S6", "S7", "S8", "S9", "S10", "S11", "S12", "S13",
                                        "S14", "S15", "S16", "S17", "S18", "S19", "S20"}));
}

TEST(StoreMetadata, ValuesStayWithTheFileAndANewStoreHasNone)
{
    TempDir dir;
    const fs::path file = dir / "Store.sqlite";
    {
        Stack stack = Stack::open(file);
        EXPECT_EQ(stack.coordinator->metadataValue("repaired"), std::nullopt);
        ASSERT_TRUE(stack.coordinator->setMetadataValue("repaired", "2"));
        ASSERT_TRUE(stack.coordinator->setMetadataValue("other", "yes"));
        ASSERT_TRUE(stack.coordinator->setMetadataValue("repaired", "3"));
        EXPECT_EQ(stack.coordinator->metadataValue("repaired"), std::optional<std::string>("3"));
    }
    Stack reopened = Stack::open(file);
    EXPECT_EQ(reopened.coordinator->metadataValue("repaired"), std::optional<std::string>("3"));
    EXPECT_EQ(reopened.coordinator->metadataValue("other"), std::optional<std::string>("yes"));
    EXPECT_EQ(reopened.coordinator->storeIdentifier(), Stack::open(file).coordinator->storeIdentifier());

    Stack fresh = Stack::open(dir / "Other.sqlite");
    EXPECT_EQ(fresh.coordinator->metadataValue("repaired"), std::nullopt);
    PersistentStoreCoordinator empty(shelfModel());
    EXPECT_EQ(empty.metadataValue("repaired"), std::nullopt);
    EXPECT_FALSE(empty.setMetadataValue("repaired", "1"));
}

} // namespace
} // namespace tarnwick::testing
