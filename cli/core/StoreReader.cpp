// The store reader: three queries run by the sqlite3 program on the application's store file.
// Every query asks sqlite3 for JSON, so no text inside a preset (a "|" or a line break in a path
// or label) can be taken for the separator between two values. The preset list, which grows
// with the library, is read as it comes, row by row, without a document of the whole output.
#include "cli/core/TarnwickCoreBridge.h"

#include "platform/foundation/DatabaseFiles.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Text.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>

namespace tarnwick {

namespace fs = std::filesystem;
namespace json = platform::json;

namespace {

enum class Report { warnings, silent };

// Where the store is, and whether there is one to read.
struct StoreFile {
    enum class State { none, readable, unreadable };
    State state = State::none;
    fs::path path;
};

void sayUnreadable(const fs::path& store, const std::function<void(std::string_view)>& say)
{
    say("❌ The preset store " + store.string() + " could not be read; it may be damaged.");
}

// The store file, when there is one. The list query explains why it has none; the others are
// silent. Only a regular file (or a link to one) is handed to sqlite3: a FIFO would block it,
// and this tool with it, for ever; a device or a folder is no store either.
StoreFile locateStoreFile(Report report, const std::function<void(std::string_view)>& say)
{
    if (platform::paths::home().empty()) {
        if (report == Report::warnings)
            say("⚠️ Could not find Application Support directory.");
        return {};
    }
    fs::path file = platform::paths::storeFile();
    std::error_code error;
    const auto status = fs::status(file, error);
    if (!fs::exists(status)) {
        if (report == Report::warnings)
            say("⚠️ Database file not found. No presets available.");
        return {};
    }
    if (!fs::is_regular_file(status))
        return {StoreFile::State::unreadable, std::move(file)};
    // sqlite3 opens the journal and the log beside it as surely as the store.
    if (platform::irregularDatabaseCompanion(file))
        return {StoreFile::State::unreadable, std::move(file)};
    return {StoreFile::State::readable, std::move(file)};
}

// Runs sqlite3 in JSON mode on the store file. Its own messages go on to our standard error.
platform::ProcessResult runSqlite(const fs::path& store, const std::string& statement)
{
    platform::ProcessRequest request;
    request.program = platform::paths::systemProgram("/usr/bin/sqlite3");
    // The application, or another command, may hold the store for a moment (a checkpoint, the
    // last reader closing it): wait for it as the application's own connection does.
    request.args = {"-json", "-cmd", ".timeout 5000", store.string(), statement};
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

// The same, but a column without a value is no text at all: a link or label the preset never had
// is absent, as the application reads it, not the empty text it may hold on purpose.
std::optional<std::string> optionalColumnText(const json::Value& row, const char* column)
{
    auto it = row.find(column);
    if (it == row.end() || it->is_null())
        return std::nullopt;
    return columnText(row, column);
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

using platform::JsonError;
using platform::JsonErrorKind;

// The rows of the list query as sqlite3 prints them in JSON mode, read in one pass:
//   [{"id":1,"name":"Work","uuidHex":"0A1B…"},
//   {"id":2,…}]
// as strictly as the typed JSON reader: the text must be JSON, each row an object holding an
// integer "id" and text "name" and "uuidHex" (other members are passed over), and text valid
// UTF-8. Failures name the row and key as that reader does ("[3].name"). Each row is handed on
// as it is read, its texts in buffers the next row reuses, so a long list costs no allocation
// per row; rows handed on before a failure are the caller's to drop.
class PresetRowsReader {
public:
    explicit PresetRowsReader(std::string_view text) : text_(text) {}

    Expected<std::size_t, JsonError> read(const TarnwickCoreBridge::PresetRowVisitor& visit)
    {
        std::size_t count = 0;
        skipSpace();
        if (!take('['))
            return fail(JsonErrorKind::invalidJson, "", "expected an array");
        skipSpace();
        if (!take(']')) {
            for (;;) {
                auto id = readRow(count);
                if (!id)
                    return makeUnexpected(id.error());
                visit(*id, name_, uuidHex_);
                ++count;
                skipSpace();
                if (take(']'))
                    break;
                if (!take(','))
                    return fail(JsonErrorKind::invalidJson, "", "expected ',' or ']' after row " + std::to_string(count - 1));
                skipSpace();
            }
        }
        skipSpace();
        if (at_ != text_.size())
            return fail(JsonErrorKind::invalidJson, "", "text after the rows");
        return count;
    }

private:
    // A row's key; its name and uuidHex are left in name_ and uuidHex_.
    using Row = Expected<std::int64_t, JsonError>;

    static Unexpected<JsonError> fail(JsonErrorKind kind, std::string path, std::string detail)
    {
        return makeUnexpected(JsonError{kind, std::move(path), std::move(detail)});
    }

    void skipSpace()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
            ++at_;
    }
    bool take(char c)
    {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool takeWord(std::string_view word)
    {
        if (text_.substr(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }

    Row readRow(std::size_t index)
    {
        // Only a failure names the row.
        const auto at = [index](std::string_view key = {}) {
            std::string path = "[" + std::to_string(index) + "]";
            if (!key.empty())
                path.append(".").append(key);
            return path;
        };
        if (!take('{'))
            return fail(JsonErrorKind::typeMismatch, at(), "expected an object");
        std::optional<std::int64_t> id;
        bool hasName = false, hasUuid = false;
        // A member present with null: "valueNotFound" rather than "keyNotFound".
        bool nullID = false, nullName = false, nullUuid = false;
        skipSpace();
        if (!take('}')) {
            for (;;) {
                skipSpace();
                std::string_view key;
                if (!readKey(key))
                    return fail(JsonErrorKind::invalidJson, at(), "expected a member name");
                skipSpace();
                if (!take(':'))
                    return fail(JsonErrorKind::invalidJson, at(), "expected ':'");
                skipSpace();
                if (key == "id") {
                    auto value = readInteger(nullID);
                    if (!value)
                        return fail(value.error().kind, at(key), value.error().detail);
                    id = *value;
                } else if (key == "name" || key == "uuidHex") {
                    const bool isName = key == "name";
                    bool& isNull = isName ? nullName : nullUuid;
                    bool& has = isName ? hasName : hasUuid;
                    auto& slot = isName ? name_ : uuidHex_;
                    isNull = takeWord("null");
                    has = !isNull;
                    if (!isNull) {
                        if (at_ >= text_.size() || text_[at_] != '"')
                            return fail(isValueStart() ? JsonErrorKind::typeMismatch : JsonErrorKind::invalidJson,
                                        at(key), "expected text");
                        slot.clear();
                        if (!readString(slot))
                            return fail(JsonErrorKind::invalidJson, at(isName ? "name" : "uuidHex"), error_);
                    }
                } else if (!skipValue(0)) {
                    return fail(JsonErrorKind::invalidJson, at(key), "expected a value");
                }
                skipSpace();
                if (take('}'))
                    break;
                if (!take(','))
                    return fail(JsonErrorKind::invalidJson, at(), "expected ',' or '}'");
            }
        }
        auto missing = [&](const char* key, bool isNull) {
            return fail(isNull ? JsonErrorKind::valueNotFound : JsonErrorKind::keyNotFound, at(key),
                        isNull ? "the value is null" : "no such key");
        };
        if (!id)
            return missing("id", nullID);
        if (!hasName)
            return missing("name", nullName);
        if (!hasUuid)
            return missing("uuidHex", nullUuid);
        return *id;
    }

    bool isValueStart() const
    {
        if (at_ >= text_.size())
            return false;
        const char c = text_[at_];
        return c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n';
    }

    // A JSON number's text, or nothing when none starts here.
    std::optional<std::string_view> numberText()
    {
        const std::size_t start = at_;
        auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
                ++at_;
            return at_ > from;
        };
        take('-');
        if (take('0')) {
        } else if (!digits()) {
            at_ = start;
            return std::nullopt;
        }
        if (take('.') && !digits()) {
            at_ = start;
            return std::nullopt;
        }
        if (take('e') || take('E')) {
            if (!take('+'))
                take('-');
            if (!digits()) {
                at_ = start;
                return std::nullopt;
            }
        }
        return text_.substr(start, at_ - start);
    }

    // An integer that fits 64 bits; a number with a fraction or exponent only when it is whole.
    // A failure's path is the caller's to give.
    Expected<std::int64_t, JsonError> readInteger(bool& isNull)
    {
        isNull = takeWord("null");
        if (isNull)
            return std::int64_t{0};
        auto number = numberText();
        if (!number)
            return fail(isValueStart() ? JsonErrorKind::typeMismatch : JsonErrorKind::invalidJson, "",
                        "expected a number");
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(number->data(), number->data() + number->size(), value);
        if (error == std::errc() && end == number->data() + number->size())
            return value;
        if (number->find_first_of(".eE") == std::string_view::npos)
            return fail(JsonErrorKind::outOfRange, "", "the number does not fit");
        const double real = std::strtod(std::string(*number).c_str(), nullptr);
        if (std::trunc(real) != real || real < -9223372036854775808.0 || real >= 9223372036854775808.0)
            return fail(JsonErrorKind::outOfRange, "", "the number is not a whole number that fits");
        return static_cast<std::int64_t>(real);
    }

    // A member name: a view of the text itself when it holds no escape, else of its decoding.
    bool readKey(std::string_view& key)
    {
        if (at_ >= text_.size() || text_[at_] != '"')
            return false;
        const std::size_t start = at_ + 1;
        std::size_t end = start;
        while (end < text_.size() && text_[end] != '"' && text_[end] != '\\' && static_cast<unsigned char>(text_[end]) >= 0x20
               && static_cast<unsigned char>(text_[end]) < 0x80)
            ++end;
        if (end < text_.size() && text_[end] == '"') {
            key = text_.substr(start, end - start);
            at_ = end + 1;
            return true;
        }
        scratch_.clear();
        if (!readString(scratch_))
            return false;
        key = scratch_;
        return true;
    }

    static void appendUtf8(std::string& out, char32_t c)
    {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    std::optional<char32_t> hex4()
    {
        if (at_ + 4 > text_.size())
            return std::nullopt;
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<char32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<char32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<char32_t>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return value;
    }

    // A JSON string into `out`; false (with error_ set) when the text is no valid string.
    bool readString(std::string& out)
    {
        if (!take('"')) {
            error_ = "expected text";
            return false;
        }
        for (;;) {
            // The plain run up to the next quote, escape or control character, copied at once;
            // only a run beyond ASCII is checked for well-formed UTF-8.
            const std::size_t start = at_;
            unsigned char high = 0;
            // Eight bytes at a time while none of them ends the run (a quote, a backslash or a
            // control character): most names and every identifier are such runs.
            constexpr std::uint64_t ones = 0x0101010101010101ULL, tops = 0x8080808080808080ULL;
            const auto anyBelow = [](std::uint64_t word, std::uint64_t bound) { return (word - bound) & ~word & tops; };
            std::uint64_t seen = 0;
            while (at_ + 8 <= text_.size()) {
                std::uint64_t word;
                std::memcpy(&word, text_.data() + at_, sizeof word);
                if (anyBelow(word ^ (ones * '"'), ones) | anyBelow(word ^ (ones * '\\'), ones) | anyBelow(word, ones * 0x20))
                    break;
                seen |= word;
                at_ += 8;
            }
            if (seen & tops)
                high = 0x80;
            while (at_ < text_.size()) {
                const auto c = static_cast<unsigned char>(text_[at_]);
                if (c == '"' || c == '\\' || c < 0x20)
                    break;
                high |= c;
                ++at_;
            }
            const std::string_view run = text_.substr(start, at_ - start);
            if ((high & 0x80) && !platform::isValidUtf8(run)) {
                error_ = "ill-formed UTF-8";
                return false;
            }
            out.append(run);
            if (at_ >= text_.size()) {
                error_ = "unterminated text";
                return false;
            }
            const char c = text_[at_++];
            if (c == '"')
                return true;
            if (c != '\\') {
                error_ = "a control character in text";
                return false;
            }
            if (at_ >= text_.size()) {
                error_ = "unterminated text";
                return false;
            }
            switch (text_[at_++]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                auto unit = hex4();
                if (!unit) {
                    error_ = "a bad \\u escape";
                    return false;
                }
                char32_t code = *unit;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    std::optional<char32_t> low;
                    if (take('\\') && take('u'))
                        low = hex4();
                    if (!low || *low < 0xDC00 || *low > 0xDFFF) {
                        error_ = "a lone surrogate";
                        return false;
                    }
                    code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    error_ = "a lone surrogate";
                    return false;
                }
                appendUtf8(out, code);
                break;
            }
            default:
                error_ = "a bad escape";
                return false;
            }
        }
    }

    // Any JSON value, not kept.
    bool skipValue(int depth)
    {
        if (depth > json::kMaxDepth || at_ >= text_.size())
            return false;
        const char c = text_[at_];
        if (c == '"') {
            std::string ignored;
            return readString(ignored);
        }
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++at_;
            skipSpace();
            if (take(close))
                return true;
            for (;;) {
                skipSpace();
                if (c == '{') {
                    std::string key;
                    if (!readString(key))
                        return false;
                    skipSpace();
                    if (!take(':'))
                        return false;
                    skipSpace();
                }
                if (!skipValue(depth + 1))
                    return false;
                skipSpace();
                if (take(close))
                    return true;
                if (!take(','))
                    return false;
            }
        }
        if (takeWord("true") || takeWord("false") || takeWord("null"))
            return true;
        return numberText().has_value();
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::string error_;
    std::string scratch_;
    std::string name_, uuidHex_;
};

} // namespace

std::vector<TarnwickCoreBridge::Preset> TarnwickCoreBridge::fetchPresetList() const
{
    return readPresetList().value_or(std::vector<Preset>{});
}

std::optional<std::vector<TarnwickCoreBridge::Preset>> TarnwickCoreBridge::readPresetList() const
{
    std::vector<Preset> presets;
    const bool read = visitPresetList([&presets](std::int64_t id, std::string_view name, std::string_view uuidHex) {
        presets.push_back(Preset{id, std::string(name), std::string(uuidHex)});
    });
    if (!read)
        return std::nullopt;
    return presets;
}

bool TarnwickCoreBridge::visitPresetList(const PresetRowVisitor& visit) const
{
    auto say = [this](std::string_view line) { this->say(line); };
    auto store = locateStoreFile(Report::warnings, say);
    if (store.state == StoreFile::State::none)
        return true; // never written: an empty library
    if (store.state == StoreFile::State::unreadable) {
        sayUnreadable(store.path, say);
        return false;
    }
    auto result = runSqlite(store.path, std::string(kPresetListQuery));
    if (!result.started()) {
        say("❌ Failed to fetch presets: " + *result.startError);
        return false;
    }
    if (!result.succeeded()) {
        // A damaged, truncated or empty file: never to be taken for a library without presets.
        sayUnreadable(store.path, say);
        return false;
    }
    // sqlite3 prints nothing at all for a query without rows.
    if (result.out.find_first_not_of(" \t\r\n") == std::string::npos)
        return true;
    auto rows = PresetRowsReader(result.out).read(visit);
    if (!rows) {
        say("❌ Failed to fetch presets: " + rows.error().message());
        return false;
    }
    return true;
}

std::optional<std::vector<std::string>> TarnwickCoreBridge::fetchPresetApps(std::int64_t key) const
{
    auto say = [this](std::string_view line) { this->say(line); };
    auto store = locateStoreFile(Report::silent, say);
    if (store.state != StoreFile::State::readable)
        return std::nullopt;
    auto result = runSqlite(store.path, "SELECT COALESCE(ZAPPS, '[]') FROM ZDOCKPRESET WHERE Z_PK = "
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
    if (store.state != StoreFile::State::readable)
        return std::nullopt;
    auto result = runSqlite(store.path, "SELECT ZITEMTYPE, ZPATH, ZDISPLAYAS, ZSHOWAS, ZSORTORDER, ZURL, ZLABEL\n"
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
        item.url = optionalColumnText(row, "ZURL");
        item.label = optionalColumnText(row, "ZLABEL");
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
