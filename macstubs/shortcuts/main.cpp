// shortcuts [--app ID] [--timeout SECS] COMMAND
//
//   actions                          the intents' titles, then the App Shortcuts' phrases
//   run TITLE [--preset NAME]        runs an intent; --preset picks the first suggested Preset of
//             [--entity ID --entity-name NAME]   that title, --entity passes a saved one as it is
//   entities [ID...]                 "ID<TAB>title" of the suggested (or the named) presets
//   activity TYPE [--user-info JSON] hands a user activity to the application
//   activities                       the application's current activities, "TYPE<TAB>title"
//
// Exit status: 0; 1 when the intent failed (its description on stderr); 69 when the
// application cannot be reached; 64 on bad usage.
#include "platform/appintents/AppIntentsBus.h"
#include "platform/foundation/Json.h"

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

using namespace tarnwick::platform;
namespace ai = tarnwick::platform::appintents;

namespace {

// These statuses reach the shell through run's return value or through a thrown Failure. 64 and 69
// are the values of EX_USAGE and EX_UNAVAILABLE in sysexits.h.
constexpr int kFailed = 1;
constexpr int kUsage = 64;
constexpr int kUnavailable = 69;

using Entities = std::vector<sdbus::Struct<std::string, std::string>>;

// Returns the status so that callers can either return it from run or, inside the option lambda,
// wrap it in a Failure and throw it.
int usage(const std::string& why)
{
    std::cerr << "shortcuts: " << why << "\n"
              << "usage: shortcuts [--app ID] [--timeout SECS] actions | run TITLE [--preset NAME | --entity ID "
                 "--entity-name NAME] | entities [ID...] | activity TYPE [--user-info JSON] | activities\n";
    return kUsage;
}

// Carries only the exit status: whoever throws it has already written the message to stderr. It
// lets helpers deep in a command end the program while destructors still run.
struct Failure {
    int status;
};

// Owns the session bus connection and two proxies for the same bus name, one for the intents
// object and one for the activities object. Commands reach the application through call(), which
// turns bus errors into a Failure.
class App {
public:
    App(const std::string& busName, std::chrono::seconds timeout) : timeout_(timeout)
    {
        try {
            connection_ = sdbus::createSessionBusConnection();
        } catch (const sdbus::Error& e) {
            std::cerr << "shortcuts: no session bus: " << e.getMessage() << "\n";
            throw Failure{kUnavailable};
        }
        intents_ = sdbus::createProxy(*connection_, busName, ai::kIntentsPath);
        activities_ = sdbus::createProxy(*connection_, busName, ai::kActivitiesPath);
    }

    // Result stands first so that callers name it while Args are deduced. The D-Bus signature
    // follows from these C++ types, so they must match what the application's method takes and
    // returns. The call blocks until a reply, an error or the timeout.
    template<class Result, class... Args>
    Result call(sdbus::IProxy& proxy, const char* interface, const char* method, const Args&... args)
    {
        Result result{};
        try {
            // storeResultsTo is what sends the call, so the interface, timeout and arguments must
            // be set before it.
            proxy.callMethod(method).onInterface(interface).withTimeout(timeout_).withArguments(args...).storeResultsTo(
                result);
        } catch (const sdbus::Error& e) {
            const std::string name = e.getName();
            // The error name decides the status. A name that starts with the prefix is the
            // application's own answer, so its message is printed bare and the status is 1; other
            // errors, such as a timeout or an unowned bus name, count as unreachable and give 69.
            if (name.rfind(ai::kErrorPrefix, 0) == 0) {
                std::cerr << e.getMessage() << "\n";
                throw Failure{kFailed};
            }
            std::cerr << "shortcuts: the application cannot be reached: " << name << ": " << e.getMessage() << "\n";
            throw Failure{kUnavailable};
        }
        return result;
    }

    sdbus::IProxy& intents() { return *intents_; }
    sdbus::IProxy& activities() { return *activities_; }

    // Asks the application anew on each call and keeps nothing. A reply that does not parse counts
    // as unavailable, since no intent can be looked up in it.
    json::Value describe()
    {
        auto text = call<std::string>(*intents_, ai::kIntentsInterface, "Describe");
        auto parsed = json::parse(text);
        if (!parsed) {
            std::cerr << "shortcuts: the application describes itself in something other than JSON\n";
            throw Failure{kUnavailable};
        }
        return *parsed;
    }

private:
    std::chrono::seconds timeout_;
    // Must stay above the proxies: members are destroyed in reverse order, and the proxies use
    // this connection until they are gone.
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> intents_;
    std::unique_ptr<sdbus::IProxy> activities_;
};

// The entity type of the intent's first parameter that takes one ("Preset").
std::optional<std::string> entityTypeOf(const json::Value& description, const std::string& title)
{
    // The operand may be the intent's title or its type name. Parameters without an entityType are
    // skipped, and so is a matching intent that has none, in which case the search goes on to the
    // next intent.
    for (const auto& intent : description.value("intents", json::Value::array()))
        if (intent.value("title", "") == title || intent.value("type", "") == title)
            for (const auto& parameter : intent.value("parameters", json::Value::array()))
                if (!parameter.value("entityType", "").empty())
                    return parameter.value("entityType", "");
    return std::nullopt;
}

// Strings are printed without JSON quotes so that scripts can use them directly, and an array
// gives one line per item: ["Work", 2] prints Work, then 2. A null result prints nothing.
void printResult(const json::Value& result)
{
    if (result.is_array()) {
        for (const auto& item : result)
            std::cout << (item.is_string() ? item.get<std::string>() : item.dump()) << "\n";
    } else if (result.is_string()) {
        std::cout << result.get<std::string>() << "\n";
    } else if (!result.is_null()) {
        std::cout << result.dump() << "\n";
    }
}

// Parses all words first, then checks which options fit the command, and only then connects, so
// these usage errors need no running application.
int run(int argc, char** argv)
{
    std::string busName = ai::kBusName;
    long timeoutSeconds = 60;
    std::vector<std::string> words;
    std::optional<std::string> preset, entity, entityName, userInfo;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Captures i by reference and advances it, so the option's value is not read again as a
        // word. The value is taken whatever it looks like: "--preset --x" names a preset "--x". A
        // missing value throws, because a return here would leave only the lambda.
        auto value = [&](const char* option) -> std::string {
            if (i + 1 >= argc)
                throw Failure{usage(std::string(option) + " needs a value")};
            return argv[++i];
        };
        if (arg == "--app")
            busName = value("--app");
        else if (arg == "--timeout") {
            const std::string text = value("--timeout");
            char* end = nullptr;
            // strtol leaves end at the first character it did not use, so "30s" stops at the "s"
            // and is refused; "0" and "-5" fail the sign test.
            timeoutSeconds = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || timeoutSeconds <= 0)
                return usage("--timeout takes a whole number of seconds");
        } else if (arg == "--preset")
            preset = value("--preset");
        else if (arg == "--entity")
            entity = value("--entity");
        else if (arg == "--entity-name")
            entityName = value("--entity-name");
        else if (arg == "--user-info")
            userInfo = value("--user-info");
        else if (arg.rfind("--", 0) == 0)
            return usage("unknown option " + arg);
        else
            words.push_back(arg);
    }
    // Options may stand before or after the command, since they are not collected in words. The
    // first remaining word is the command and the rest are its operands.
    if (words.empty())
        return usage("no command");
    const std::string command = words[0];
    const std::vector<std::string> operands(words.begin() + 1, words.end());
    if (preset && entity)
        return usage("--preset and --entity exclude each other");
    // A misplaced option is refused rather than ignored, so a mistyped command line does not run
    // with part of its meaning lost.
    if ((preset || entity || entityName) && command != "run")
        return usage("--preset and --entity go with run");
    if (userInfo && command != "activity")
        return usage("--user-info goes with activity");

    // The bus is joined before the command word is looked at, so without a session bus even an
    // unknown command ends with 69.
    App app(busName, std::chrono::seconds(timeoutSeconds));
    if (command == "actions") {
        if (!operands.empty())
            return usage("actions takes no operands");
        const auto description = app.describe();
        for (const auto& intent : description.value("intents", json::Value::array()))
            std::cout << intent.value("title", "") << "\n";
        for (const auto& shortcut : description.value("appShortcuts", json::Value::array()))
            for (const auto& phrase : shortcut.value("phrases", json::Value::array()))
                std::cout << phrase.get<std::string>() << "\n";
        return 0;
    }
    if (command == "run") {
        if (operands.size() != 1)
            return usage("run takes one intent title");
        // Both are given or neither: this also catches --entity-name on its own, which the checks
        // above let through.
        if (entity.has_value() != entityName.has_value())
            return usage("--entity and --entity-name go together");
        // Stays an empty object when no entity is named, and is then sent to Perform as "{}".
        json::Value parameters = json::Value::object();
        if (preset || entity) {
            const auto type = entityTypeOf(app.describe(), operands[0]);
            if (!type)
                return usage("the intent " + operands[0] + " takes no entity");
            if (entity) {
                // The parameter key depends on the type: "preset" for "Preset", "entity" for any
                // other. The id and name go out unchecked, so a saved entity that is no longer
                // suggested can still be passed.
                parameters[*type == "Preset" ? "preset" : "entity"] = {{"id", *entity}, {"name", *entityName}};
            } else {
                auto suggested = app.call<Entities>(app.intents(), ai::kIntentsInterface, "SuggestedEntities", *type);
                bool found = false;
                for (const auto& e : suggested) {
                    // Field 0 is the id and field 1 the title. The match is exact and the first
                    // one wins; when two presets share a title, the later one can be reached only
                    // with --entity.
                    if (e.get<1>() == *preset) {
                        parameters["preset"] = {{"id", e.get<0>()}, {"name", e.get<1>()}};
                        found = true;
                        break;
                    }
                }
                // Stops before Perform is called, so an unknown name never runs the intent without
                // its preset.
                if (!found) {
                    std::cerr << "No " << *type << " named '" << *preset << "'\n";
                    return kFailed;
                }
            }
        }
        auto text = app.call<std::string>(app.intents(), ai::kIntentsInterface, "Perform", operands[0],
                                          parameters.dump());
        auto result = json::parse(text);
        // A reply that is not JSON is printed as it stands, so the texts Done and "Done" in quotes
        // both print Done.
        printResult(result ? *result : json::Value(text));
        return 0;
    }
    if (command == "entities") {
        // Without operands the application chooses what to list; with operands they are passed on
        // as the ids to look up.
        Entities found = operands.empty()
            ? app.call<Entities>(app.intents(), ai::kIntentsInterface, "SuggestedEntities", std::string("Preset"))
            : app.call<Entities>(app.intents(), ai::kIntentsInterface, "Entities", std::string("Preset"), operands);
        for (const auto& e : found)
            std::cout << e.get<0>() << "\t" << e.get<1>() << "\n";
        return 0;
    }
    if (command == "activity") {
        if (operands.size() != 1)
            return usage("activity takes one activity type");
        // The boolean reply becomes the exit status; an activity the application does not handle
        // gives 1 with no message.
        const bool handled = app.call<bool>(app.activities(), ai::kActivitiesInterface, "Continue", operands[0],
                                            userInfo.value_or(""));
        return handled ? 0 : kFailed;
    }
    if (command == "activities") {
        auto text = app.call<std::string>(app.activities(), ai::kActivitiesInterface, "Current");
        auto list = json::parse(text);
        if (list && list->is_array())
            for (const auto& a : *list)
                std::cout << a.value("type", "") << "\t" << a.value("title", "") << "\n";
        return 0;
    }
    return usage("unknown command " + command);
}

} // namespace

int main(int argc, char** argv)
{
    // Only the status is left to pass on, as the message was printed where the Failure was thrown.
    try {
        return run(argc, argv);
    } catch (const Failure& failure) {
        return failure.status;
    }
}
