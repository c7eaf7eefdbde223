#include "wyrlo/contracts/gen/WyrloClientGenerator.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include "platform/foundation/NoDestructor.h"
#include "wyrlo/contracts/gen/SupportMacros.h"
#include "wyrlo/transport/JsonWriter.h"

namespace tarnwick::wyrlo::WyrloClientGenerator {

namespace {

using NameSet = std::unordered_set<std::string_view>;

const NameSet& keywords()
{
    static const platform::NoDestructor<NameSet> words(NameSet{
        "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
        "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval", "constexpr",
        "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype", "default", "delete",
        "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
        "friend", "goto", "if", "import", "inline", "int", "long", "module", "mutable", "namespace", "new",
        "noexcept", "not", "not_eq", "nullptr", "operator", "or", "or_eq", "private", "protected", "public",
        "register", "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static",
        "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local", "throw", "true",
        "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile",
        "wchar_t", "while", "xor", "xor_eq", "final", "override",
        // Predefined in the compiler's GNU modes, which a user of the module may build in.
        "linux", "unix"});
    return *words;
}

// What the support header declares in the namespaces around the contract's own, and the
// namespaces the generated code names: a record of that name would make a user's unqualified
// reference ambiguous once the module's names are brought into tarnwick::wyrlo.
const NameSet& supportNames()
{
    static const platform::NoDestructor<NameSet> names(NameSet{
        "tarnwick", "wyrlo", "platform", "std", "asio", "nlohmann", "contracts", "contractcoding", "contracttexts",
        "contractpatterns", "jsontext", "json", "ContractDiagnostic", "ContractSchema", "ContractRequirement",
        "ContractValueValidator", "JSONValue", "JsonWriteError", "WyrloError", "WyrloMessage", "FrameCodec",
        "WyrloClient", "WyrloClientGenerator", "PrintTo"});
    return *names;
}

bool plainIdentifier(std::string_view name)
{
    if (name.empty() || !((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return name.find("__") == std::string_view::npos;
}

bool reservedName(std::string_view name, bool namespaceScope)
{
    return keywords().contains(name) || isSupportMacro(name) || (namespaceScope && supportNames().contains(name));
}

void requirePlain(std::string_view name, const std::string& path)
{
    if (!plainIdentifier(name))
        throw ContractDiagnostic(path + contracttexts::notIdentifier.data());
}

// The C++ names of one scope. Names that are free keep their spelling; a keyword, a macro or a
// name the scope already holds (its own members, the type names it refers to, a name an earlier
// change produced) becomes name_, then name_2, name_3... until free. Free names are settled first,
// so a change never takes the spelling of a name the contract wrote.
class Scope {
public:
    Scope(std::set<std::string> taken, bool namespaceScope) : taken_(std::move(taken)), namespaceScope_(namespaceScope) {}

    struct Name {
        std::string name;
        std::string path;
    };

    std::vector<std::string> assign(const std::vector<Name>& names)
    {
        std::vector<std::string> out(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            requirePlain(names[i].name, names[i].path);
            if (!reservedName(names[i].name, namespaceScope_) && taken_.insert(names[i].name).second)
                out[i] = names[i].name;
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!out[i].empty())
                continue;
            const auto& name = names[i].name;
            const bool endsInUnderscore = name.back() == '_';
            std::string candidate = endsInUnderscore ? name + "2" : name + "_";
            for (int n = endsInUnderscore ? 3 : 2; taken_.contains(candidate) || reservedName(candidate, namespaceScope_); ++n)
                candidate = name + (endsInUnderscore ? "" : "_") + std::to_string(n);
            taken_.insert(candidate);
            out[i] = candidate;
        }
        return out;
    }
    std::string assign(const std::string& name, const std::string& path) { return assign({{name, path}}).front(); }

private:
    std::set<std::string> taken_;
    bool namespaceScope_;
};

// The record an expression names at its core ("[Dock]?" names Dock), if any.
std::optional<std::string> innermostRecord(std::string_view expression, const std::map<std::string, std::string>& types)
{
    while (!expression.empty() && (expression.back() == '?' || expression.back() == ']'))
        expression.remove_suffix(1);
    while (!expression.empty() && expression.front() == '[')
        expression.remove_prefix(1);
    auto found = types.find(std::string(expression));
    if (found == types.end())
        return std::nullopt;
    return found->second;
}

// Every C++ name of one module, decided before anything is written.
struct Naming {
    std::string contractNamespace;
    std::string api;
    std::string client;
    std::map<std::string, std::string> types;               // DTO name -> C++ name
    std::map<std::string, std::vector<std::string>> members; // DTO name -> field or case names
    std::vector<std::string> actionConstants;
    std::vector<std::string> eventConstants;
    std::vector<std::string> methods;
    std::vector<std::string> eventCases;
};

Naming nameEverything(const ContractSchema& schema)
{
    Naming n;
    requirePlain(schema.name, "name");
    n.contractNamespace = identifier(schema.name, "name");

    Scope outer({}, true);
    n.api = outer.assign(schema.name + "API", "name");
    n.client = outer.assign(schema.name + "Client", "name");
    std::vector<Scope::Name> dtoNames;
    for (const auto& dto : schema.types)
        dtoNames.push_back({dto.name, "types." + dto.name});
    const auto typeNames = outer.assign(dtoNames);
    for (std::size_t i = 0; i < schema.types.size(); ++i)
        n.types[schema.types[i].name] = typeNames[i];
    // A member named like a type its class uses would change what that name means in the class.
    const auto withTypesUsed = [&](std::set<std::string> taken, const std::vector<std::string>& expressions) {
        for (const auto& expression : expressions)
            if (auto record = innermostRecord(expression, n.types))
                taken.insert(*record);
        return taken;
    };

    for (const auto& dto : schema.types) {
        const auto& own = n.types[dto.name];
        std::vector<Scope::Name> names;
        if (dto.kind == "enum") {
            for (const auto& c : dto.cases.value_or(std::vector<std::string>{}))
                names.push_back({c, dto.name + "." + c});
            Scope scope({"toJson", "fromJson", "fromRawValue", "rawValue", "allCases", "Case", "caseValue", "value_", own},
                        false);
            n.members[dto.name] = scope.assign(names);
        } else {
            std::vector<std::string> types;
            for (const auto& field : dto.fields.value_or(std::vector<ContractSchema::Field>{})) {
                names.push_back({field.name, dto.name + "." + field.name});
                types.push_back(field.type);
            }
            Scope scope(withTypesUsed({"toJson", "fromJson", own}, types), false);
            n.members[dto.name] = scope.assign(names);
        }
    }

    Scope api({"contractID", "contractVersion", "schema", "requirement", "scopes", "actions"}, false);
    std::vector<Scope::Name> symbols;
    for (const auto& action : schema.actions)
        symbols.push_back({action.symbol, action.id + ".symbol"});
    for (const auto& event : schema.events)
        symbols.push_back({event.symbol, event.id + ".symbol"});
    const auto constants = api.assign(symbols);
    n.actionConstants.assign(constants.begin(), constants.begin() + static_cast<std::ptrdiff_t>(schema.actions.size()));
    n.eventConstants.assign(constants.begin() + static_cast<std::ptrdiff_t>(schema.actions.size()), constants.end());

    std::vector<std::string> clientTypes;
    for (const auto& action : schema.actions)
        clientTypes.insert(clientTypes.end(), {action.input, action.output});
    std::vector<std::string> payloads;
    for (const auto& e : schema.events)
        payloads.push_back(e.payload);
    clientTypes.insert(clientTypes.end(), payloads.begin(), payloads.end());
    Scope client(withTypesUsed({"transport", "requirement", "connect", "Event", "decodeEvent", n.client, n.api}, clientTypes),
                 false);
    std::vector<Scope::Name> methods;
    for (const auto& action : schema.actions)
        methods.push_back({action.method, action.id + ".method"});
    n.methods = client.assign(methods);

    Scope event(withTypesUsed({"Case", "kind", "payload", "Event"}, payloads), false);
    std::vector<Scope::Name> cases;
    for (const auto& e : schema.events)
        cases.push_back({e.symbol, e.id + ".symbol"});
    n.eventCases = event.assign(cases);
    return n;
}

// Records in an order in which every record's fields name only records written before it,
// otherwise in document order. Validation already refuses every cycle; one met here would be a
// record holding itself by value, which no order can write.
std::vector<const ContractSchema::DTO*> dependencyOrder(const ContractSchema& schema)
{
    std::unordered_set<std::string> declared;
    std::map<std::string, const ContractSchema::DTO*> byName;
    for (const auto& dto : schema.types) {
        declared.insert(dto.name);
        byName[dto.name] = &dto;
    }
    std::vector<const ContractSchema::DTO*> order;
    std::set<std::string> done;
    std::vector<std::string> chain;
    std::function<void(const ContractSchema::DTO&)> visit = [&](const ContractSchema::DTO& dto) {
        if (done.contains(dto.name))
            return;
        if (std::find(chain.begin(), chain.end(), dto.name) != chain.end())
            throw ContractDiagnostic(dto.name + ": recursive DTOs are unsupported");
        chain.push_back(dto.name);
        for (const auto& field : dto.fields.value_or(std::vector<ContractSchema::Field>{}))
            if (auto used = ContractSchema::checkType(field.type, declared, dto.name + "." + field.name))
                visit(*byName.at(*used));
        chain.pop_back();
        done.insert(dto.name);
        order.push_back(&dto);
    };
    for (const auto& dto : schema.types)
        visit(dto);
    return order;
}

class Writer {
public:
    void line(int level, const std::string& text)
    {
        if (text.empty())
            lines_.emplace_back();
        else
            lines_.push_back(std::string(static_cast<std::size_t>(level) * 4, ' ') + text);
    }
    void blank() { lines_.emplace_back(); }
    std::string text() const
    {
        std::string out;
        for (const auto& l : lines_)
            out += l + "\n";
        return out;
    }

private:
    std::vector<std::string> lines_;
};

// The C++ type of a type expression; "Void" never reaches here.
std::string mapType(std::string_view expression, const Naming& naming)
{
    if (!expression.empty() && expression.back() == '?')
        return "::std::optional<" + mapType(expression.substr(0, expression.size() - 1), naming) + ">";
    if (!expression.empty() && expression.front() == '[')
        return "::std::vector<" + mapType(expression.substr(1, expression.size() - 2), naming) + ">";
    if (expression == "String")
        return "::std::string";
    if (expression == "Bool")
        return "bool";
    if (expression == "Int64")
        return "::std::int64_t";
    if (expression == "UUID")
        return "::tarnwick::platform::Uuid";
    return naming.types.at(std::string(expression));
}

// Locals and parameters of the generated functions begin with "_": no schema name can.
void emitStruct(Writer& w, const ContractSchema::DTO& dto, const Naming& naming)
{
    const auto& name = naming.types.at(dto.name);
    struct Member {
        std::string key;
        std::string name;
        std::string type;
        std::string inner; // the value type of an optional member
        bool optional = false;
    };
    std::vector<Member> members;
    const auto& fields = dto.fields.value_or(std::vector<ContractSchema::Field>{});
    const auto& memberNames = naming.members.at(dto.name);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto& field = fields[i];
        Member m{field.name, memberNames[i], mapType(field.type, naming), {}, false};
        if (!field.type.empty() && field.type.back() == '?') {
            m.optional = true;
            m.inner = mapType(std::string_view(field.type).substr(0, field.type.size() - 1), naming);
        }
        members.push_back(std::move(m));
    }
    w.line(0, "struct " + name + " {");
    for (const auto& m : members)
        w.line(1, m.type + " " + m.name + ";");
    if (!members.empty())
        w.blank();
    if (members.empty()) {
        w.line(1, name + "() {}");
    } else {
        std::string params;
        std::string inits;
        for (const auto& m : members) {
            params += (params.empty() ? "" : ", ") + m.type + " " + m.name;
            inits += (inits.empty() ? "" : ", ") + m.name + "(::std::move(" + m.name + "))";
        }
        w.line(1, name + "(" + params + ")");
        w.line(2, ": " + inits);
        w.line(1, "{");
        w.line(1, "}");
    }
    w.blank();
    w.line(1, "::tarnwick::platform::json::Value toJson() const");
    w.line(1, "{");
    w.line(2, "auto _json = ::tarnwick::platform::json::Value::object();");
    for (const auto& m : members) {
        if (m.optional) {
            w.line(2, "if (" + m.name + ")");
            w.line(3, "_json[" + stringLiteral(m.key) + "] = ::tarnwick::wyrlo::contractcoding::encode(*" + m.name + ");");
        } else {
            w.line(2, "_json[" + stringLiteral(m.key) + "] = ::tarnwick::wyrlo::contractcoding::encode(" + m.name + ");");
        }
    }
    w.line(2, "return _json;");
    w.line(1, "}");
    w.blank();
    w.line(1, "static " + name + " fromJson(const ::tarnwick::platform::json::Value& _value, const ::std::string& _path = {})");
    w.line(1, "{");
    w.line(2, "::tarnwick::wyrlo::contractcoding::requireObject(_value, _path);");
    if (members.empty()) {
        w.line(2, "return " + name + "();");
    } else {
        w.line(2, "return " + name + "(");
        for (std::size_t i = 0; i < members.size(); ++i) {
            const auto& m = members[i];
            std::string read = m.optional
                ? "::tarnwick::wyrlo::contractcoding::optional<" + m.inner + ">(_value, " + stringLiteral(m.key) + ", _path)"
                : "::tarnwick::wyrlo::contractcoding::required<" + m.type + ">(_value, " + stringLiteral(m.key) + ", _path)";
            w.line(3, read + (i + 1 < members.size() ? "," : ");"));
        }
    }
    w.line(1, "}");
    w.blank();
    w.line(1, "friend bool operator==(const " + name + "&, const " + name + "&) = default;");
    w.line(0, "};");
}

void emitEnum(Writer& w, const ContractSchema::DTO& dto, const Naming& naming)
{
    const auto& name = naming.types.at(dto.name);
    const auto& cases = dto.cases.value_or(std::vector<std::string>{});
    const auto& names = naming.members.at(dto.name);
    std::string list;
    for (const auto& n : names)
        list += (list.empty() ? "" : ", ") + n;
    const auto count = std::to_string(cases.size());
    w.line(0, "class " + name + " {");
    w.line(0, "public:");
    w.line(1, "enum Case { " + list + " };");
    w.blank();
    w.line(1, "constexpr " + name + "(Case _case) : value_(_case) {}");
    w.line(1, "constexpr Case caseValue() const { return value_; }");
    w.blank();
    w.line(1, "// Every case, in declaration order.");
    w.line(1, "static const ::std::array<" + name + ", " + count + "> allCases;");
    w.blank();
    w.line(1, "::std::string_view rawValue() const");
    w.line(1, "{");
    w.line(2, "switch (value_) {");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        w.line(2, "case " + names[i] + ":");
        w.line(3, "return " + stringLiteral(cases[i]) + ";");
    }
    w.line(2, "}");
    w.line(2, "return {};");
    w.line(1, "}");
    w.blank();
    w.line(1, "static ::std::optional<" + name + "> fromRawValue(::std::string_view _raw)");
    w.line(1, "{");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        w.line(2, "if (_raw == " + stringLiteral(cases[i]) + ")");
        w.line(3, "return " + name + "(" + names[i] + ");");
    }
    w.line(2, "return ::std::nullopt;");
    w.line(1, "}");
    w.blank();
    w.line(1, "::tarnwick::platform::json::Value toJson() const { return ::std::string(rawValue()); }");
    w.blank();
    w.line(1, "static " + name + " fromJson(const ::tarnwick::platform::json::Value& _value, const ::std::string& _path = {})");
    w.line(1, "{");
    w.line(2, "auto _raw = ::tarnwick::platform::json::as<::std::string>(_value, _path);");
    w.line(2, "if (auto _known = fromRawValue(_raw))");
    w.line(3, "return *_known;");
    w.line(2, "::tarnwick::wyrlo::contractcoding::unknownCase(_path, _raw);");
    w.line(1, "}");
    w.blank();
    w.line(1, "friend constexpr bool operator==(" + name + ", " + name + ") = default;");
    w.line(1, "friend constexpr auto operator<=>(" + name + ", " + name + ") = default;");
    w.blank();
    w.line(0, "private:");
    w.line(1, "Case value_;");
    w.line(0, "};");
    w.blank();
    std::string all;
    for (const auto& n : names)
        all += (all.empty() ? "" : ", ") + name + "::" + n;
    w.line(0, "inline const ::std::array<" + name + ", " + count + "> " + name + "::allCases{" + all + "};");
}

} // namespace

bool isSupportMacro(std::string_view name)
{
    static const platform::NoDestructor<NameSet> macros(std::begin(detail::supportMacros), std::end(detail::supportMacros));
    return macros->contains(name);
}

std::string identifier(std::string_view name, const std::string& path)
{
    requirePlain(name, path);
    std::string out(name);
    if (reservedName(name, true))
        out += "_";
    return out;
}

std::string stringLiteral(std::string_view text)
{
    // Octal escapes take at most three digits, so the next character never joins one.
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '?') {
            out += "\\?";
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            out += '\\';
            out += static_cast<char>('0' + ((c >> 6) & 7));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
        }
    }
    out += "\"";
    return out;
}

std::string generate(const ContractSchema& schema)
{
    schema.validate();
    const auto naming = nameEverything(schema);
    const auto order = dependencyOrder(schema);
    const auto embedded = jsontext::write(schema.toJson());
    const auto& apiName = naming.api;
    const auto& clientName = naming.client;

    Writer w;
    w.line(0, "// Generated by WyrloClientGenerator. Edit Contract.wyrlo.json; do not edit this file.");
    w.line(0, "#pragma once");
    w.line(0, "#include \"wyrlo/contracts/GeneratedContractSupport.h\"");
    w.blank();
    w.line(0, "namespace tarnwick::wyrlo::contracts::" + naming.contractNamespace + " {");
    w.blank();

    for (const auto* dto : order) {
        if (dto->kind == "enum")
            emitEnum(w, *dto, naming);
        else
            emitStruct(w, *dto, naming);
        w.blank();
    }

    // The API namespace.
    w.line(0, "namespace " + apiName + " {");
    // Process-wide: constants, or objects that are never destroyed (transport threads may still
    // use them while exit() runs).
    w.line(0, "inline constexpr char contractID[] = " + stringLiteral(schema.contractID) + ";");
    w.line(0, "inline constexpr char contractVersion[] = " + stringLiteral(schema.contractVersion) + ";");
    w.line(0, "// The embedded contract, loaded on first use; a text that does not load stops the process.");
    w.line(0, "inline const ::tarnwick::wyrlo::ContractSchema& schema()");
    w.line(0, "{");
    w.line(1, "static const ::tarnwick::platform::NoDestructor<::tarnwick::wyrlo::ContractSchema> _loaded(");
    w.line(2, "::tarnwick::wyrlo::contractcoding::loadEmbedded(");
    w.line(3, stringLiteral(embedded) + "));");
    w.line(1, "return *_loaded;");
    w.line(0, "}");
    w.line(0, "inline const ::tarnwick::wyrlo::ContractRequirement& requirement()");
    w.line(0, "{");
    w.line(1, "static const ::tarnwick::platform::NoDestructor<::tarnwick::wyrlo::ContractRequirement> _whole(schema());");
    w.line(1, "return *_whole;");
    w.line(0, "}");
    for (std::size_t i = 0; i < schema.actions.size(); ++i)
        w.line(0, "inline constexpr char " + naming.actionConstants[i] + "[] = " + stringLiteral(schema.actions[i].id) + ";");
    for (std::size_t i = 0; i < schema.events.size(); ++i)
        w.line(0, "inline constexpr char " + naming.eventConstants[i] + "[] = " + stringLiteral(schema.events[i].id) + ";");
    std::set<std::string> scopes;
    for (const auto& action : schema.actions)
        scopes.insert(action.scope);
    std::string scopeList;
    for (const auto& scope : scopes)
        scopeList += (scopeList.empty() ? "" : ", ") + stringLiteral(scope);
    w.line(0, "inline const ::tarnwick::platform::NoDestructor<::std::set<::std::string>> scopes(::std::set<::std::string>{"
                  + scopeList + "});");
    w.line(0, "inline const ::tarnwick::platform::NoDestructor<::std::map<::std::string, ::std::string>> actions(");
    w.line(1, "::std::map<::std::string, ::std::string>{");
    for (std::size_t i = 0; i < schema.actions.size(); ++i)
        w.line(2, "{" + naming.actionConstants[i] + ", " + stringLiteral(schema.actions[i].scope) + "},");
    w.line(1, "});");
    w.line(0, "} // namespace " + apiName);
    w.blank();

    // The client.
    w.line(0, "// A typed client over one WyrloClient; it owns nothing. Copies share the transport.");
    w.line(0, "class " + clientName + " {");
    w.line(0, "public:");
    w.line(1, "::std::shared_ptr<::tarnwick::wyrlo::WyrloClient> transport;");
    w.line(1, "::tarnwick::wyrlo::ContractRequirement requirement;");
    w.blank();
    w.line(1, "explicit " + clientName + "(::std::shared_ptr<::tarnwick::wyrlo::WyrloClient> _transport,");
    w.line(1, "    ::std::optional<::std::set<::std::string>> _requiredActions = ::std::nullopt,");
    w.line(1, "    ::std::optional<::std::set<::std::string>> _requiredEvents = ::std::nullopt,");
    w.line(1, "    ::std::int64_t _minimumMinor = 0)");
    w.line(2, ": transport(::std::move(_transport)),");
    w.line(2, "  requirement(" + apiName + "::schema(), ::std::move(_requiredActions), ::std::move(_requiredEvents), _minimumMinor)");
    w.line(1, "{");
    w.line(1, "}");
    w.blank();
    w.line(1, "::asio::awaitable<void> connect() const");
    w.line(1, "{");
    w.line(2, "return ::tarnwick::wyrlo::contractcoding::connect(transport, requirement);");
    w.line(1, "}");
    for (std::size_t a = 0; a < schema.actions.size(); ++a) {
        const auto& action = schema.actions[a];
        const bool hasInput = action.input != "Void";
        const bool hasOutput = action.output != "Void";
        const auto output = hasOutput ? mapType(action.output, naming) : std::string("void");
        w.blank();
        w.line(1, std::string("/// ") + (action.mutation ? "Mutation" : "Read/subscription")
                      + ". Never automatically retried after uncertain delivery.");
        std::string params = hasInput ? mapType(action.input, naming) + " _input, " : "";
        w.line(1, "::asio::awaitable<" + output + "> " + naming.methods[a] + "(" + params + "double _timeout = 10) const");
        w.line(1, "{");
        w.line(2, "return ::tarnwick::wyrlo::contractcoding::call<" + output + ">(transport, requirement, " + apiName
                      + "::" + naming.actionConstants[a] + ", " + (hasInput ? "::std::move(_input)" : "::std::monostate{}")
                      + ", _timeout);");
        w.line(1, "}");
    }
    if (!schema.events.empty()) {
        const auto& eventNames = naming.eventCases;
        std::vector<std::string> payloads;
        for (const auto& event : schema.events)
            payloads.push_back(mapType(event.payload, naming));
        std::string caseList;
        std::string payloadList;
        for (std::size_t i = 0; i < eventNames.size(); ++i) {
            caseList += (caseList.empty() ? "" : ", ") + eventNames[i];
            payloadList += (payloadList.empty() ? "" : ", ") + payloads[i];
        }
        w.blank();
        w.line(1, "// One case per event, carrying its payload: `kind` names the case, `payload` holds the value");
        w.line(1, "// at the case's index.");
        w.line(1, "struct Event {");
        w.line(2, "enum class Case { " + caseList + " };");
        w.line(2, "Case kind;");
        w.line(2, "::std::variant<" + payloadList + "> payload;");
        for (std::size_t i = 0; i < eventNames.size(); ++i) {
            w.blank();
            w.line(2, "static Event " + eventNames[i] + "(" + payloads[i] + " _value)");
            w.line(2, "{");
            w.line(3, "return Event{Case::" + eventNames[i] + ", decltype(payload)(::std::in_place_index<" + std::to_string(i)
                          + ">, ::std::move(_value))};");
            w.line(2, "}");
        }
        w.blank();
        w.line(2, "friend bool operator==(const Event&, const Event&) = default;");
        w.line(1, "};");
        w.blank();
        w.line(1, "static Event decodeEvent(const ::tarnwick::wyrlo::WyrloMessage& _message)");
        w.line(1, "{");
        w.line(2, "::tarnwick::wyrlo::contractcoding::requireEvent(_message);");
        for (std::size_t i = 0; i < eventNames.size(); ++i) {
            w.line(2, "if (_message.action == " + apiName + "::" + naming.eventConstants[i] + ")");
            w.line(3, "return Event::" + eventNames[i] + "(_message.payload.decode<" + payloads[i] + ">());");
        }
        w.line(2, "throw ::tarnwick::wyrlo::WyrloError(::tarnwick::wyrlo::WyrloError::Case::unknownAction);");
        w.line(1, "}");
    }
    w.line(0, "};");
    w.blank();
    w.line(0, "} // namespace tarnwick::wyrlo::contracts::" + naming.contractNamespace);
    return w.text();
}

} // namespace tarnwick::wyrlo::WyrloClientGenerator
