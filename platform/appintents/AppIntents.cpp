/*
 * Keeps what the application declares in plain vectors and answers the system's questions from
 * them. Lookups scan those vectors in declaration order, and describe, suggestedEntities, entities
 * and perform depend on them, so declarations have to come before the calls that need them.
 * Failures to find an intent or entity type come back as an error value, not as an exception. A
 * perform hands its reply callback on to the declared operation, which may answer later, while the
 * other calls return their answer directly. User activities are kept apart from the intents: one
 * list of current ones going out, one handler for those coming in.
 */
#include "platform/appintents/AppIntents.h"

#include <algorithm>

namespace tarnwick::platform {

namespace appintents {

json::Value entitiesJSON(const std::vector<AppEntity>& entities)
{
    // Starting from an explicit array makes an empty list come out as [] rather than null. The bus
    // service reads each inner pair by position, so the id has to stay first and the title second.
    json::Value out = json::Value::array();
    for (const auto& entity : entities)
        out.push_back({entity.id, entity.title});
    return out;
}

} // namespace appintents

namespace {

// Lookups of intents and of entity types share this one error case; only the description tells
// them apart.
IntentError unknown(const std::string& what) { return {appintents::kUnknownIntent, what}; }

} // namespace

AppIntentsHost::AppIntentsHost(std::string applicationName, std::string bundleIdentifier)
    : applicationName_(std::move(applicationName)), bundleIdentifier_(std::move(bundleIdentifier))
{
}

// Nothing checks for duplicates: when two intents share a type name, intent() finds the one
// declared first. Appending may also move the vector's storage, so a pointer obtained earlier from
// intent() must not be kept across this call.
void AppIntentsHost::declareIntent(IntentDeclaration intent) { intents_.push_back(std::move(intent)); }

void AppIntentsHost::declareEntityQuery(EntityQueryDeclaration query) { queries_.push_back(std::move(query)); }

void AppIntentsHost::declareAppShortcuts(std::vector<AppShortcutDeclaration> shortcuts)
{
    // Replaces the whole list, unlike the two declarations above, which add to theirs. A second
    // call therefore drops the shortcuts of the first.
    shortcuts_ = std::move(shortcuts);
}

void AppIntentsHost::setContinueActivityHandler(std::function<bool(const UserActivityRecord&)> handler)
{
    continueHandler_ = std::move(handler);
}

void AppIntentsHost::becomeCurrent(UserActivityRecord activity)
{
    // The erase has to come before the push: it reads the type from `activity`, which the next
    // line moves from. A replaced activity goes to the end of the list, so making A, then B, then
    // A again current leaves B, A.
    std::erase_if(current_, [&](const UserActivityRecord& r) { return r.activityType == activity.activityType; });
    current_.push_back(std::move(activity));
}

const IntentDeclaration* AppIntentsHost::intent(const std::string& typeOrTitle) const
{
    // One pass tests both names of each intent, so an earlier intent whose title matches wins over
    // a later one whose type name matches. The result points into intents_ and belongs to the
    // host.
    for (const auto& intent : intents_)
        if (intent.typeName == typeOrTitle || intent.title == typeOrTitle)
            return &intent;
    return nullptr;
}

const EntityQueryDeclaration* AppIntentsHost::query(const std::string& type) const
{
    // Same rule as intent(): the first query matching by either name wins, and the pointer lasts
    // until the next declaration.
    for (const auto& query : queries_)
        if (query.typeName == type || query.displayName == type)
            return &query;
    return nullptr;
}

json::Value AppIntentsHost::describe() const
{
    json::Value intents = json::Value::array();
    for (const auto& intent : intents_) {
        json::Value parameters = json::Value::array();
        for (const auto& p : intent.parameters) {
            // The declared type name stands in when no query covers it. With a query declared,
            // "PresetEntity" is reported by its display name "Preset".
            json::Value entityName = p.entityType;
            if (auto* q = query(p.entityType))
                entityName = q->displayName;
            parameters.push_back({{"name", p.name},
                                  {"title", p.title},
                                  {"description", p.description},
                                  {"entityType", entityName},
                                  {"required", p.required}});
        }
        intents.push_back({{"type", intent.typeName},
                           {"title", intent.title},
                           {"summary", intent.parameterSummary},
                           {"opensApp", intent.opensAppWhenRun},
                           {"parameters", std::move(parameters)}});
    }
    json::Value entityTypes = json::Value::array();
    for (const auto& q : queries_)
        entityTypes.push_back({{"type", q.typeName}, {"name", q.displayName}});
    json::Value shortcuts = json::Value::array();
    for (const auto& s : shortcuts_) {
        json::Value phrases = json::Value::array();
        // The three parts are joined without added spaces, so each phrase carries its own: before
        // "Run " and after " now" around the name "Tarnwick" give "Run Tarnwick now".
        for (const auto& phrase : s.phrases)
            phrases.push_back(phrase.before + applicationName_ + phrase.after);
        shortcuts.push_back({{"intent", s.intentType},
                             {"phrases", std::move(phrases)},
                             {"shortTitle", s.shortTitle},
                             {"image", s.systemImage}});
    }
    return {{"application", applicationName_},
            {"bundleIdentifier", bundleIdentifier_},
            {"intents", std::move(intents)},
            {"entityTypes", std::move(entityTypes)},
            {"appShortcuts", std::move(shortcuts)}};
}

IntentResult AppIntentsHost::suggestedEntities(const std::string& entityType) const
{
    auto* q = query(entityType);
    // A query declared without this callback is answered like an unknown type, because calling an
    // empty std::function would throw.
    if (!q || !q->suggestedEntities)
        return makeUnexpected(unknown("No entity type " + entityType));
    return appintents::entitiesJSON(q->suggestedEntities());
}

IntentResult AppIntentsHost::entities(const std::string& entityType, const std::vector<std::string>& identifiers) const
{
    auto* q = query(entityType);
    if (!q || !q->entities)
        return makeUnexpected(unknown("No entity type " + entityType));
    // The identifiers go to the query unchanged, and its answer is passed on as it is. The result
    // need not have one entry for each identifier.
    return appintents::entitiesJSON(q->entities(identifiers));
}

void AppIntentsHost::perform(const std::string& intentType, const std::string& parametersJSON, IntentReply reply) const
{
    auto* declared = intent(intentType);
    // Each early return below answers through `reply` first, since the caller learns of a failure
    // in no other way.
    if (!declared || !declared->perform) {
        reply(makeUnexpected(unknown("No intent " + intentType)));
        return;
    }
    json::Value parameters = json::Value::object();
    // Empty text counts as "no parameters" and gives an empty object. Text such as [] or 3 parses
    // but is not an object, so it is refused along with text that does not parse.
    if (!parametersJSON.empty()) {
        auto parsed = json::parse(parametersJSON);
        if (!parsed || !parsed->is_object()) {
            reply(makeUnexpected(IntentError{appintents::kInvalidParameters, "The parameters are not a JSON object"}));
            return;
        }
        parameters = std::move(*parsed);
    }
    // `parameters` is a local passed by reference, so an operation that answers later has to copy
    // what it needs before it returns. From here on the operation holds the reply, and answering
    // is up to it.
    declared->perform(parameters, std::move(reply));
}

bool AppIntentsHost::continueActivity(const std::string& activityType, const std::string& userInfoJSON) const
{
    UserActivityRecord activity;
    activity.activityType = activityType;
    // Bad user information does not stop the activity: the handler still gets the type, with
    // userInfo left at its default.
    if (auto parsed = json::parse(userInfoJSON); parsed && parsed->is_object())
        activity.userInfo = std::move(*parsed);
    // Without a handler the activity counts as not handled, the same answer a handler gives when
    // it declines.
    if (!continueHandler_)
        return false;
    return continueHandler_(activity);
}

json::Value AppIntentsHost::currentActivities() const
{
    json::Value out = json::Value::array();
    // Follows the order of current_, which becomeCurrent keeps by the time of the latest call.
    // Keywords come out sorted, as they are held in a std::set.
    for (const auto& a : current_)
        out.push_back({{"type", a.activityType},
                       {"title", a.title},
                       {"keywords", a.keywords},
                       {"userInfo", a.userInfo},
                       {"eligibleForSearch", a.eligibleForSearch},
                       {"eligibleForHandoff", a.eligibleForHandoff}});
    return out;
}

} // namespace tarnwick::platform
