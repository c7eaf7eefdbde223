/*
 * Turns preset records into pretty-printed JSON text, and converts dates to and from one fixed UTC
 * form. The encode functions build a whole JSON value through the toJson overloads, where the
 * preset's overload calls those for stacks and metadata, and then dump it as text in one go.
 * Optional fields that hold nothing leave no key behind, so a reader can tell them from empty
 * ones. Nothing is kept between calls.
 */
#include "app/exchange/TransferRecord.h"

#include <chrono>
#include <cstdio>
#include <ctime>


namespace tarnwick {

namespace json = platform::json;

std::string iso8601String(platform::Date date)
{
    // Floor rounds towards the past on both sides of 1970: half a second before the epoch becomes
    // 1969-12-31T23:59:59Z, where a plain cast would give 1970-01-01T00:00:00Z.
    auto seconds = std::chrono::floor<std::chrono::seconds>(date);
    std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

std::optional<platform::Date> parseISO8601(std::string_view text)
{
    // YYYY-MM-DDTHH:MM:SSZ exactly.
    if (text.size() != 20)
        return std::nullopt;
    static constexpr std::string_view pattern = "dddd-dd-ddTdd:dd:ddZ";
    // Once this loop passes, each 'd' position is known to hold an ASCII digit, so number() can
    // subtract '0' unchecked. The size test above keeps text[i] in range.
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == 'd') {
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
        } else if (text[i] != pattern[i]) {
            return std::nullopt;
        }
    }
    auto number = [&](std::size_t at, std::size_t length) {
        int n = 0;
        for (std::size_t i = at; i < at + length; ++i)
            n = n * 10 + (text[i] - '0');
        return n;
    };
    int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    // ok() tests the day against its month and year: 2024-02-29 passes, 2023-02-29 does not. A
    // second of 60 is refused below, so leap seconds cannot be read.
    std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                    std::chrono::day(static_cast<unsigned>(day))};
    // Dates are held in nanoseconds since 1970: years far outside 1678...2261 do not fit.
    if (!ymd.ok() || year < 1678 || year > 2261 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    auto days = std::chrono::sys_days(ymd);
    return platform::Date(days) + std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second);
}

json::Value toJson(const SafariWebAppMetadata& m)
{
    json::Value v = json::Value::object();
    v["appName"] = m.appName;
    v["appType"] = m.appType == SafariWebAppMetadata::AppType::safari ? "safari" : "regular";
    if (m.appUrl)
        v["appUrl"] = *m.appUrl;
    if (m.appIcon)
        v["appIcon"] = *m.appIcon;
    if (m.bundleIdentifier)
        v["bundleIdentifier"] = *m.bundleIdentifier;
    return v;
}

json::Value toJson(const DockFolderStackDTO& s)
{
    json::Value v = json::Value::object();
    v["path"] = s.path;
    v["displayAs"] = s.displayAs;
    v["showAs"] = s.showAs;
    v["sortOrder"] = s.sortOrder;
    v["order"] = s.order;
    v["itemType"] = s.itemType;
    v["url"] = s.url;
    v["label"] = s.label;
    return v;
}

json::Value toJson(const DockPresetDTO& p)
{
    json::Value v = json::Value::object();
    if (p.idString)
        v["idString"] = *p.idString;
    v["name"] = p.name;
    v["createdAt"] = iso8601String(p.createdAt);
    // The list is itself JSON text and travels as a string, so its quotes are escaped: ["/a"] is
    // written as "[\"/a\"]".
    v["apps"] = p.apps;
    if (p.appNotes)
        v["appNotes"] = *p.appNotes;
    // Written even when empty, as [], because decodeRecord refuses a record without this key.
    json::Value stacks = json::Value::array();
    for (const auto& s : p.folderStacks)
        stacks.push_back(toJson(s));
    v["folderStacks"] = std::move(stacks);
    if (p.appMetadata) {
        json::Value metadata = json::Value::object();
        for (const auto& [key, m] : *p.appMetadata)
            metadata[key] = toJson(m);
        v["appMetadata"] = std::move(metadata);
    }
    if (p.lastContextStatus)
        v["lastContextStatus"] = *p.lastContextStatus;
    if (p.lastContextNextSteps)
        v["lastContextNextSteps"] = *p.lastContextNextSteps;
    if (p.lastContextUpdatedAt)
        v["lastContextUpdatedAt"] = iso8601String(*p.lastContextUpdatedAt);
    return v;
}

std::string encodeTransferFile(const std::vector<DockPresetDTO>& presets)
{
    json::Value array = json::Value::array();
    for (const auto& p : presets)
        array.push_back(toJson(p));
    return array.dump(2, ' ', false, json::Value::error_handler_t::replace);
}

std::string encodeTransferRecord(const DockPresetDTO& preset)
{
    return toJson(preset).dump(2, ' ', false, json::Value::error_handler_t::replace);
}

} // namespace tarnwick
