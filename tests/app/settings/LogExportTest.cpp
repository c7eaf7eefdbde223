// The log export over scripted stores (the file's text, duplicates, order, caps, window ends,
// failing sources), over the real log files written by the application's loggers, and the
// Diagnostics page's model; "Show in Finder" in an emulated Mac.
#include "SettingsTestSupport.h"

#include "app/settings/DiagnosticsPage.h"
#include "app/ui/SettingsFileChooser.h"
#include "app/settings/TarnwickLogExport.h"
#include "platform/log/Logger.h"
#include "platform/paths/Paths.h"
#include "tests/support/mac/EmulatedMac.h"

#include <QMainWindow>
#include <QPushButton>

#include <deque>
#include <fstream>
#include <sstream>

using namespace tarnwick;
using namespace tarnwick::settings;
using namespace tarnwick::testing;
using namespace std::chrono;
using namespace std::string_literals;
namespace fs = std::filesystem;
using platform::LogEntry;
using platform::LogLevel;

namespace {

// 2024-05-01 08:30:00 UTC. With the one-hour window that most export tests use, it is the window's
// start and T0 + 1h its end.
const WallTime T0 = sys_days{2024y / May / 1} + 8h + 30min;

// The subsystem comes last among the parameters so that it can have a default, but third in
// LogEntry; the braces fill the fields by position, so a change to that struct's order has to be
// followed here.
LogEntry entry(WallTime date, LogLevel level, std::string category, std::string message,
               std::string subsystem = "com.ovrin.tarnwick")
{
    return {date, level, std::move(subsystem), std::move(category), std::move(message), 1, "Tarnwick"};
}

// A store that answers from a list and can fail in two ways: refusing a filtered read while still
// allowing an unfiltered one, or refusing both.
class ScriptedStore final : public LogExportStore {
public:
    std::vector<LogEntry> entries;
    bool refuseFilter = false;
    bool failAll = false;
    std::optional<std::vector<LogEntry>> read(WallTime from, const std::vector<std::string>* subsystems) override
    {
        if (failAll || (subsystems && refuseFilter))
            return std::nullopt;
        // Like the real store: from the position of `from`, the filter applied by the store.
        std::vector<LogEntry> out;
        // Lets through entries up to one second older than asked for. The export therefore has to
        // cut the window itself: an entry at T0 - 1ms passes here and must still be missing from
        // the file.
        for (const auto& e : entries)
            if (e.date >= from - 1s &&
                (!subsystems || std::find(subsystems->begin(), subsystems->end(), e.subsystem) != subsystems->end()))
                out.push_back(e);
        return out;
    }
};

// An optional without a value is a store that does not open, which differs from one that opens and
// then fails to read.
struct Stores {
    std::optional<ScriptedStore> system, process;
    LogExportStoreOpener opener()
    {
        // The lambda keeps a pointer to this object, so the Stores must outlive the opener. It
        // hands out copies, so opening a store again yields the same entries.
        return [this](platform::LogScope scope) -> std::unique_ptr<LogExportStore> {
            auto& s = scope == platform::LogScope::system ? system : process;
            return s ? std::make_unique<ScriptedStore>(*s) : nullptr;
        };
    }
};

// The defaults are roomy enough that neither cap takes effect in the small cases; the window is
// given in seconds, so 3600 reaches from T0 + 1h back to T0.
LogExportRequest request(std::int64_t maxLines = 10000, std::int64_t maxBytes = 5238784, double window = 3600)
{
    return {{"com.ovrin.tarnwick", "com.ovrin.Tarnwick", "com.ovrin.Tarnwick.FocusIntents"}, maxLines, maxBytes, window};
}

// Passes no version and no build, which is why the expected texts carry "Version: ? (?)".
std::string render(const TarnwickLogExportCapture& capture, WallTime end)
{
    return renderLogExport(request().subsystems, exportVersionString(std::nullopt, std::nullopt), end, capture);
}

// Binary mode keeps the bytes as they are, so the comparisons see exactly what was written.
std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(LogExport, GoldenFileFromTwoStores)
{
    const WallTime end = T0 + 1h;
    Stores stores;
    stores.system.emplace();
    // Both ends of the window are inclusive: the entries at T0 and at `end` are kept, and those
    // one millisecond outside are dropped and counted.
    stores.system->entries = {
        entry(T0 - 1ms, LogLevel::notice, "Store", "just before the window"),
        entry(T0, LogLevel::error, "Store", "at the start"),
        entry(T0 + 10min, LogLevel::info, "DockManager", "Applied \"Work\"\nsecond line"),
        entry(T0 + 10min, LogLevel::debug, "DockManager", "same time, debug"),
        entry(T0 + 20min + 250ms, static_cast<LogLevel>(9), "Hotkeys", "odd level"),
        entry(end, LogLevel::fault, "Store", "at the end"),
        entry(end + 1ms, LogLevel::info, "Store", "just after the window"),
    };
    // Overlaps with the first store on purpose. "Applied" and "just after the window" occur in
    // both, and each counts once, which gives 6 entries and 2 excluded ones.
    stores.process.emplace();
    // The unfiltered second read also returns com.example.other, so the export has to filter by
    // subsystem itself. That entry is left out without being counted as outside the window.
    stores.process->refuseFilter = true; // read again without the filter
    stores.process->entries = {
        entry(T0 + 10min, LogLevel::info, "DockManager", "Applied \"Work\"\nsecond line"),
        entry(T0 + 30min, LogLevel::notice, "Focus", "from the extension", "com.ovrin.Tarnwick.FocusIntents"),
        entry(T0 + 31min, LogLevel::notice, "Other", "another subsystem", "com.example.other"),
        entry(end + 1ms, LogLevel::info, "Store", "just after the window"),
    };
    auto capture = captureRecentLogs(end, request(), stores.opener());
    ASSERT_TRUE(capture);
    // At 08:40 the debug line precedes the info line although it was listed after it, because
    // equal times are ordered by the level's text. The message with a line feed is written as it
    // is and takes two lines.
    const std::string expected = "Tarnwick log export\n"
                                 "Subsystems: com.ovrin.tarnwick, com.ovrin.Tarnwick, com.ovrin.Tarnwick.FocusIntents\n"
                                 "Version: ? (?)\n"
                                 "Window Start: 2024-05-01T08:30:00.000Z\n"
                                 "Window End: 2024-05-01T09:30:00.000Z\n"
                                 "Exported: 2024-05-01T09:30:00.000Z\n"
                                 "Sources: system history, current process\n"
                                 "Source Failures: none\n"
                                 "Entries: 6\n"
                                 "Oldest Entries Omitted: 0\n"
                                 "Entries Outside Window Excluded: 2\n"
                                 "First Entry: 2024-05-01T08:30:00.000Z\n"
                                 "Last Entry: 2024-05-01T09:30:00.000Z\n"
                                 "----\n"
                                 "2024-05-01T08:30:00.000Z [error] [Store] at the start\n"
                                 "2024-05-01T08:40:00.000Z [debug] [DockManager] same time, debug\n"
                                 "2024-05-01T08:40:00.000Z [info] [DockManager] Applied \"Work\"\nsecond line\n"
                                 "2024-05-01T08:50:00.250Z [level(9)] [Hotkeys] odd level\n"
                                 "2024-05-01T09:00:00.000Z [notice] [Focus] from the extension\n"
                                 "2024-05-01T09:30:00.000Z [fault] [Store] at the end\n";
    EXPECT_EQ(render(*capture, end), expected);
    // Fourteen header lines.
    const std::string text = render(*capture, end);
    // Counts from the start through the end of the rule "----\n", whose five characters are the +
    // 5; the rule itself is the fourteenth line.
    EXPECT_EQ(std::count(text.begin(), text.begin() + text.find("----\n") + 5, '\n'), 14);
}

TEST(LogExport, EqualTimesOrderByLevelTextThenCategoryThenMessage)
{
    std::vector<TarnwickLogExportLine> lines;
    // Fed in reverse alphabetical order, so a sort that kept the input order for equal times would
    // be noticed.
    for (const char* level : {"undefined", "notice", "info", "fault", "error", "debug"})
        lines.push_back({T0, level, "B", "m"});
    lines.push_back({T0, "debug", "A", "z"});
    lines.push_back({T0, "debug", "A", "a"});
    auto limited = limitExportLines({lines}, 100, 1 << 20);
    // Both caps lie far above what eight short lines need, so the order is tested without any line
    // being cut.
    std::vector<std::string> order;
    for (const auto& l : limited.lines)
        order.push_back(l.level + "/" + l.category + "/" + l.message);
    // The levels sort as words and not by severity: "fault" stands between "error" and "info".
    // Category and then message decide among the three debug lines.
    EXPECT_EQ(order, (std::vector<std::string>{"debug/A/a", "debug/A/z", "debug/B/m", "error/B/m", "fault/B/m",
                                               "info/B/m", "notice/B/m", "undefined/B/m"}));
}

TEST(LogExport, CapsKeepTheNewestAndCountTheRest)
{
    // 10001 distinct lines: the oldest is omitted.
    std::vector<TarnwickLogExportLine> many;
    for (int i = 0; i < 10001; ++i)
        many.push_back({T0 + milliseconds(i), "info", "C", "m" + std::to_string(i)});
    // The second source repeats a line of the first. Were it counted twice there would be 10002
    // lines and 2 omitted; merged, there are 10001 and 1 omitted. The oldest, m0, goes, and the
    // result still runs from old to new.
    auto limited = limitExportLines({many, {many[5]}}, 10000, 5238784);
    EXPECT_EQ(limited.lines.size(), 10000u);
    EXPECT_EQ(limited.omitted, 1);
    EXPECT_EQ(limited.lines.front().message, "m1");

    // The byte budget stops at the first line that does not fit, even when older ones would.
    const TarnwickLogExportLine oldShort{T0, "info", "C", "a"};
    const TarnwickLogExportLine middleLong{T0 + 1s, "info", "C", std::string(200, 'x')};
    const TarnwickLogExportLine newShort{T0 + 2s, "info", "C", "b"};
    // The budget charges a line its text plus one byte. The text of newShort has 37 bytes (24 for
    // the time, 13 for the rest), so it costs 38.
    const std::int64_t shortCost = static_cast<std::int64_t>(exportEntryLine(newShort).size()) + 1;
    // The budget is 2 * 38 + 10 = 86. The newest line takes 38 and leaves 48; the middle one costs
    // 237 and does not fit. The oldest would fit in those 48 bytes but is left out as well, so the
    // export has no hidden gap and 2 lines are omitted.
    limited = limitExportLines({{oldShort, middleLong, newShort}}, 10, 2 * shortCost + 10);
    ASSERT_EQ(limited.lines.size(), 1u);
    EXPECT_EQ(limited.lines[0], newShort);
    EXPECT_EQ(limited.omitted, 2);
    // Exactly the cost fits; negative caps count as 0.
    EXPECT_EQ(limitExportLines({{newShort}}, 10, shortCost).lines.size(), 1u);
    // One byte below the cost the line is dropped whole; it is not shortened to fit.
    EXPECT_EQ(limitExportLines({{newShort}}, 10, shortCost - 1).lines.size(), 0u);
    EXPECT_EQ(limitExportLines({{newShort}}, -1, 1000).omitted, 1);
    EXPECT_EQ(limitExportLines({{newShort}}, 10, -5).omitted, 1);
}

TEST(LogExport, FailingSources)
{
    const WallTime end = T0 + 1h;
    const LogEntry one = entry(T0 + 5min, LogLevel::info, "C", "kept");
    // When `error` has a value no capture is expected and the last two texts go unused; a store
    // that does not open ignores its "reads" flag.
    struct Case {
        const char* name;
        bool systemOpens, systemReads, processOpens, processReads;
        std::optional<TarnwickLogExportError> error;
        std::string sources, failures;
    };
    // One working source is enough for an export, and the header names the one that failed. With
    // none left the error depends on how they failed: neither store opening gives
    // logStoreUnavailable, while one that opened but could not be read gives logReadFailed.
    const Case cases[] = {
        {"system closed", false, true, true, true, std::nullopt, "Sources: current process\n",
         "Source Failures: system history\n"},
        {"process unreadable", true, true, true, false, std::nullopt, "Sources: system history\n",
         "Source Failures: current process\n"},
        {"both closed", false, true, false, true, TarnwickLogExportError::logStoreUnavailable, "", ""},
        {"system unreadable, process closed", true, false, false, true, TarnwickLogExportError::logReadFailed, "", ""},
    };
    for (const Case& c : cases) {
        Stores stores;
        if (c.systemOpens) {
            // The store is created just for cases where it opens; otherwise the optional stays
            // empty and the opener returns null.
            stores.system.emplace();
            stores.system->failAll = !c.systemReads;
            stores.system->entries = {one};
        }
        if (c.processOpens) {
            stores.process.emplace();
            stores.process->failAll = !c.processReads;
            stores.process->entries = {one};
        }
        auto capture = captureRecentLogs(end, request(), stores.opener());
        if (c.error) {
            ASSERT_FALSE(capture) << c.name;
            EXPECT_EQ(capture.error(), *c.error) << c.name;
            // There is no capture to render in these cases, so the checks on the text are skipped.
            continue;
        }
        ASSERT_TRUE(capture) << c.name;
        const std::string text = render(*capture, end);
        EXPECT_NE(text.find(c.sources), std::string::npos) << c.name << "\n" << text;
        EXPECT_NE(text.find(c.failures), std::string::npos) << c.name;
        EXPECT_NE(text.find("] kept\n"), std::string::npos) << c.name;
    }
    EXPECT_EQ(description(TarnwickLogExportError::logStoreUnavailable),
              "Tarnwick could not access its recent logs. Quit and reopen Tarnwick, then try again.");

    // No entries: counts 0, "none", the placeholder right after the rule.
    Stores empty;
    // Two stores that open and hold nothing are a success and not a failure: the file is still
    // produced, with a placeholder line in place of entries.
    empty.system.emplace();
    empty.process.emplace();
    auto capture = captureRecentLogs(end, request(), empty.opener());
    ASSERT_TRUE(capture);
    const std::string text = render(*capture, end);
    EXPECT_NE(text.find("Entries: 0\n"), std::string::npos);
    EXPECT_NE(text.find("First Entry: none\nLast Entry: none\n----\n"
                        "(no log entries available for Tarnwick in the requested window)\n"),
              std::string::npos);
}

TEST(LogExport, NamesAndWriting)
{
    // 08:30 plus 16 hours is 00:30 on the following day in UTC, so the proposed name carries May 2
    // and not May 1.
    EXPECT_EQ(proposedLogFileName(T0 + 16h), "Tarnwick-logs-2024-05-02.log");
    EXPECT_EQ(exportVersionString(std::string("2.1"), std::string("210")), "2.1 (210)");
    // A missing part is replaced on its own; the known version stays.
    EXPECT_EQ(exportVersionString(std::string("2.1"), std::nullopt), "2.1 (?)");
    TempDir dir("tarnwick-logexport");
    const fs::path file = dir.path() / "out.log";
    // The old content is longer than the new, so bytes left over from a write that did not
    // truncate would show up. The temporary stream closes at the end of the statement, before the
    // export writes.
    std::ofstream(file) << "an older, longer file that the export replaces whole\n";
    ASSERT_TRUE(writeAndVerifyLogExport("héllo\n", file));
    EXPECT_EQ(readFile(file), "héllo\n");
    // The parent folder does not exist. The export does not create it and reports fileWriteFailed.
    auto failed = writeAndVerifyLogExport("x", dir.path() / "missing/out.log");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), TarnwickLogExportError::fileWriteFailed);
}

// Answers the save dialog from a queue and remembers the proposed name. Once the queue is empty it
// returns a default outcome, the same value the test queues to stand for a cancelled dialog.
class ScriptedSavePanel final : public SettingsFileChooser {
public:
    std::deque<ChooserOutcome> answers;
    QString proposed;
    int shown = 0;
    ChooserOutcome chooseApplication(QWidget*) override { return {}; }
    ChooserOutcome chooseSaveLocation(QWidget*, const QString& name) override
    {
        ++shown;
        proposed = name;
        if (answers.empty())
            return {};
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
};

// The application's loggers write the real log files; the export reads them back.
TEST(LogExport, RealLoggersThroughTheScriptedPanel)
{
    ensureApplication();
    // Set up before the first logger writes, so the entries land in the log files this test reads
    // back.
    ShellHome home;
    TempDir out("tarnwick-logexport-out");
    // One entry with a public value, one with a private value, and one from a foreign subsystem:
    // the first must appear in full, the second with its value masked, the third not at all.
    platform::Logger("com.ovrin.tarnwick", "DockManager").notice("Applied preset {}", platform::Public(std::string("Work")));
    platform::Logger("com.ovrin.tarnwick", "Secrets").notice("Token {}", platform::Private(std::string("s3cret")));
    platform::Logger("com.example.other", "Other").notice("not ours");

    ScriptedSavePanel panel;
    // The first showing chooses a file, the second is a cancel.
    panel.answers = {{ChooserOutcome::Kind::chosen, out.path() / "logs.log", {}}, {}};
    // Runs one export to its end by pumping the event loop until the callback has stored a result.
    // If none arrives within 20 seconds, value_or supplies an error, so the caller's ASSERT stops
    // the test before an empty result is read.
    auto run = [&] {
        std::optional<LogExportResult> result;
        LogExportEnvironment env;
        env.chooser = &panel;
        exportRecentLogs(LogExportRequest::diagnostics(), env, [&](LogExportResult r) { result = std::move(r); });
        EXPECT_TRUE(pump([&] { return result.has_value(); }, std::chrono::seconds(20)));
        return result.value_or(makeUnexpected(TarnwickLogExportError::logReadFailed));
    };
    auto saved = run();
    ASSERT_TRUE(saved);
    // There are two levels here: the outer result tells whether the export failed, the inner
    // optional whether a file was chosen. A cancel is a success without a path.
    ASSERT_TRUE(saved.value());
    EXPECT_EQ(*saved.value(), out.path() / "logs.log");
    EXPECT_TRUE(panel.proposed.startsWith("Tarnwick-logs-") && panel.proposed.endsWith(".log"));
    const std::string text = readFile(out.path() / "logs.log");
    EXPECT_NE(text.find("[notice] [DockManager] Applied preset Work\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Token <private>"), std::string::npos);
    // The secret is searched for in the whole file and not just in its line, so a leak elsewhere
    // in the text is caught as well.
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("not ours"), std::string::npos);
    EXPECT_NE(text.find("Entries: 2\n"), std::string::npos) << "both stores return the entries: written once";

    // Cancel: nothing, no error, no file.
    auto cancelled = run();
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(cancelled.value());
    // The second run did reach the dialog, so its empty result comes from the cancel and not from
    // an export that never started.
    EXPECT_EQ(panel.shown, 2);
}

// The export over real log files with odd lines: damaged JSON, escapes, control characters,
// text that is not ASCII, other processes and subsystems, repeated keys, a last line with no
// line feed yet. Pins the whole text, so a faster reader must give the same bytes.
TEST(LogExport, GoldenFileFromOddLogLines)
{
    ShellHome home;
    const WallTime end = T0 + 1h;
    // The real process id and name are used so that the store for the current process finds these
    // entries as its own.
    const std::string pid = std::to_string(::getpid());
    const std::string me = program_invocation_short_name;
    auto mine = [&](WallTime date, LogLevel level, std::string category, std::string message) {
        return LogEntry{date, level, "com.ovrin.tarnwick", std::move(category), std::move(message), ::getpid(), me};
    };
    // Goes through the store's own writer, unlike the raw text further down. The two equal Secrets
    // entries come out as one line. The s suffix on the Ctl message keeps the text after its \0,
    // which a plain literal would lose.
    for (const LogEntry& e : {mine(T0 - 1s, LogLevel::info, "Store", "before the window"),
                              mine(T0 + 1min, LogLevel::info, "Ctl", "tab\there\r\nbell \a nul \0 end"s),
                              mine(T0 + 2min, LogLevel::notice, "Ünïcode", "café ✅ 𝄞 \u202Eright-to-left"),
                              mine(T0 + 3min, LogLevel::error, "Bytes", "bad \xff\xfe byte"),
                              mine(T0 + 4min, LogLevel::notice, "Secrets", "Token <private>"),
                              mine(T0 + 4min, LogLevel::notice, "Secrets", "Token <private>"),
                              mine(end + 1ms, LogLevel::info, "Store", "after the window")})
        platform::LogStore::append(e);
    // The start of a JSON record up to and including the comma after the subsystem. Used alone it
    // gives the line that is cut short; with `tail` and a message it gives a complete one.
    const auto head = [&](const std::string& time, const std::string& level) {
        return R"({"time":")" + time + R"(","level":")" + level + R"(","subsystem":"com.ovrin.tarnwick",)";
    };
    const std::string tail = R"("pid":)" + pid + R"(,"process":")" + me + R"(",)";
    // Five of these lines reach the export: those at 08:41, 08:42, 08:43, 08:49 and 08:52. The
    // others are skipped one by one without ending the read: broken or blank lines, a foreign
    // subsystem, a pid that is not an integer, an invalid byte or bare tab inside a string, an
    // unknown level, and text after the closing brace.
    const std::string raw =
        "not json\n"
        "\n"
        "   \n" +
        head("2024-05-01T08:40:00Z", "info") + "\n" + // cut short
        head("2024-05-01T08:41:00.5Z", "debug") + R"("category":"Esc\/aped",)" + tail +
        R"("message":"\u00e9\u00C9 \ud83d\ude00 \u0007\u0000 back\\slash \"quoted\" \t"})" + "\n" +
        R"(  { "message" : "keys in another order", "process":")" + me + R"(", "pid" : )" + pid +
        R"(, "category":"Order", "subsystem":"com.ovrin.Tarnwick.FocusIntents", "level":"fault",)"
        R"( "time":"2024-05-01T08:42:00.000000001Z" }  )" "\r\n" +
        head("2024-05-01T08:43:00Z", "notice") + R"("category":"Other","pid":)" + std::to_string(::getpid() + 1) +
        R"(,"process":"TarnwickCLI","message":"another process"})" + "\n" +
        R"({"time":"2024-05-01T08:44:00Z","level":"notice","subsystem":"com.example.other","category":"X",)" + tail +
        R"("message":"another subsystem"})" + "\n" +
        head("2024-05-01T08:45:00Z", "notice") + R"("category":"Pid","pid":")" + pid + R"(","process":")" + me +
        R"(","message":"pid as text"})" + "\n" +
        head("2024-05-01T08:46:00Z", "notice") + R"("category":"Pid","pid":1.5,"process":")" + me +
        R"(","message":"pid as fraction"})" + "\n" +
        head("2024-05-01T08:47:00Z", "notice") + R"("category":"Raw",)" + tail + "\"message\":\"raw \xff byte\"}\n" +
        head("2024-05-01T08:48:00Z", "notice") + R"("category":"Raw",)" + tail + "\"message\":\"raw \ttab\"}\n" +
        head("2024-05-01T08:49:00Z", "level(12)") + R"("category":"Twice",)" + tail +
        R"("message":"first","message":"second"})" + "\n" +
        head("2024-05-01T08:50:00Z", "loud") + R"("category":"Level",)" + tail + R"("message":"unknown level"})" +
        "\n" + head("2024-05-01T08:51:00Z", "info") + R"("category":"Trailing",)" + tail +
        R"("message":"then more"} x)" + "\n" +
        head("2024-05-01T08:52:00.123456789Z", "info") + R"("category":"Last",)" + tail +
        R"("message":"no line feed yet"})";
    // The file is named after the day of the entries, so these lines join the ones appended above
    // for the same day.
    const fs::path file = platform::paths::logsDir() / "2024-05-01.jsonl";
    // Appending keeps what the store has written already, and binary mode keeps the \r\n and the
    // raw bytes untouched. No line feed follows the last record.
    std::ofstream(file, std::ios::app | std::ios::binary) << raw;

    // Uses the real stores over the files, not scripted ones.
    auto capture = captureRecentLogs(end, request(), systemLogExportStores());
    ASSERT_TRUE(capture);
    const std::string expected = "Tarnwick log export\n"
                                 "Subsystems: com.ovrin.tarnwick, com.ovrin.Tarnwick, com.ovrin.Tarnwick.FocusIntents\n"
                                 "Version: ? (?)\n"
                                 "Window Start: 2024-05-01T08:30:00.000Z\n"
                                 "Window End: 2024-05-01T09:30:00.000Z\n"
                                 "Exported: 2024-05-01T09:30:00.000Z\n"
                                 "Sources: system history, current process\n"
                                 "Source Failures: none\n"
                                 "Entries: 9\n"
                                 "Oldest Entries Omitted: 0\n"
                                 "Entries Outside Window Excluded: 1\n"
                                 "First Entry: 2024-05-01T08:31:00.000Z\n"
                                 "Last Entry: 2024-05-01T08:52:00.123Z\n"
                                 "----\n"
                                 "2024-05-01T08:31:00.000Z [info] [Ctl] tab\there\r\nbell \a nul \0 end\n"
                                 "2024-05-01T08:32:00.000Z [notice] [Ünïcode] café ✅ 𝄞 \u202Eright-to-left\n"
                                 "2024-05-01T08:33:00.000Z [error] [Bytes] bad \uFFFD\uFFFD byte\n"
                                 "2024-05-01T08:34:00.000Z [notice] [Secrets] Token <private>\n"
                                 "2024-05-01T08:41:00.500Z [debug] [Esc/aped] éÉ 😀 \a\0 back\\slash \"quoted\" \t\n"
                                 "2024-05-01T08:42:00.000Z [fault] [Order] keys in another order\n"
                                 "2024-05-01T08:43:00.000Z [notice] [Other] another process\n"
                                 "2024-05-01T08:49:00.000Z [level(12)] [Twice] second\n"
                                 "2024-05-01T08:52:00.123Z [info] [Last] no line feed yet\n"s;
    EXPECT_EQ(render(*capture, end), expected);
}

// ---- Diagnostics ----

class ScriptedAction {
public:
    int started = 0;
    // The callback of the export under way. Keeping it here holds the export open until the test
    // calls finish(), so the busy state can be looked at for as long as needed.
    std::function<void(DiagnosticsExportModel::Outcome)> pending;
    DiagnosticsExportModel::Action action()
    {
        // Captures this object by pointer, so the script must outlive the model that runs the
        // action.
        return [this](std::function<void(DiagnosticsExportModel::Outcome)> done) {
            ++started;
            pending = std::move(done);
        };
    }
    void finish(DiagnosticsExportModel::Outcome outcome)
    {
        // The callback is taken out of the member before it is called, so nothing here keeps the
        // model alive after finish() returns, and an export begun from inside the callback could
        // store its own without being overwritten.
        auto done = std::move(pending);
        pending = nullptr;
        done(std::move(outcome));
        // Lets the page catch up with the model's new state before the test reads its labels.
        settle();
    }
};

// Drives the model and its page through saved, cancelled and failed exports, with the script
// deciding when an export ends.
TEST(Diagnostics, OneExportAtATimeAndItsOutcomes)
{
    ensureApplication();
    ScriptedAction script;
    auto model = std::make_shared<DiagnosticsExportModel>(script.action());
    auto* window = new QMainWindow;
    auto* page = new DiagnosticsPage(model);
    window->setCentralWidget(page);
    window->show();
    settle();
    EXPECT_FALSE(page->busyRow()->isVisibleTo(page));
    EXPECT_FALSE(page->savedRow()->isVisibleTo(page));

    page->exportButton()->click();
    model->exportLogs(); // a second click while it runs
    // exportLogs() does not call the action directly but queues a task, so the event loop has to
    // turn before `started` can change. One start for two requests shows that the second was
    // ignored.
    settle();
    EXPECT_EQ(script.started, 1);
    EXPECT_TRUE(model->isExportingLogs());
    EXPECT_FALSE(page->exportButton()->isEnabled());
    EXPECT_TRUE(page->busyRow()->isVisibleTo(page));
    script.finish(std::optional<fs::path>("/tmp/x/Tarnwick-logs.log"));
    EXPECT_FALSE(model->isExportingLogs());
    EXPECT_EQ(page->savedLabel()->text(), "Saved to /tmp/x/Tarnwick-logs.log");
    EXPECT_TRUE(page->savedRow()->isVisibleTo(page));

    // A new export hides the outcome first; cancel leaves none.
    page->exportButton()->click();
    settle();
    EXPECT_FALSE(page->savedRow()->isVisibleTo(page));
    EXPECT_TRUE(page->busyRow()->isVisibleTo(page));
    // An outcome without a path is a cancel: the phase returns to its initial value, and the
    // button can be used again.
    script.finish(std::optional<fs::path>());
    EXPECT_EQ(model->logsPhase(), DiagnosticsExportModel::Phase{});
    EXPECT_TRUE(page->exportButton()->isEnabled());

    // The text reported on the left, the text shown on the right. Surrounding white space is
    // trimmed; a description that is empty, blank or contains the NILERROR marker is replaced by
    // the general sentence.
    const std::pair<std::string, std::string> failures[] = {
        {"Tarnwick could not save the log file. Choose another folder and try again.\n",
         "Tarnwick could not save the log file. Choose another folder and try again."},
        {"", "macOS did not report why the export failed. Quit and reopen Tarnwick, then try again."},
        {"  \n", "macOS did not report why the export failed. Quit and reopen Tarnwick, then try again."},
        {"The operation failed: NILERROR", "macOS did not report why the export failed. Quit and reopen Tarnwick, then try again."},
    };
    for (const auto& [description, shown] : failures) {
        // No reset is needed between the cases: a failed export leaves the model ready to start
        // the next one.
        model->exportLogs();
        settle();
        script.finish(makeUnexpected(description));
        EXPECT_EQ(page->failedLabel()->text(), QString::fromStdString("Export failed: " + shown));
        EXPECT_TRUE(page->failedRow()->isVisibleTo(page));
    }
    delete window;
    settle();
}

TEST(Diagnostics, AnExportThatBeganOutlivesThePage)
{
    ensureApplication();
    ScriptedAction script;
    auto model = std::make_shared<DiagnosticsExportModel>(script.action());
    auto* page = new DiagnosticsPage(model);
    model->exportLogs();
    // The export has to be running before the page goes; one that is still queued does not keep
    // its model, as the last part of this test shows.
    settle();
    ASSERT_EQ(script.started, 1);
    delete page;
    std::weak_ptr<DiagnosticsExportModel> weak = model;
    model.reset();
    // The page and the test have both let go, so what still owns the model is the callback held in
    // the script.
    EXPECT_FALSE(weak.expired()) << "the running export holds its model";
    script.finish(std::optional<fs::path>("/tmp/a.log"));
    // finish() gave up the callback, and the model went with it: a finished export leaves nothing
    // behind.
    EXPECT_TRUE(weak.expired());

    // A model gone before its task starts runs nothing.
    model = std::make_shared<DiagnosticsExportModel>(script.action());
    model->exportLogs();
    // Released before the event loop turns, so the queued task finds its model gone and `started`
    // stays at 1.
    model.reset();
    settle();
    EXPECT_EQ(script.started, 1);
}

TEST(Diagnostics, ShowInFinderOpensTheFinderWithTheFile)
{
    ensureApplication();
    // The Dock is not started, since this test needs nothing but the Finder's launch.
    EmulatedMac mac({.startDock = false});
    const fs::path file = mac.home() / "Tarnwick-logs-2024-05-01.log";
    std::ofstream(file) << "x\n";
    revealInFileViewer(file);
    // The launch happens in another process, so the test waits for its recorded event instead of
    // checking straight after the call.
    auto launched = mac.waitForFakeAppEvent([](const FakeAppEvent& e) { return e.event == "launch" && e.app == "Finder"; });
    ASSERT_TRUE(launched);
    // The Finder receives one argument, the file as a file URL and not as a plain path.
    EXPECT_EQ(launched->args, std::vector<std::string>{platform::Url::fileURL(file, false).string()});
    // Ends the fake Finder that the call launched, so it does not linger after the test.
    mac.killApps();
}

} // namespace
