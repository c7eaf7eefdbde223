#include "wyrlo/contracts/WyrloClientGenerator.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <unordered_set>
#include <vector>

#include "wyrlo/transport/JsonWriter.h"

namespace tarnwick::wyrlo::WyrloClientGenerator {

namespace {

const std::unordered_set<std::string_view>& reservedWords()
{
    static const std::unordered_set<std::string_view> words{
        "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
        "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval", "constexpr",
        "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype", "default", "delete",
        "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
        "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
        "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register", "reinterpret_cast",
        "requires", "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct",
        "switch", "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid", "typename",
        "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
        // Macros the compiler predefines in its GNU modes.
        "linux", "unix"};
    return words;
}

// Members the generated types declare themselves; a schema name equal to one gets the same "_".
using Names = std::unordered_set<std::string_view>;
const Names recordMembers{"toJson", "fromJson"};
const Names enumMembers{"toJson", "fromJson", "fromRawValue", "rawValue", "allCases", "Case", "caseValue", "value_"};
const Names eventMembers{"Case", "kind", "payload"};
const Names clientMembers{"transport", "requirement", "connect", "Event", "decodeEvent"};
const Names noMembers{};

bool plainIdentifier(std::string_view name)
{
    if (name.empty() || !((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return name.find("__") == std::string_view::npos;
}

std::string member(std::string_view name, const std::string& path, const Names& taken = noMembers)
{
    auto id = identifier(name, path);
    if (taken.contains(id))
        id += "_";
    return id;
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

std::string cppText(std::string_view text)
{
    return stringLiteral(text);
}

// The C++ type of a type expression; "Void" never reaches here.
std::string mapType(std::string_view expression, const std::string& path)
{
    if (!expression.empty() && expression.back() == '?')
        return "::std::optional<" + mapType(expression.substr(0, expression.size() - 1), path) + ">";
    if (!expression.empty() && expression.front() == '[')
        return "::std::vector<" + mapType(expression.substr(1, expression.size() - 2), path) + ">";
    if (expression == "String")
        return "::std::string";
    if (expression == "Bool")
        return "bool";
    if (expression == "Int64")
        return "::std::int64_t";
    if (expression == "UUID")
        return "::tarnwick::platform::Uuid";
    return identifier(expression, path);
}

void emitStruct(Writer& w, const ContractSchema::DTO& dto)
{
    const auto name = identifier(dto.name, "types." + dto.name);
    struct Member {
        std::string key;
        std::string name;
        std::string type;
        std::string inner; // the value type of an optional member
        bool optional = false;
    };
    std::vector<Member> members;
    for (const auto& field : dto.fields.value_or(std::vector<ContractSchema::Field>{})) {
        const auto path = dto.name + "." + field.name;
        Member m{field.name, member(field.name, path, recordMembers), mapType(field.type, path), {}, false};
        if (m.name == name)
            m.name += "_";
        if (!field.type.empty() && field.type.back() == '?') {
            m.optional = true;
            m.inner = mapType(std::string_view(field.type).substr(0, field.type.size() - 1), path);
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
    w.line(2, "auto object = ::tarnwick::platform::json::Value::object();");
    for (const auto& m : members) {
        if (m.optional) {
            w.line(2, "if (" + m.name + ")");
            w.line(3, "object[" + cppText(m.key) + "] = ::tarnwick::wyrlo::contractcoding::encode(*" + m.name + ");");
        } else {
            w.line(2, "object[" + cppText(m.key) + "] = ::tarnwick::wyrlo::contractcoding::encode(" + m.name + ");");
        }
    }
    w.line(2, "return object;");
    w.line(1, "}");
    w.blank();
    w.line(1, "static " + name + " fromJson(const ::tarnwick::platform::json::Value& value, const ::std::string& path = {})");
    w.line(1, "{");
    w.line(2, "::tarnwick::wyrlo::contractcoding::requireObject(value, path);");
    if (members.empty()) {
        w.line(2, "return " + name + "();");
    } else {
        w.line(2, "return " + name + "(");
        for (std::size_t i = 0; i < members.size(); ++i) {
            const auto& m = members[i];
            std::string read = m.optional
                ? "::tarnwick::wyrlo::contractcoding::optional<" + m.inner + ">(value, " + cppText(m.key) + ", path)"
                : "::tarnwick::wyrlo::contractcoding::required<" + m.type + ">(value, " + cppText(m.key) + ", path)";
            w.line(3, read + (i + 1 < members.size() ? "," : ");"));
        }
    }
    w.line(1, "}");
    w.blank();
    w.line(1, "friend bool operator==(const " + name + "&, const " + name + "&) = default;");
    w.line(0, "};");
}

void emitEnum(Writer& w, const ContractSchema::DTO& dto)
{
    const auto name = identifier(dto.name, "types." + dto.name);
    const auto& cases = dto.cases.value_or(std::vector<std::string>{});
    std::vector<std::string> names;
    for (const auto& c : cases) {
        auto n = member(c, dto.name + "." + c, enumMembers);
        if (n == name)
            n += "_";
        names.push_back(n);
    }
    std::string list;
    for (const auto& n : names)
        list += (list.empty() ? "" : ", ") + n;
    const auto count = std::to_string(cases.size());
    w.line(0, "class " + name + " {");
    w.line(0, "public:");
    w.line(1, "enum Case { " + list + " };");
    w.blank();
    w.line(1, "constexpr " + name + "(Case value) : value_(value) {}");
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
        w.line(3, "return " + cppText(cases[i]) + ";");
    }
    w.line(2, "}");
    w.line(2, "return {};");
    w.line(1, "}");
    w.blank();
    w.line(1, "static ::std::optional<" + name + "> fromRawValue(::std::string_view raw)");
    w.line(1, "{");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        w.line(2, "if (raw == " + cppText(cases[i]) + ")");
        w.line(3, "return " + name + "(" + names[i] + ");");
    }
    w.line(2, "return ::std::nullopt;");
    w.line(1, "}");
    w.blank();
    w.line(1, "::tarnwick::platform::json::Value toJson() const { return ::std::string(rawValue()); }");
    w.blank();
    w.line(1, "static " + name + " fromJson(const ::tarnwick::platform::json::Value& value, const ::std::string& path = {})");
    w.line(1, "{");
    w.line(2, "auto raw = ::tarnwick::platform::json::as<::std::string>(value, path);");
    w.line(2, "if (auto known = fromRawValue(raw))");
    w.line(3, "return *known;");
    w.line(2, "::tarnwick::wyrlo::contractcoding::unknownCase(path, raw);");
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

std::string identifier(std::string_view name, const std::string& path)
{
    if (!plainIdentifier(name))
        throw ContractDiagnostic(path + contracttexts::notIdentifier.data());
    std::string out(name);
    if (reservedWords().contains(out))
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
    const auto apiName = identifier(schema.name, "name") + "API";
    const auto clientName = identifier(schema.name, "name") + "Client";
    const auto embedded = jsontext::write(schema.toJson());

    Writer w;
    w.line(0, "// Generated by WyrloClientGenerator. Edit Contract.wyrlo.json; do not edit this file.");
    w.line(0, "#pragma once");
    w.line(0, "#include \"wyrlo/contracts/GeneratedContractSupport.h\"");
    w.blank();
    w.line(0, "namespace tarnwick::wyrlo {");
    w.blank();

    for (const auto& dto : schema.types) {
        if (dto.kind == "enum")
            emitEnum(w, dto);
        else
            emitStruct(w, dto);
        w.blank();
    }

    // The API namespace.
    w.line(0, "namespace " + apiName + " {");
    w.line(0, "inline const ::std::string contractID = " + cppText(schema.contractID) + ";");
    w.line(0, "inline const ::std::string contractVersion = " + cppText(schema.contractVersion) + ";");
    w.line(0, "// The embedded contract, loaded on first use; a text that does not load stops the process.");
    w.line(0, "inline const ::tarnwick::wyrlo::ContractSchema& schema()");
    w.line(0, "{");
    w.line(1, "static const auto loaded = ::tarnwick::wyrlo::contractcoding::loadEmbedded(");
    w.line(2, stringLiteral(embedded) + ");");
    w.line(1, "return loaded;");
    w.line(0, "}");
    w.line(0, "inline const ::tarnwick::wyrlo::ContractRequirement& requirement()");
    w.line(0, "{");
    w.line(1, "static const ::tarnwick::wyrlo::ContractRequirement whole(schema());");
    w.line(1, "return whole;");
    w.line(0, "}");
    for (const auto& action : schema.actions)
        w.line(0, "inline const ::std::string " + member(action.symbol, action.id) + " = " + cppText(action.id) + ";");
    for (const auto& event : schema.events)
        w.line(0, "inline const ::std::string " + member(event.symbol, event.id) + " = " + cppText(event.id) + ";");
    std::set<std::string> scopes;
    for (const auto& action : schema.actions)
        scopes.insert(action.scope);
    std::string scopeList;
    for (const auto& scope : scopes)
        scopeList += (scopeList.empty() ? "" : ", ") + cppText(scope);
    w.line(0, "inline const ::std::set<::std::string> scopes{" + scopeList + "};");
    w.line(0, "inline const ::std::map<::std::string, ::std::string> actions{");
    for (const auto& action : schema.actions)
        w.line(1, "{" + member(action.symbol, action.id) + ", " + cppText(action.scope) + "},");
    w.line(0, "};");
    w.line(0, "} // namespace " + apiName);
    w.blank();

    // The client.
    w.line(0, "// A typed client over one WyrloClient; it owns nothing. Copies share the transport.");
    w.line(0, "class " + clientName + " {");
    w.line(0, "public:");
    w.line(1, "::std::shared_ptr<::tarnwick::wyrlo::WyrloClient> transport;");
    w.line(1, "::tarnwick::wyrlo::ContractRequirement requirement;");
    w.blank();
    w.line(1, "explicit " + clientName + "(::std::shared_ptr<::tarnwick::wyrlo::WyrloClient> transport,");
    w.line(1, "    ::std::optional<::std::set<::std::string>> requiredActions = ::std::nullopt,");
    w.line(1, "    ::std::optional<::std::set<::std::string>> requiredEvents = ::std::nullopt,");
    w.line(1, "    ::std::int64_t minimumMinor = 0)");
    w.line(2, ": transport(::std::move(transport)),");
    w.line(2, "  requirement(" + apiName + "::schema(), ::std::move(requiredActions), ::std::move(requiredEvents), minimumMinor)");
    w.line(1, "{");
    w.line(1, "}");
    w.blank();
    w.line(1, "::asio::awaitable<void> connect() const");
    w.line(1, "{");
    w.line(2, "return ::tarnwick::wyrlo::contractcoding::connect(transport, requirement);");
    w.line(1, "}");
    for (const auto& action : schema.actions) {
        const auto method = member(action.method, action.id, clientMembers);
        const bool hasInput = action.input != "Void";
        const bool hasOutput = action.output != "Void";
        const auto output = hasOutput ? mapType(action.output, action.id + ".output") : std::string("void");
        w.blank();
        w.line(1, std::string("/// ") + (action.mutation ? "Mutation" : "Read/subscription")
                      + ". Never automatically retried after uncertain delivery.");
        std::string params = hasInput ? mapType(action.input, action.id + ".input") + " input, " : "";
        w.line(1, "::asio::awaitable<" + output + "> " + method + "(" + params + "double timeout = 10) const");
        w.line(1, "{");
        if (hasInput)
            w.line(2, "return ::tarnwick::wyrlo::contractcoding::call<" + output + ">(transport, requirement, "
                          + apiName + "::" + member(action.symbol, action.id) + ", ::std::move(input), timeout);");
        else
            w.line(2, "return ::tarnwick::wyrlo::contractcoding::call<" + output + ">(transport, requirement, "
                          + apiName + "::" + member(action.symbol, action.id) + ", ::std::monostate{}, timeout);");
        w.line(1, "}");
    }
    if (!schema.events.empty()) {
        std::vector<std::string> eventNames;
        std::vector<std::string> payloads;
        for (const auto& event : schema.events) {
            eventNames.push_back(member(event.symbol, event.id, eventMembers));
            payloads.push_back(mapType(event.payload, event.id + ".payload"));
        }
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
            w.line(2, "static Event " + eventNames[i] + "(" + payloads[i] + " value)");
            w.line(2, "{");
            w.line(3, "return Event{Case::" + eventNames[i] + ", decltype(payload)(::std::in_place_index<" + std::to_string(i)
                          + ">, ::std::move(value))};");
            w.line(2, "}");
        }
        w.blank();
        w.line(2, "friend bool operator==(const Event&, const Event&) = default;");
        w.line(1, "};");
        w.blank();
        w.line(1, "static Event decodeEvent(const ::tarnwick::wyrlo::WyrloMessage& message)");
        w.line(1, "{");
        w.line(2, "::tarnwick::wyrlo::contractcoding::requireEvent(message);");
        for (std::size_t i = 0; i < eventNames.size(); ++i) {
            w.line(2, "if (message.action == " + apiName + "::" + member(schema.events[i].symbol, schema.events[i].id) + ")");
            w.line(3, "return Event::" + eventNames[i] + "(message.payload.decode<" + payloads[i] + ">());");
        }
        w.line(2, "throw ::tarnwick::wyrlo::WyrloError(::tarnwick::wyrlo::WyrloError::Case::unknownAction);");
        w.line(1, "}");
    }
    w.line(0, "};");
    w.blank();
    w.line(0, "} // namespace tarnwick::wyrlo");
    return w.text();
}

} // namespace tarnwick::wyrlo::WyrloClientGenerator
