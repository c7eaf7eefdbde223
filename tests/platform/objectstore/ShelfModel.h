#pragma once
// A small model for the store's tests: shelves that own books, with every attribute type.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

namespace tarnwick::testing {

using namespace tarnwick::platform;

struct ShelfModelOptions {
    DeleteRule booksRule = DeleteRule::cascade;
    bool extraAttribute = false; // a different schema, as a later model version would have
};

inline std::shared_ptr<const ManagedObjectModel> shelfModel(ShelfModelOptions options = {})
{
    std::vector<AttributeDescription> shelf = {
        {"title", AttributeType::string, true, std::monostate{}},
        {"position", AttributeType::int16, false, std::int64_t{0}},
        {"ident", AttributeType::uuid, true, std::monostate{}},
        {"created", AttributeType::date, true, std::monostate{}},
        {"pinned", AttributeType::boolean, false, false},
        {"weight", AttributeType::real, true, std::monostate{}},
        {"photo", AttributeType::binary, true, std::monostate{}},
        {"count", AttributeType::int64, true, std::monostate{}},
    };
    if (options.extraAttribute)
        shelf.push_back({"colour", AttributeType::string, true, std::monostate{}});
    return std::make_shared<const ManagedObjectModel>(
        "Shelves", "1",
        std::vector<EntityDescription>{
            EntityDescription("Shelf", shelf, {{"books", "Book", "shelf", true, options.booksRule}}),
            EntityDescription("Book",
                              {{"title", AttributeType::string, true, std::monostate{}},
                               {"position", AttributeType::int16, false, std::int64_t{0}}},
                              {{"shelf", "Shelf", "books", false, DeleteRule::nullify}}),
        });
}

// One coordinator and context over a store file.
struct Stack {
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    std::unique_ptr<ManagedObjectContext> context;

    static Stack open(const std::filesystem::path& file, std::shared_ptr<const ManagedObjectModel> model = shelfModel())
    {
        Stack s;
        s.coordinator = std::make_shared<PersistentStoreCoordinator>(std::move(model));
        StoreDescription d;
        d.url = file;
        auto added = s.coordinator->addPersistentStore(d);
        if (!added)
            throw std::runtime_error(added.error().description());
        s.context = std::make_unique<ManagedObjectContext>(s.coordinator);
        return s;
    }
};

inline std::shared_ptr<ManagedObject> newShelf(ManagedObjectContext& context, const std::string& title, std::int64_t position)
{
    auto shelf = context.insertNewObject("Shelf");
    shelf->setValue("title", title);
    shelf->setValue("position", position);
    return shelf;
}

inline std::shared_ptr<ManagedObject> newBook(ManagedObjectContext& context, const std::string& title,
                                              const std::shared_ptr<ManagedObject>& shelf)
{
    auto book = context.insertNewObject("Book");
    book->setValue("title", title);
    book->setRelatedObject("shelf", shelf);
    return book;
}

inline std::string titleOf(const std::shared_ptr<ManagedObject>& o)
{
    auto v = o->value("title");
    return isAbsent(v) ? "<nil>" : std::get<std::string>(v);
}

inline std::vector<std::string> titles(const std::vector<std::shared_ptr<ManagedObject>>& objects)
{
    std::vector<std::string> out;
    for (auto& o : objects)
        out.push_back(titleOf(o));
    return out;
}

// Every row of every table of a database file, as text, read through a separate connection.
inline std::string dumpDatabase(const std::filesystem::path& file)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::string out;
    std::vector<std::string> tables;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_master ORDER BY name", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        auto* sql = sqlite3_column_text(stmt, 1);
        out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) + ": "
            + (sql ? reinterpret_cast<const char*>(sql) : "") + "\n";
        tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    for (auto& t : tables) {
        if (sqlite3_prepare_v2(db, ("SELECT * FROM " + t + " ORDER BY 1").c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            continue; // an index
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            out += t + ":";
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                auto* v = sqlite3_column_text(stmt, i);
                out += std::string(" ") + (v ? reinterpret_cast<const char*>(v) : "NULL");
            }
            out += "\n";
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return out;
}

} // namespace tarnwick::testing
