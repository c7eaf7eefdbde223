#include "tests/cli/support/PresetStore.h"

#include "core/model/DockFolderStack.h"
#include "core/model/DockPreset.h"
#include "core/model/TarnwickDataModel.h"
#include "platform/foundation/Date.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <stdexcept>

namespace tarnwick::testing {

std::string appsJSON(const std::vector<std::string>& entries)
{
    return nlohmann::json(entries).dump();
}

std::vector<std::int64_t> writeStore(const std::vector<StoredPreset>& presets)
{
    auto coordinator = std::make_shared<platform::PersistentStoreCoordinator>(tarnwickDataModel());
    platform::StoreDescription description;
    description.url = platform::paths::storeFile();
    if (auto added = coordinator->addPersistentStore(description); !added)
        throw std::runtime_error("cannot open the store: " + added.error().localizedDescription);
    platform::ManagedObjectContext context(coordinator);

    std::vector<std::shared_ptr<DockPreset>> made;
    for (const auto& p : presets) {
        auto preset = context.insertNewObject<DockPreset>();
        preset->setName(p.name);
        preset->setId(p.id);
        preset->setApps(p.apps);
        preset->setOrder(p.order);
        preset->setCreatedAt(platform::dateFromReferenceSeconds(p.createdAt));
        for (const auto& i : p.items) {
            auto item = context.insertNewObject<DockFolderStack>();
            item->setItemType(i.itemType);
            item->setPath(i.path);
            item->setDisplayAs(i.displayAs);
            item->setShowAs(i.showAs);
            item->setSortOrder(i.sortOrder);
            item->setUrl(i.url);
            item->setLabel(i.label);
            item->setOrder(i.order);
            item->setPreset(preset);
        }
        made.push_back(preset);
    }
    if (auto saved = context.save(); !saved)
        throw std::runtime_error("cannot save the store: " + saved.error().localizedDescription);
    std::vector<std::int64_t> keys;
    for (const auto& preset : made)
        keys.push_back(preset->objectID().primaryKey());
    return keys;
}

void runStoreSQL(const std::string& sql)
{
    std::filesystem::create_directories(platform::paths::storeFile().parent_path());
    platform::ProcessRequest request;
    request.program = platform::paths::systemProgram("/usr/bin/sqlite3");
    request.args = {platform::paths::storeFile().string()};
    request.stdinText = sql;
    auto result = platform::ProcessRunner().run(request);
    if (!result.succeeded())
        throw std::runtime_error("sqlite3 failed: " + result.err + result.startError.value_or(""));
}

std::string storeTablesSQL()
{
    return "CREATE TABLE ZDOCKPRESET ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZORDER INTEGER,"
           " ZPELLORAYONLYMODE INTEGER, ZCREATEDAT TIMESTAMP, ZLASTCONTEXTUPDATEDAT TIMESTAMP, ZAPPACTIONS VARCHAR,"
           " ZAPPNOTES VARCHAR, ZAPPS VARCHAR, ZLASTCONTEXTNEXTSTEPS VARCHAR, ZLASTCONTEXTSTATUS VARCHAR,"
           " ZNAME VARCHAR, ZPELLORAYCONFIG VARCHAR, ZID BLOB );\n"
           "CREATE TABLE ZDOCKFOLDERSTACK ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZORDER INTEGER,"
           " ZPRESET INTEGER, ZDISPLAYAS VARCHAR, ZDISPLAYTYPE VARCHAR, ZITEMTYPE VARCHAR, ZLABEL VARCHAR,"
           " ZPATH VARCHAR, ZSHOWAS VARCHAR, ZSORTORDER VARCHAR, ZURL VARCHAR );\n"
           "CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER);\n"
           "CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB);\n";
}

std::string sqlText(const std::optional<std::string>& value)
{
    if (!value)
        return "NULL";
    std::string out = "'";
    for (char c : *value)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

} // namespace tarnwick::testing
