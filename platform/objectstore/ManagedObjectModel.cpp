#include "platform/objectstore/ManagedObjectModel.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <stdexcept>

namespace tarnwick::platform {

namespace {

std::string digest(const std::string& text)
{
    // FNV-1a, twice with different offsets: a fingerprint of the schema, not a secret.
    auto fnv = [&](std::uint64_t h) {
        for (unsigned char c : text) {
            h ^= c;
            h *= 1099511628211ULL;
        }
        return h;
    };
    char buf[33];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(fnv(14695981039346656037ULL)),
                  static_cast<unsigned long long>(fnv(0x84222325cbf29ce4ULL)));
    return buf;
}

[[noreturn]] void invalid(const std::string& what)
{
    throw std::invalid_argument("object model: " + what);
}

} // namespace

ManagedObjectModel::ManagedObjectModel(std::string name, std::string versionIdentifier,
                                       std::vector<EntityDescription> entities)
    : name_(std::move(name))
    , versionIdentifier_(std::move(versionIdentifier))
    , entities_(std::move(entities))
{
    std::sort(entities_.begin(), entities_.end(),
              [](const EntityDescription& a, const EntityDescription& b) { return a.name() < b.name(); });
    for (std::size_t i = 0; i < entities_.size(); ++i) {
        if (i > 0 && entities_[i].name() == entities_[i - 1].name())
            invalid("entity " + entities_[i].name() + " declared twice");
        entities_[i].number_ = static_cast<int>(i + 1);
        entities_[i].model_ = this;
    }

    std::string shape;
    for (auto& e : entities_) {
        std::set<std::string> columns;
        shape += "E:" + e.name() + "\n";
        for (auto& a : e.attributes()) {
            if (!columns.insert(EntityDescription::columnName(a.name)).second)
                invalid(e.name() + "." + a.name + " clashes with another property");
            if (!fitsAttributeType(a.defaultValue, a.type))
                invalid(e.name() + "." + a.name + " has a default of another type");
            shape += " A:" + a.name + ":" + attributeTypeName(a.type) + (a.optional ? ":opt" : "") + "\n";
        }
        e.destinations_.clear();
        e.inverses_.clear();
        for (auto& r : e.relationships()) {
            if (!columns.insert(EntityDescription::columnName(r.name)).second)
                invalid(e.name() + "." + r.name + " clashes with another property");
            const EntityDescription* dest = entity(r.destinationEntity);
            if (!dest)
                invalid(e.name() + "." + r.name + " points to unknown entity " + r.destinationEntity);
            auto inv = dest->relationshipIndex(r.inverseName);
            if (!inv)
                invalid(e.name() + "." + r.name + " has no inverse " + r.inverseName);
            const auto& back = dest->relationships()[*inv];
            if (back.inverseName != r.name || back.destinationEntity != e.name())
                invalid(e.name() + "." + r.name + " and its inverse disagree");
            // The file keeps the to-one end as a column; the to-many end is derived from it.
            if (r.toMany == back.toMany)
                invalid(e.name() + "." + r.name + ": only one-to-many relationship pairs are supported");
            e.destinations_.push_back(dest);
            e.inverses_.push_back(*inv);
            shape += " R:" + r.name + ":" + r.destinationEntity + ":" + r.inverseName + (r.toMany ? ":many" : ":one") + "\n";
        }
    }
    versionHash_ = digest(shape);
}

const EntityDescription* ManagedObjectModel::entity(std::string_view name) const
{
    for (auto& e : entities_)
        if (e.name() == name)
            return &e;
    return nullptr;
}

} // namespace tarnwick::platform
