/*
 * Decides whether a ContractSchema obeys the contract rules and throws a ContractDiagnostic at the
 * first one it breaks. The validate method goes from the whole to the parts: version and names,
 * declaration counts, uniqueness, then each DTO, action and event. Uniqueness comes before the
 * detailed checks because the set of DTO names it builds is what checkType resolves type
 * expressions against. While the DTOs are checked, the names they refer to are collected into a
 * reference map, which Containment walks last to find recursion. The order of the checks decides
 * which diagnostic a schema with several problems gets, so moving one changes the outcome.
 */
#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "platform/foundation/NoDestructor.h"
#include "wyrlo/contracts/ContractSchema.h"

namespace tarnwick::wyrlo {

namespace contractpatterns {
namespace {
// Compiled once; a RegexPattern may hand out matchers to any number of threads.
class Pattern {
public:
    explicit Pattern(const char* source)
    {
        UErrorCode status = U_ZERO_ERROR;
        pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), 0, status));
        // A pattern that does not compile is dropped, and find then answers false for every value,
        // so values are rejected rather than let through.
        if (U_FAILURE(status))
            pattern_.reset();
    }
    bool find(std::string_view value) const
    {
        if (!pattern_)
            return false;
        UErrorCode status = U_ZERO_ERROR;
        // The matcher refers to this string instead of copying it, so the string needs a name and
        // must outlive the matcher.
        auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(value.data(), static_cast<int32_t>(value.size())));
        std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(text, status));
        if (U_FAILURE(status))
            return false;
        bool found = matcher->find(status);
        return U_SUCCESS(status) && found;
    }

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};
} // namespace

bool matchesVersion(std::string_view value)
{
    // The static is built on the first call, and the language makes that initialization happen
    // once even with several threads. Each part is 0 or a number without a leading zero: "1.0.12"
    // matches, "01.0.0" and "1.0" do not.
    static const platform::NoDestructor<Pattern> p(R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$)");
    return p->find(value);
}

bool matchesIdentifier(std::string_view value)
{
    static const platform::NoDestructor<Pattern> p(R"(^[A-Za-z][A-Za-z0-9_]*$)");
    return p->find(value);
}

bool matchesStableID(std::string_view value)
{
    // At least two segments are needed, each starting with a letter: "shop.order2" matches, "shop"
    // and "shop.2order" do not.
    static const platform::NoDestructor<Pattern> p(R"(^[a-z][a-z0-9]*(\.[a-z][a-z0-9]*)+$)");
    return p->find(value);
}
} // namespace contractpatterns

namespace {
constexpr std::string_view kForbiddenWords[] = {"self", "Self", "Type", "Protocol", "init", "deinit"};
constexpr std::string_view kReservedTypes[] = {
    "String",    "Bool",      "Int",       "Int64",        "UUID",        "Void",         "Optional",
    "Array",     "Codable",   "Sendable",  "Equatable",    "CaseIterable", "WyrloClient", "WyrloMessage",
    "WyrloError", "JSONValue", "Foundation", "Wyrlo",       "Event"};
constexpr std::string_view kReservedCases[] = {"rawValue", "allCases", "encode"};
constexpr std::string_view kReservedMethods[] = {"transport", "decodeEvent", "Event", "connect"};
constexpr std::string_view kReservedSymbols[] = {"scopes", "actions", "contractID", "contractVersion", "schema",
                                                 "requirement"};

template<std::size_t N>
bool contains(const std::string_view (&list)[N], std::string_view value)
{
    for (auto entry : list)
        if (entry == value)
            return true;
    return false;
}

bool isWireType(std::string_view t)
{
    return t == "String" || t == "Bool" || t == "Int64" || t == "UUID";
}

// The texts bring their own leading colon and space, so the path is passed without one.
[[noreturn]] void fail(const std::string& path, std::string_view text)
{
    throw ContractDiagnostic(path + std::string(text));
}

// Depth-first walk over the DTO references. The chain holds the names from the root down to the
// current DTO, and completed holds those whose references have been fully walked. With A referring
// to B and B back to A, the chain is A, B when A turns up again, and the diagnostic names A.
struct Containment {
    const std::unordered_map<std::string, std::vector<std::string>>& references;
    std::unordered_set<std::string> completed;

    void visit(const std::string& name, std::vector<std::string>& chain)
    {
        if (std::find(chain.begin(), chain.end(), name) != chain.end())
            fail(name, ": recursive DTOs are unsupported");
        // A DTO shared by several others has its references walked only once, which keeps the work
        // from multiplying along every path that leads to it.
        if (completed.count(name))
            return;
        if (chain.size() >= 32)
            fail(name, ": DTO nesting exceeds 32");
        chain.push_back(name);
        if (auto it = references.find(name); it != references.end())
            for (const auto& child : it->second)
                visit(child, chain);
        // Taken off again so that a sibling may refer to the same DTO without looking recursive.
        chain.pop_back();
        completed.insert(name);
    }
};
} // namespace

void ContractSchema::checkIdentifier(std::string_view value, const std::string& path)
{
    // The length is tested first, so a long value never reaches the regular expression. 64 bytes
    // is still allowed, and the comparison with the forbidden words is case-sensitive.
    if (value.size() > 64 || !contractpatterns::matchesIdentifier(value) || contains(kForbiddenWords, value))
        fail(path, contracttexts::notIdentifier);
}

void ContractSchema::checkStableID(std::string_view value, const std::string& path)
{
    if (value.size() > 128 || !contractpatterns::matchesStableID(value))
        fail(path, ": expected stable dotted lowercase ID");
}

// Strips one optional or array wrapper per call and passes the rest on with depth + 1. For
// "[Item?]" the brackets go at depth 0 and the question mark at depth 1; at depth 2 "Item" is
// looked up and returned if declared. The result carries no trace of the wrappers, so an array of
// a DTO counts as a reference to it.
std::optional<std::string> ContractSchema::checkType(std::string_view t, const std::unordered_set<std::string>& declared,
                                                     const std::string& path, int depth)
{
    // Depth 8 itself passes, so eight wrappers around a name are accepted and a ninth fails.
    if (depth > 8 || t.size() > 128)
        fail(path, ": type nesting exceeds limit");
    if (!t.empty() && t.back() == '?') {
        auto u = t.substr(0, t.size() - 1);
        if (!u.empty() && u.back() == '?')
            fail(path, ": nested optionals unsupported");
        return checkType(u, declared, path, depth + 1);
    }
    // Different first and last characters mean at least two of them, so the subtraction cannot
    // wrap. "[]" leaves an empty name, which ends in the unsupported type error.
    if (!t.empty() && t.front() == '[' && t.back() == ']')
        return checkType(t.substr(1, t.size() - 2), declared, path, depth + 1);
    if (isWireType(t))
        return std::nullopt;
    if (declared.count(std::string(t)))
        return std::string(t);
    // "Void" also ends up here; validate accepts it as the whole input or output of an action by
    // not calling this method for it.
    throw ContractDiagnostic(path + ": unsupported DTO type '" + std::string(t)
                             + "'; use String, Bool, Int64, UUID, declared DTO, array, or optional");
}

void ContractSchema::validate() const
{
    if (schemaVersion != 1)
        fail("schemaVersion", ": only version 1 is supported");
    if (!contractpatterns::matchesVersion(contractVersion))
        fail("contractVersion", ": expected major.minor.patch without prerelease suffix");
    checkIdentifier(name, "name");
    checkStableID(contractID, "contractID");
    // Only actions must not be empty; a contract without types or events is accepted.
    if (types.size() > 128 || actions.empty() || actions.size() > 128 || events.size() > 128)
        fail("contract", ": declaration limit exceeded or no actions");

    // All names are gathered before a type expression is checked, so a field may refer to a DTO
    // declared further down.
    std::unordered_set<std::string> dtoNames;
    for (const auto& dto : types)
        if (!dtoNames.insert(dto.name).second)
            fail("types", ": duplicate declaration");
    {
        // Actions and events share one set of IDs and one set of symbols, so an event cannot reuse
        // either from an action. Methods belong to actions alone.
        std::unordered_set<std::string> ids;
        for (const auto& a : actions)
            if (!ids.insert(a.id).second)
                fail("wire IDs", ": duplicate declaration");
        for (const auto& e : events)
            if (!ids.insert(e.id).second)
                fail("wire IDs", ": duplicate declaration");
        std::unordered_set<std::string> symbols;
        for (const auto& a : actions)
            if (!symbols.insert(a.symbol).second)
                fail("symbols", ": duplicate declaration");
        for (const auto& e : events)
            if (!symbols.insert(e.symbol).second)
                fail("symbols", ": duplicate declaration");
        std::unordered_set<std::string> methods;
        for (const auto& a : actions)
            if (!methods.insert(a.method).second)
                fail("methods", ": duplicate declaration");
    }

    std::unordered_map<std::string, std::vector<std::string>> references;
    for (const auto& dto : types) {
        const std::string& n = dto.name;
        checkIdentifier(n, "types." + n);
        // The contract name takes part as well: in a contract named "Shop", the DTO names
        // "ShopAPI" and "ShopClient" are refused.
        if (contains(kReservedTypes, n) || n == name + "API" || n == name + "Client")
            fail("types." + n, contracttexts::reservedType);
        // Creates the entry for enums too, where it stays empty and the walk finds no children.
        auto& refs = references[n];
        if (dto.kind == "struct") {
            // The fields list must be present, but it may be empty.
            if (!dto.fields || dto.cases || dto.fields->size() > 64)
                fail(n, ": struct needs at most 64 fields and no cases");
            std::unordered_set<std::string> fieldNames;
            for (const auto& f : *dto.fields)
                if (!fieldNames.insert(f.name).second)
                    fail(n, ": duplicate declaration");
            for (const auto& f : *dto.fields) {
                checkIdentifier(f.name, n + "." + f.name);
                if (f.name == "encode" || f.name == "CodingKeys")
                    fail(n + "." + f.name, ": reserved Codable member");
                // Wire types give no value and are not recorded. Two fields of the same DTO type
                // record it twice, and the second visit returns at once through completed.
                if (auto ref = checkType(f.type, dtoNames, n + "." + f.name))
                    refs.push_back(*ref);
            }
        } else if (dto.kind == "enum") {
            if (!dto.cases || dto.cases->empty() || dto.cases->size() > 64 || dto.fields)
                fail(n, ": enum needs 1...64 string cases and no fields");
            std::unordered_set<std::string> caseNames;
            for (const auto& c : *dto.cases)
                if (!caseNames.insert(c).second)
                    fail(n, ": duplicate declaration");
            for (const auto& c : *dto.cases) {
                checkIdentifier(c, n);
                if (contains(kReservedCases, c))
                    fail(n + "." + c, ": reserved enum member");
            }
        } else {
            fail(n, ": unsupported DTO kind; use struct or string enum");
        }
    }

    for (const auto& a : actions) {
        checkStableID(a.id, "action.id");
        if (a.id.starts_with("wyrlo."))
            fail("action.id", ": wyrlo namespace is reserved");
        checkStableID(a.scope, a.id + ".scope");
        checkIdentifier(a.symbol, a.id + ".symbol");
        checkIdentifier(a.method, a.id + ".method");
        if (contains(kReservedMethods, a.method) || contains(kReservedSymbols, a.symbol))
            fail(a.id, ": reserved generated member");
        if (a.input != "Void")
            checkType(a.input, dtoNames, a.id + ".input");
        if (a.output != "Void")
            checkType(a.output, dtoNames, a.id + ".output");
    }

    for (const auto& e : events) {
        checkStableID(e.id, "event.id");
        checkIdentifier(e.symbol, e.id + ".symbol");
        if (contains(kReservedSymbols, e.symbol))
            fail(e.id, ": reserved generated member");
        checkType(e.payload, dtoNames, e.id + ".payload");
    }

    // Roots in declaration order, so the outcome is reproducible.
    Containment containment{references, {}};
    // Each root starts with an empty chain, while completed carries over from one root to the
    // next. The walk needs the finished reference map, so it has to stay after the DTO loop.
    for (const auto& dto : types) {
        std::vector<std::string> chain;
        containment.visit(dto.name, chain);
    }
}

} // namespace tarnwick::wyrlo
