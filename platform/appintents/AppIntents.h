#pragma once
// What an application declares to the system's App Intents: its intents with their parameters
// and perform operations, the query of its entity type, its App Shortcuts, the user activities it
// makes current and the handler that continues activities handed back to it.
//
// AppIntentsHost holds the declarations and runs them: the session-bus service calls it for
// Shortcuts, and tests call it in-process as the system would. Every call is made on the main
// thread; a perform answers through its reply, now or later (still on the main thread).
#include "platform/foundation/Expected.h"
#include "platform/foundation/Json.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnwick::platform {

// An intent's failure as Shortcuts shows it. `caseName` becomes the bus error
// "com.ovrin.AppIntents1.Error.<caseName>".
struct IntentError {
    std::string caseName;
    std::string description;
    friend bool operator==(const IntentError&, const IntentError&) = default;
};

// What a perform or a query answers: a JSON value (a list, a text) or the intent's error.
using IntentResult = Expected<json::Value, IntentError>;
using IntentReply = std::function<void(IntentResult)>;

struct IntentParameter {
    std::string name;        // "preset"
    std::string title;       // "Preset"
    std::string description; // "The Tarnwick preset to run"
    std::string entityType;  // the entity type whose query offers the choices
    bool required = true;
};

struct IntentDeclaration {
    std::string typeName;         // "RunPresetIntent"
    std::string title;            // "Run Tarnwick Preset"
    std::string parameterSummary; // "Run the ${preset} Tarnwick preset"
    std::vector<IntentParameter> parameters;
    bool opensAppWhenRun = false;
    // Parameters as JSON ({"preset":{"id":…,"name":…}}); answers through the reply.
    std::function<void(const json::Value& parameters, IntentReply reply)> perform;
};

// One phrase: the text before and after the application's name.
struct ShortcutPhrase {
    std::string before;
    std::string after;
};

struct AppShortcutDeclaration {
    std::string intentType;
    std::vector<ShortcutPhrase> phrases;
    std::string shortTitle;
    std::string systemImage;
};

struct AppEntity {
    std::string id;
    std::string title;
    friend bool operator==(const AppEntity&, const AppEntity&) = default;
};

struct EntityQueryDeclaration {
    std::string typeName;    // "PresetEntity"
    std::string displayName; // "Preset"
    std::function<std::vector<AppEntity>()> suggestedEntities;
    std::function<std::vector<AppEntity>(const std::vector<std::string>& identifiers)> entities;
};

// A user activity as the application advertises or receives it.
struct UserActivityRecord {
    std::string activityType;
    std::string title;
    std::set<std::string> keywords;
    // A JSON object; null when the activity carries no user information.
    json::Value userInfo;
    bool eligibleForSearch = false;
    bool eligibleForHandoff = false;
};

class AppIntentsHost {
public:
    AppIntentsHost(std::string applicationName, std::string bundleIdentifier);

    const std::string& applicationName() const { return applicationName_; }
    const std::string& bundleIdentifier() const { return bundleIdentifier_; }

    // ---- Declarations (at start-up) ---------------------------------------------------------
    void declareIntent(IntentDeclaration intent);
    void declareEntityQuery(EntityQueryDeclaration query);
    void declareAppShortcuts(std::vector<AppShortcutDeclaration> shortcuts);
    // Answers whether the activity was handled.
    void setContinueActivityHandler(std::function<bool(const UserActivityRecord&)> handler);
    // Makes the activity current; one of the same type replaces the earlier one.
    void becomeCurrent(UserActivityRecord activity);

    // ---- What the system asks (main thread) ------------------------------------------------
    // {"application":…, "intents":[{"type","title","summary","opensApp","parameters":[…]}],
    //  "entityTypes":[{"type","name"}], "appShortcuts":[{"intent","phrases":[…],"shortTitle","image"}]}
    // Each phrase has the application's name in place.
    json::Value describe() const;
    // By entity type name or display name; UnknownIntent for another type.
    IntentResult suggestedEntities(const std::string& entityType) const;
    IntentResult entities(const std::string& entityType, const std::vector<std::string>& identifiers) const;
    // UnknownIntent for an undeclared intent; InvalidParameters for text that is not a JSON object.
    void perform(const std::string& intentType, const std::string& parametersJSON, IntentReply reply) const;
    // Continues an activity; user information that is not a JSON object is left out.
    bool continueActivity(const std::string& activityType, const std::string& userInfoJSON) const;
    // The current activities as a JSON array, oldest first.
    json::Value currentActivities() const;

    // An intent by its type name or its title.
    const IntentDeclaration* intent(const std::string& typeOrTitle) const;

private:
    const EntityQueryDeclaration* query(const std::string& type) const;

    std::string applicationName_;
    std::string bundleIdentifier_;
    std::vector<IntentDeclaration> intents_;
    std::vector<EntityQueryDeclaration> queries_;
    std::vector<AppShortcutDeclaration> shortcuts_;
    std::function<bool(const UserActivityRecord&)> continueHandler_;
    std::vector<UserActivityRecord> current_;
};

namespace appintents {
inline constexpr const char* kUnknownIntent = "UnknownIntent";
inline constexpr const char* kInvalidParameters = "InvalidParameters";
// Entities as JSON: [["id","title"], …].
json::Value entitiesJSON(const std::vector<AppEntity>& entities);
} // namespace appintents

} // namespace tarnwick::platform
