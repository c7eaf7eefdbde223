/*
 * Compares a client's contract schema with a provider's and returns a "path: text" finding for
 * each incompatibility, so an empty list means that none was found. After both schemas are
 * validated, the contract id and versions are compared, then types, actions and events are indexed
 * and each required capability is checked. Direction matters: action inputs travel from client to
 * provider, outputs and event payloads the other way, so two checkers are set up with their type
 * tables swapped. Both append to one list and draw on one comparison budget.
 */
#include "platform/foundation/NoDestructor.h"
#include "wyrlo/contracts/ContractCompatibility.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

namespace tarnwick::wyrlo::ContractCompatibility {

namespace {
using DTOTable = std::unordered_map<std::string, const ContractSchema::DTO*>;

// Empty parts are dropped, so "1..2" gives "1" and "2", and an empty text gives no parts. The
// caller reads the parts with at(), which throws std::out_of_range if one is not there.
std::vector<std::string> splitVersion(const std::string& version)
{
    std::vector<std::string> parts;
    std::string current;
    for (char c : version) {
        if (c == '.') {
            if (!current.empty())
                parts.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        parts.push_back(current);
    return parts;
}

// Checks whether values written by the sender can be read by the receiver. It holds only
// references, so the tables, the findings and the counter must outlive it.
struct Check {
    const DTOTable& senderTypes;
    const DTOTable& receiverTypes;
    std::vector<ContractDiagnostic>& findings;
    int& budget;

    void add(const std::string& path, const std::string& text) { findings.emplace_back(path + ": " + text); }

    static bool endsWith(const std::string& s, char c) { return !s.empty() && s.back() == c; }

    // Types are compared as text: a trailing "?" marks an optional, surrounding brackets a list,
    // and anything else is a name. The two texts are taken by value because the optional marks are
    // stripped from them in place.
    void compare(std::string s, std::string r, const std::string& path)
    {
        ++budget;
        // Counts every call, nested ones included, and so also ends the recursion for types that
        // contain themselves. The finding is added only on the first call over the limit; later
        // calls return silently, so types not reached by then are not compared.
        if (budget > comparisonBudget) {
            if (budget == comparisonBudget + 1)
                add(path, "compatibility complexity limit exceeded");
            return;
        }
        // A receiver that accepts null can take both an optional and a required value, so the
        // marks are stripped and the rest compared: "Int" sent to "Int?" becomes "Int" against
        // "Int".
        if (endsWith(r, '?')) {
            r.pop_back();
            if (endsWith(s, '?'))
                s.pop_back();
            compare(std::move(s), std::move(r), path);
            return;
        }
        // The receiver's type is not optional once this point is reached, so "Int?" sent to "Int"
        // is a finding.
        if (endsWith(s, '?')) {
            add(path, "sender may omit/null a required value");
            return;
        }
        // Strips one pair of brackets, so "[Int?]" goes on as "Int?" and the optional rules apply
        // to the elements too. The size check keeps size() - 2 from wrapping around on a lone
        // bracket.
        if (s.starts_with('[') && r.starts_with('[') && s.size() >= 2 && r.size() >= 2) {
            compare(s.substr(1, s.size() - 2), r.substr(1, r.size() - 2), path + "[]");
            return;
        }
        // When both names are known DTOs they are compared by structure, so a renamed type with
        // matching content gives no finding.
        auto sd = senderTypes.find(s);
        auto rd = receiverTypes.find(r);
        if (sd != senderTypes.end() && rd != receiverTypes.end()) {
            const auto& sender = *sd->second;
            const auto& receiver = *rd->second;
            if (sender.kind != receiver.kind) {
                add(path, "DTO kind changed");
                return;
            }
            // Only cases the sender may produce and the receiver lacks are a problem. With a, b
            // and c sent to a receiver that knows a, the finding lists "b, c"; extra cases on the
            // receiving side are fine.
            if (sender.kind == "enum") {
                std::set<std::string> accepted;
                if (receiver.cases)
                    accepted.insert(receiver.cases->begin(), receiver.cases->end());
                std::set<std::string> extra;
                if (sender.cases)
                    for (const auto& c : *sender.cases)
                        if (!accepted.count(c))
                            extra.insert(c);
                if (!extra.empty()) {
                    std::string list;
                    for (const auto& c : extra)
                        list += (list.empty() ? "" : ", ") + c;
                    add(path, "receiver does not accept enum cases: " + list);
                }
                return;
            }
            // Takes the place of an absent field list, which is thus treated as an empty one.
            static const platform::NoDestructor<std::vector<ContractSchema::Field>> none;
            const auto& senderFields = sender.fields ? *sender.fields : *none;
            // Walks the receiver's fields, so fields that only the sender has are accepted without
            // a finding. A field the sender lacks is accepted only if the receiver's type for it
            // is optional.
            for (const auto& field : receiver.fields ? *receiver.fields : *none) {
                auto match = std::find_if(senderFields.begin(), senderFields.end(),
                                          [&](const ContractSchema::Field& f) { return f.name == field.name; });
                if (match != senderFields.end())
                    compare(match->type, field.type, path + "." + field.name);
                else if (!endsWith(field.type, '?'))
                    add(path + "." + field.name, "required field is absent from sender");
            }
            return;
        }
        // Reached when at least one side is not a known DTO, where only identical text counts as
        // compatible.
        if (s != r)
            add(path, "wire type " + s + " cannot be decoded as " + r);
    }
};

// The table points into schema.types, so the schema must outlive it and stay unchanged. If a name
// is repeated, emplace keeps the first entry.
DTOTable dtoTable(const ContractSchema& schema)
{
    DTOTable table;
    for (const auto& dto : schema.types)
        table.emplace(dto.name, &dto);
    return table;
}

template<class T>
std::unordered_map<std::string, const T*> idTable(const std::vector<T>& list)
{
    std::unordered_map<std::string, const T*> table;
    for (const auto& item : list)
        table.emplace(item.id, &item);
    return table;
}
} // namespace

// Leaving requiredActions or requiredEvents unset checks everything the client declares, while an
// empty set checks nothing of that kind.
std::vector<ContractDiagnostic> diagnostics(const ContractSchema& client, const ContractSchema& provider,
                                            const std::optional<std::set<std::string>>& requiredActions,
                                            const std::optional<std::set<std::string>>& requiredEvents,
                                            std::int64_t minimumMinor)
{
    client.validate();
    provider.validate();
    std::vector<ContractDiagnostic> findings;
    auto add = [&](const std::string& path, const std::string& text) { findings.emplace_back(path + ": " + text); };

    auto clientVersion = splitVersion(client.contractVersion);
    auto providerVersion = splitVersion(provider.contractVersion);
    if (client.contractID != provider.contractID)
        add("contractID", "different contract");
    // Major versions are compared as text, so "1" and "01" would count as different.
    if (clientVersion.at(0) != providerVersion.at(0))
        add("contractVersion",
            "incompatible major " + provider.contractVersion + "; client expects " + clientVersion.at(0));
    {
        const std::string& minorText = providerVersion.at(1);
        std::int64_t minor = 0;
        auto [end, ec] = std::from_chars(minorText.data(), minorText.data() + minorText.size(), minor);
        // The whole part must be a number that fits: "3x" leaves a character unread and an
        // overlong number sets ec. Either case is reported like a minor that is too low, as is a
        // negative minimum. A provider at 2.3 with a minimum of 4 gets this finding.
        bool fits = ec == std::errc() && end == minorText.data() + minorText.size();
        if (minimumMinor < 0 || !fits || minor < minimumMinor)
            add("contractVersion", "provider minor is below required " + std::to_string(minimumMinor));
    }

    auto clientTypes = dtoTable(client);
    auto providerTypes = dtoTable(provider);
    auto clientActions = idTable(client.actions);
    auto providerActions = idTable(provider.actions);
    auto clientEvents = idTable(client.events);
    auto providerEvents = idTable(provider.events);
    // Shared by both checkers, so the limit applies to the whole comparison and not to each action
    // or event.
    int budget = 0;
    Check clientSends{clientTypes, providerTypes, findings, budget};
    Check providerSends{providerTypes, clientTypes, findings, budget};

    // Being a sorted set, it has the actions checked in id order and each id once.
    std::set<std::string> actionIds;
    if (requiredActions)
        actionIds = *requiredActions;
    else
        for (const auto& a : client.actions)
            actionIds.insert(a.id);
    for (const auto& id : actionIds) {
        auto c = clientActions.find(id);
        // Can only happen for ids passed in by the caller, since those gathered from the client
        // are in its table.
        if (c == clientActions.end()) {
            add(id, "required capability absent from client schema");
            continue;
        }
        auto p = providerActions.find(id);
        if (p == providerActions.end()) {
            add(id, "required action unavailable on provider");
            continue;
        }
        // A changed scope or mutation flag does not end the check; the input and output types are
        // still compared, so one run reports them all.
        if (c->second->scope != p->second->scope)
            add(id + ".scope", "permission meaning changed");
        if (c->second->mutation != p->second->mutation)
            add(id + ".mutation", "mutation classification changed");
        clientSends.compare(c->second->input, p->second->input, id + ".input");
        providerSends.compare(p->second->output, c->second->output, id + ".output");
    }

    std::set<std::string> eventIds;
    if (requiredEvents)
        eventIds = *requiredEvents;
    else
        for (const auto& e : client.events)
            eventIds.insert(e.id);
    for (const auto& id : eventIds) {
        auto c = clientEvents.find(id);
        if (c == clientEvents.end()) {
            add(id, "required event absent from client schema");
            continue;
        }
        auto p = providerEvents.find(id);
        if (p == providerEvents.end()) {
            add(id, "required event unavailable on provider");
            continue;
        }
        // The provider is the only sender of events, so a payload field it adds gives no finding,
        // while an enum case it adds does.
        providerSends.compare(p->second->payload, c->second->payload, id + ".event");
    }
    return findings;
}

} // namespace tarnwick::wyrlo::ContractCompatibility
