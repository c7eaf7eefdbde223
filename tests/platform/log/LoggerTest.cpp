#include "LogTestSupport.h"

#include "platform/foundation/Uuid.h"
#include "platform/log/Logger.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace tarnwick::platform;
using tarnwick::testing::LogTest;

namespace {

using LoggerTest = LogTest;

TEST_F(LoggerTest, EachMessageIsStoredWithItsTimeLevelSubsystemCategoryAndProcess)
{
    Logger log("DockManager");
    log.info("Applied {}", Public(std::string("Work")));

    auto entries = allEntries();
    ASSERT_EQ(entries.size(), 1u);
    const auto& entry = entries[0];
    EXPECT_EQ(entry.date, clock->wallNow());
    EXPECT_EQ(entry.level, LogLevel::info);
    EXPECT_EQ(entry.subsystem, "com.ovrin.tarnwick");
    EXPECT_EQ(entry.category, "DockManager");
    EXPECT_EQ(entry.message, "Applied Work");
    EXPECT_EQ(entry.pid, ::getpid());
    EXPECT_EQ(entry.process, program_invocation_short_name);
}

TEST_F(LoggerTest, EachCallStoresItsLevel)
{
    Logger log("Levels");
    const std::vector<std::pair<std::function<void()>, LogLevel>> cases{
        {[&] { log.debug("m"); }, LogLevel::debug},
        {[&] { log.info("m"); }, LogLevel::info},
        {[&] { log.notice("m"); }, LogLevel::notice},
        {[&] { log.log("m"); }, LogLevel::notice},
        {[&] { log.warning("m"); }, LogLevel::error},
        {[&] { log.error("m"); }, LogLevel::error},
        {[&] { log.fault("m"); }, LogLevel::fault},
    };
    for (const auto& [call, level] : cases)
        call();
    auto entries = allEntries();
    ASSERT_EQ(entries.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(entries[i].level, cases[i].second) << i;
}

TEST_F(LoggerTest, PrivacyOfArguments)
{
    const std::string name = "Work";
    const struct {
        LogPrivacy privacy;
        std::function<void(const Logger&)> write;
        std::string expected;
    } cases[] = {
        // The unified log's own rule: numbers and flags public, text private.
        {LogPrivacy::automatic, [&](const Logger& l) { l.info("{} {} {}", name, 3, true); }, "<private> 3 true"},
        {LogPrivacy::automatic, [&](const Logger& l) { l.info("{}", Public(name)); }, "Work"},
        {LogPrivacy::automatic, [&](const Logger& l) { l.info("{}", Private(42)); }, "<private>"},
        {LogPrivacy::publicValues, [&](const Logger& l) { l.info("{} {}", name, 3); }, "Work 3"},
        {LogPrivacy::publicValues, [&](const Logger& l) { l.info("{}", Private(name)); }, "<private>"},
        {LogPrivacy::privateValues, [&](const Logger& l) { l.info("{} {}", name, 3); }, "<private> <private>"},
        {LogPrivacy::privateValues, [&](const Logger& l) { l.info("{}", Public(3)); }, "3"},
    };
    for (const auto& c : cases)
        c.write(Logger("Privacy", c.privacy));
    auto entries = allEntries();
    ASSERT_EQ(entries.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(entries[i].message, cases[i].expected) << i;
}

TEST_F(LoggerTest, PrivateValuesNeverReachTheFiles)
{
    Logger automatic("Pairing");
    Logger everythingPublic("Pairing", LogPrivacy::publicValues);
    automatic.info("token {}", std::string("hunter2-token"));
    everythingPublic.error("key {} for {}", Private(std::string("s3cr3t-key")), Public(std::string("Mivorel")));

    auto raw = rawLogs();
    EXPECT_EQ(raw.find("hunter2"), std::string::npos);
    EXPECT_EQ(raw.find("s3cr3t"), std::string::npos);
    EXPECT_NE(raw.find("Mivorel"), std::string::npos);
    EXPECT_NE(raw.find("<private>"), std::string::npos);
}

TEST_F(LoggerTest, ArgumentsAreWrittenAsTheSystemPrintsThem)
{
    const auto id = Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301").value();
    Logger log("Format", LogPrivacy::publicValues);
    log.info("{{literal}} {}", 1);
    log.info("{} {} {} {}", 4.0, 0.25, -7, false);
    log.info("id={}", id);
    log.info("path={}", std::filesystem::path("/Applications/Safari.app"));
    log.info("{}{}", std::string_view("a"), "b");
    log.info("✅ {}", Public(std::string("Přepnuto")));

    auto entries = allEntries();
    std::vector<std::string> messages;
    for (const auto& entry : entries)
        messages.push_back(entry.message);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "{literal} 1",
                            "4.0 0.25 -7 false",
                            "id=3F2504E0-4F89-11D3-9A0C-0305E82C3301",
                            "path=/Applications/Safari.app",
                            "ab",
                            "✅ Přepnuto",
                        }));
}

TEST_F(LoggerTest, OtherSubsystemsCanBeNamed)
{
    Logger focus("com.ovrin.Tarnwick.FocusIntents", "Focus");
    focus.notice("request written");
    auto entries = allEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].subsystem, "com.ovrin.Tarnwick.FocusIntents");
    EXPECT_EQ(entries[0].category, "Focus");
}

} // namespace
