/*
 * Turns stored presets into the entities that the intents offer and accept. Suggestions read the
 * whole store, drop repeated ids and log what was odd; lookups resolve the requested identifiers
 * one at a time and skip those that fail. Both build their results through PresetEntity::from, so
 * a preset has the same identifier and name in either.
 */
#include "app/system/intents/PresetQuery.h"

#include "app/presets/DockPresetManager.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Text.h"

#include <cctype>
#include <set>

namespace tarnwick {

// A preset without an id is identified by its object URI instead, so the entity still carries
// something a later lookup can use.
PresetEntity PresetEntity::from(const DockPreset& preset)
{
    PresetEntity entity;
    if (auto id = preset.id())
        entity.id = id->string();
    else
        entity.id = preset.objectID().uriRepresentation();
    entity.name = preset.name().value_or(kUnnamed);
    return entity;
}

const platform::Logger& PresetQuery::logger()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static const platform::NoDestructor<platform::Logger> log("PresetQuery", platform::LogPrivacy::publicValues);
    return *log;
}

DockPresetManager& PresetQuery::presets() const { return presets_ ? *presets_ : DockPresetManager::shared(); }

namespace {

// For example "  NULL\n" is trimmed to "NULL", lowered to "null" and reported. A name of white
// space only finds no first character, leaves the trimmed text empty and is reported too.
bool isSuspiciousName(const std::string& name)
{
    std::string trimmed;
    // Trimmed of white space and line breaks, then lower-cased (the names compared are ASCII).
    const auto first = name.find_first_not_of(" \t\n\r\f\v");
    if (first != std::string::npos)
        trimmed = name.substr(first, name.find_last_not_of(" \t\n\r\f\v") - first + 1);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes of non-ASCII text can be where char is signed.
    for (auto& c : trimmed)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return trimmed.empty() || trimmed == "undefined" || trimmed == "null";
}

} // namespace

std::vector<PresetEntity> PresetQuery::suggestedEntities() const
{
    const auto stored = presets().fetchAllPresets();
    std::vector<PresetEntity> entities;
    entities.reserve(stored.size());
    for (const auto& preset : stored)
        entities.push_back(PresetEntity::from(*preset));

    long suspicious = 0;
    long duplicates = 0;
    std::set<std::string> seen;
    std::vector<PresetEntity> unique;
    // Suspicious names are only counted and stay in the result; repeated ids are dropped, the
    // first one being kept in store order. Ids A, B, A give two entities and one duplicate. The
    // name is tested first, so a dropped entity can add to both counts.
    for (auto& entity : entities) {
        if (isSuspiciousName(entity.name))
            ++suspicious;
        if (!seen.insert(entity.id).second) {
            ++duplicates;
            continue;
        }
        unique.push_back(std::move(entity));
    }
    if (duplicates == 0 && suspicious == 0)
        logger().debug("PresetQuery suggestedEntities returned {} presets", unique.size());
    else
        logger().error("PresetQuery suggestedEntities sanitized duplicateIDs={}, suspiciousNames={}, returned={}, "
                       "source={}",
                       duplicates, suspicious, unique.size(), stored.size());
    return unique;
}

std::vector<PresetEntity> PresetQuery::entities(const std::vector<std::string>& identifiers) const
{
    std::vector<PresetEntity> resolved;
    for (const auto& identifier : identifiers) {
        // No name is passed, so the identifier alone decides the match.
        auto preset = presets().resolveIntentPreset(identifier, std::nullopt);
        if (!preset) {
            // Logs the kind of identifier rather than its value, then goes on: one failure does
            // not cost the caller the other entities.
            logger().error("PresetQuery could not resolve requested entity identifier kind={}",
                           DockPresetManager::identifierKind(identifier));
            continue;
        }
        resolved.push_back(PresetEntity::from(*preset));
    }
    logger().debug("PresetQuery resolved {}/{} requested entity identifiers", resolved.size(), identifiers.size());
    return resolved;
}

} // namespace tarnwick
