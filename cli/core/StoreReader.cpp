// The store reader: three queries run by the sqlite3 program on the application's store file.
// Every query asks sqlite3 for JSON, so no text inside a preset (a "|" or a line break in a path
// or label) can be taken for the separator between two values.
#include "cli/core/TarnwickCoreBridge.h"

#include "platform/foundation/Json.h"
#include "platform/foundation/Text.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"

#include <filesystem>
#include <functional>
#include <iostream>

namespace tarnwick {

namespace fs = std::filesystem;
namespace json = platform::json;

namespace {

enum class Report { warnings, silent };

// The store file, when it exists. The list query explains why it has none; the others are silent.
std::optional<fs::path> locateStoreFile(Report report, const std::function<void(std::string_view)>& say)
{
    if (platform::paths::home().empty()) {
        if (report == Report::warnings)
            say("⚠️ Could not find Application Support directory.");
        return std::nullopt;
    }
    fs::path file = platform::paths::storeFile();
    std::error_code error;
    if (!fs::exists(file, error)) {
        if (report == Report::warnings)
            say("⚠️ Database file not found. No presets available.");
        return std::nullopt;
    }
    return file;
}

// Runs sqlite3 in JSON mode on the store file. Its own messages go on to our standard error.
platform::ProcessResult runSqlite(const fs::path& store, const std::string& statement)
{
    platform::ProcessRequest request;
    request.program = platform::paths::systemProgram("/usr/bin/sqlite3");
    request.args = {"-json", store.string(), statement};
    auto result = platform::ProcessRunner().run(request);
    if (!result.err.empty())
        std::cerr << result.err << std::flush;
    return result;
}

// A column's value as the tool reads it: no value is the empty text, a number its decimal text.
std::string columnText(const json::Value& row, const char* column)
{
    auto it = row.find(column);
    if (it == row.end() || it->is_null())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    return it->dump();
}

} // namespace

std::optional<platform::Uuid> TarnwickCoreBridge::Preset::uuid() const
{
    if (uuidHex.size() != 32)
        return std::nullopt;
    std::string text = uuidHex.substr(0, 8) + "-" + uuidHex.substr(8, 4) + "-" + uuidHex.substr(12, 4) + "-"
        + uuidHex.substr(16, 4) + "-" + uuidHex.substr(20);
    return platform::Uuid::parse(text);
}

namespace {

// A row of the list query, read strictly: each key present with a value of its type.
struct PresetRecord {
    TarnwickCoreBridge::Preset preset;
    static PresetRecord fromJson(const json::Value& v, const std::string& path)
    {
        return {{json::required<std::int64_t>(v, "id", path), json::required<std::string>(v, "name", path),
                 json::required<std::string>(v, "uuidHex", path)}};
    }
};

} // namespace

std::vector<TarnwickCoreBridge::Preset> TarnwickCoreBridge::fetchPresetList() const
{
    return readPresetList().value_or(std::vector<Preset>{});
}

std::optional<std::vector<TarnwickCoreBridge::Preset>> TarnwickCoreBridge::readPresetList() const
{
    auto say = [this](std::string_view line) { this->say(line); };
    auto store = locateStoreFile(Report::warnings, say);
    if (!store)
        return std::vector<Preset>{}; // never written: an empty library
    auto result = runSqlite(*store, "SELECT Z_PK AS id, COALESCE(ZNAME, '') AS name, hex(ZID) AS uuidHex "
                                    "FROM ZDOCKPRESET ORDER BY ZORDER, ZCREATEDAT DESC;");
    if (!result.started()) {
        say("❌ Failed to fetch presets: " + *result.startError);
        return std::nullopt;
    }
    if (!result.succeeded()) {
        // A damaged, truncated or empty file: never to be taken for a library without presets.
        say("❌ The preset store " + store->string() + " could not be read; it may be damaged.");
        return std::nullopt;
    }
    // sqlite3 prints nothing at all for a query without rows.
    if (platform::trimmed(result.out).empty())
        return std::vector<Preset>{};
    auto records = json::decodeAs<std::vector<PresetRecord>>(result.out);
    if (!records) {
        say("❌ Failed to fetch presets: " + records.error().message());
        return std::nullopt;
    }
    std::vector<Preset> presets;
    presets.reserve(records->size());
    for (auto& record : *records)
        presets.push_back(std::move(record.preset));
    return presets;
}

std::optional<std::vector<std::string>> TarnwickCoreBridge::fetchPresetApps(std::int64_t key) const
{
    auto say = [this](std::string_view line) { this->say(line); };
    auto store = locateStoreFile(Report::silent, say);
    if (!store)
        return std::nullopt;
    auto result = runSqlite(*store, "SELECT COALESCE(ZAPPS, '[]') FROM ZDOCKPRESET WHERE Z_PK = "
                                        + std::to_string(key) + ";");
    if (!result.started()) {
        say("❌ Error fetching apps: " + *result.startError);
        return std::nullopt;
    }
    if (!result.succeeded())
        return std::nullopt;
    // One row with one column, whose text is the JSON array of entries.
    auto text = json::decode(result.out, [](const json::Value& rows) -> std::optional<std::string> {
        if (!rows.is_array() || rows.empty() || !rows[0].is_object() || rows[0].size() != 1)
            return std::nullopt;
        const auto& value = rows[0].begin().value();
        return value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
    });
    if (!text || !*text)
        return std::nullopt;
    auto apps = json::decodeAs<std::vector<std::string>>(platform::trimmed(**text));
    if (!apps)
        return std::nullopt;
    return std::move(*apps);
}

std::optional<std::vector<DockItemRow>> TarnwickCoreBridge::fetchPresetDockItems(std::int64_t key) const
{
    auto say = [this](std::string_view line) { this->say(line); };
    auto store = locateStoreFile(Report::silent, say);
    if (!store)
        return std::nullopt;
    auto result = runSqlite(*store, "SELECT ZITEMTYPE, ZPATH, ZDISPLAYAS, ZSHOWAS, ZSORTORDER, ZURL, ZLABEL\n"
                                    "FROM ZDOCKFOLDERSTACK\n"
                                    "WHERE ZPRESET = "
                                        + std::to_string(key) + "\nORDER BY ZORDER;");
    if (!result.started()) {
        say("❌ Error fetching dock items: " + *result.startError);
        return std::nullopt;
    }
    if (!result.succeeded())
        return std::nullopt;
    if (platform::trimmed(result.out).empty())
        return std::vector<DockItemRow>{};
    auto parsed = json::parse(result.out);
    if (!parsed || !parsed->is_array())
        return std::nullopt;

    std::vector<DockItemRow> rows;
    for (const auto& row : *parsed) {
        if (!row.is_object())
            return std::nullopt;
        DockItemRow item;
        item.itemType = columnText(row, "ZITEMTYPE");
        if (item.itemType != "folder" && item.itemType != "file" && item.itemType != "url")
            continue;
        item.path = columnText(row, "ZPATH");
        item.displayAs = columnText(row, "ZDISPLAYAS");
        item.showAs = columnText(row, "ZSHOWAS");
        item.sortOrder = columnText(row, "ZSORTORDER");
        // A column without a value reads as the empty text, so a link and a label are always there.
        item.url = columnText(row, "ZURL");
        item.label = columnText(row, "ZLABEL");
        if (item.displayAs.empty())
            item.displayAs = "folder";
        if (item.showAs.empty())
            item.showAs = "grid";
        if (item.sortOrder.empty())
            item.sortOrder = "name";
        rows.push_back(std::move(item));
    }
    return rows;
}

} // namespace tarnwick
