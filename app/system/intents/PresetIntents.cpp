/*
 * Carries out the list and run intents and declares them, with the preset entity's query and the
 * shortcuts, to the intents host. A run request travels from JSON parameters to an entity, from
 * there to a stored preset, and then to the apply engine. The engine's outcome comes back through
 * a callback, becomes either a success text or a run error, and only then is the host's reply
 * made. Listing answers directly from the query.
 */
#include "app/system/intents/PresetIntents.h"

#include "app/dock/DockManager.h"
#include "app/presets/DockPresetManager.h"
#include "platform/log/Console.h"

namespace tarnwick {

// Names may repeat in the result: the query removes entities with equal ids, not those with equal
// names.
std::vector<std::string> ListPresetsIntent::perform(const PresetQuery& query)
{
    std::vector<std::string> names;
    for (const auto& entity : query.suggestedEntities())
        names.push_back(entity.name);
    return names;
}

std::string RunPresetIntent::PresetRunError::caseName() const
{
    return kind == Case::presetNotFound ? "PresetNotFound" : "PresetNotApplied";
}

// For "Work" and the reason "A newer switch replaced it" the text is "Tarnwick preset 'Work' was
// not applied. A newer switch replaced it". The reason ends the sentence as given, so no full stop
// is added.
std::string RunPresetIntent::PresetRunError::description() const
{
    if (kind == Case::presetNotFound)
        return "Tarnwick preset '" + presetName + "' was not found";
    return "Tarnwick preset '" + presetName + "' was not applied. " + reason;
}

// Each return converts to the variant: a string is the success side, a PresetRunError the failure
// side. An already active preset counts as success because the requested state holds. The switch
// has no default; the return after it covers a value outside the listed cases.
RunPresetIntent::Result RunPresetIntent::resultFor(const std::string& presetName, const ApplyOutcome& outcome)
{
    switch (outcome.result) {
    case ApplyResult::applied:
    case ApplyResult::alreadyActive:
        return "Successfully applied preset '" + presetName + "'!";
    case ApplyResult::cooldown:
        return PresetRunError::presetNotApplied(presetName, cooldownMessage(outcome.cooldownRemaining));
    case ApplyResult::superseded:
    case ApplyResult::refused:
        return PresetRunError::presetNotApplied(presetName, "A newer switch replaced it");
    case ApplyResult::writeFailed:
        return PresetRunError::presetNotApplied(presetName, "The Dock could not be changed");
    }
    return PresetRunError::presetNotApplied(presetName, "The Dock could not be changed");
}

void RunPresetIntent::perform(const PresetEntity& entity, DockPresetManager* presets,
                              std::function<void(Result)> done)
{
    DockPresetManager& store = presets ? *presets : DockPresetManager::shared();
    auto preset = store.resolveIntentPreset(entity.id, entity.name);
    // A preset without a name is answered as not found, since the apply call and the answer texts
    // below both need one.
    if (!preset || !preset->name()) {
        // Named as asked: by its name, else by the identifier when the request carried no name.
        done(PresetRunError::presetNotFound(entity.name.empty() ? entity.id : entity.name));
        return;
    }
    const std::string name = *preset->name();
    platform::console("Attempting to run preset: " + name + " (ID: " + entity.id + ")");
    // The descriptors are built here, before the hand-over, so the engine is given descriptors and
    // not the stored stack objects.
    std::vector<DockItemDescriptor> items;
    for (const auto& stack : preset->folderStacksArray())
        items.push_back(DockManager::makeDockItemDescriptor(*stack));
    // Applied on the engine's worker; the answer waits for the outcome, the main thread does not.
    DockManager::startApply(store.decodeApps(*preset), items, name, false, preset->id(),
                            [name, done = std::move(done)](const ApplyOutcome& outcome) {
                                // The lambda owns its copies of the name and the callback, because
                                // this function has normally returned by the time the outcome
                                // arrives.
                                done(resultFor(name, outcome));
                            });
}

// The type names here must stay equal to the typeName strings set in declareTarnwickIntents, as
// they are what ties a shortcut to its intent.
std::vector<platform::AppShortcutDeclaration> tarnwickShortcuts()
{
    return {
        {"ListPresetsIntent",
         {{"List ", " Presets"}, {"Show my ", " Presets"}, {"What are my ", " Presets?"}},
         "List Presets",
         "list.bullet"},
        {"RunPresetIntent", {{"Run a ", " Preset"}, {"Apply a ", " Preset"}}, "Run Preset", "play.circle"},
    };
}

namespace {

platform::IntentError invalidParameters(const std::string& why)
{
    return {platform::appintents::kInvalidParameters, why};
}

} // namespace

// The lambdas keep the manager as a plain pointer, so a manager passed in must outlive the host's
// use of these declarations. With null, the shared manager is looked up when a query or an intent
// runs, not here.
void declareTarnwickIntents(platform::AppIntentsHost& host, DockPresetManager* presets)
{
    using platform::json::Value;
    host.declareEntityQuery({PresetEntity::kTypeName, PresetEntity::kDisplayName,
                             [presets] {
                                 std::vector<platform::AppEntity> out;
                                 for (const auto& e : PresetQuery(presets).suggestedEntities())
                                     out.push_back(e.appEntity());
                                 return out;
                             },
                             [presets](const std::vector<std::string>& ids) {
                                 // May come out shorter than the list of ids, as the query leaves
                                 // out those it cannot resolve.
                                 std::vector<platform::AppEntity> out;
                                 for (const auto& e : PresetQuery(presets).entities(ids))
                                     out.push_back(e.appEntity());
                                 return out;
                             }});

    platform::IntentDeclaration list;
    list.typeName = "ListPresetsIntent";
    list.title = ListPresetsIntent::kTitle;
    list.parameterSummary = ListPresetsIntent::kSummary;
    list.perform = [presets](const Value&, platform::IntentReply reply) {
        reply(Value(ListPresetsIntent::perform(PresetQuery(presets))));
    };
    host.declareIntent(std::move(list));

    platform::IntentDeclaration run;
    run.typeName = "RunPresetIntent";
    run.title = RunPresetIntent::kTitle;
    run.parameterSummary = RunPresetIntent::kSummary;
    run.parameters.push_back({"preset", "Preset", "The Tarnwick preset to run", PresetEntity::kTypeName, true});
    run.perform = [presets](const Value& parameters, platform::IntentReply reply) {
        // An absent preset and one that is not an object get the same error, and the object is not
        // searched before this check.
        auto it = parameters.find("preset");
        if (it == parameters.end() || !it->is_object())
            return reply(makeUnexpected(invalidParameters("The parameter preset is missing")));
        PresetEntity entity;
        // Fills id and name through pointers to the entity's fields. An absent or null key leaves
        // its field empty, so {"id": "A", "name": null} is accepted and resolved by id, while
        // {"id": 7} is answered with an error that names the key.
        for (auto [key, field] : {std::pair{"id", &entity.id}, std::pair{"name", &entity.name}}) {
            auto value = it->find(key);
            if (value == it->end() || value->is_null())
                continue;
            if (!value->is_string())
                return reply(makeUnexpected(invalidParameters(std::string("The preset's ") + key
                                                                        + " is not a text")));
            *field = value->get<std::string>();
        }
        // The reply is moved into the callback only after the parameter checks, whose early
        // returns still use it; each path through here therefore answers with it once.
        RunPresetIntent::perform(entity, presets, [reply = std::move(reply)](RunPresetIntent::Result result) {
            if (auto* text = std::get_if<std::string>(&result))
                return reply(Value(*text));
            // The variant has just two alternatives, so once it is not a string this get cannot
            // throw.
            const auto& error = std::get<RunPresetIntent::PresetRunError>(result);
            reply(makeUnexpected(platform::IntentError{error.caseName(), error.description()}));
        });
    };
    host.declareIntent(std::move(run));
    host.declareAppShortcuts(tarnwickShortcuts());
}

} // namespace tarnwick
