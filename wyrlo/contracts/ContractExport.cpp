/*
 * Writes a ContractSchema as one fixed JSON text, so equal schemas give equal bytes. The exported
 * method validates first, then hands CanonicalWriter a list of small callables, one per member,
 * and the writer places braces, commas and indentation around them. All output is appended to a
 * single string in call order, so the order of the arguments is the order in the text. The size
 * limit is tested at the end, on the finished text.
 */
#include "wyrlo/contracts/ContractSchema.h"
#include "wyrlo/transport/JsonWriter.h"

namespace tarnwick::wyrlo {

namespace {
// The canonical layout: two-space indent, `"key" : value`, empty arrays as "[", an empty line,
// "]". Members are written in the order the caller gives, which is ascending key order.
class CanonicalWriter {
public:
    std::string out;

    void indent(int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }
    void key(int level, std::string_view k)
    {
        indent(level);
        jsontext::appendString(out, k);
        out += " : ";
    }
    void string(std::string_view s) { jsontext::appendString(out, s); }

    // members: a list of callables, each writing one whole member at `level + 1`.
    template<class... Members>
    void object(int level, Members&&... members)
    {
        out += "{\n";
        bool first = true;
        // The comma goes in front of every member but the first, so none trails the last one. The
        // fold over the comma operator below runs left to right, which keeps the members in
        // argument order.
        auto one = [&](auto&& member) {
            if (!first)
                out += ",\n";
            first = false;
            member(level + 1);
        };
        (one(members), ...);
        out += "\n";
        indent(level);
        out += "}";
    }

    template<class T, class WriteElement>
    void array(int level, const std::vector<T>& elements, WriteElement write)
    {
        out += "[\n";
        // Elements put the separator before themselves too. An empty array at level 1 comes out as
        // "[", an empty line, then two spaces and "]".
        if (elements.empty()) {
            out += "\n";
        } else {
            for (std::size_t i = 0; i < elements.size(); ++i) {
                if (i)
                    out += ",\n";
                indent(level + 1);
                write(level + 1, elements[i]);
            }
            out += "\n";
        }
        indent(level);
        out += "]";
    }
};
} // namespace

std::string ContractSchema::exported() const
{
    // An invalid schema throws its diagnostic here, before any text is built.
    validate();
    CanonicalWriter w;
    // The returned callable keeps a reference to the value, not a copy, so it must run while the
    // schema is alive. Here each one is called within the statement that makes it.
    auto str = [&w](std::string_view k, const std::string& v) {
        return [&w, k, &v](int level) {
            w.key(level, k);
            w.string(v);
        };
    };
    auto arr = [&w](std::string_view k, const auto& elements, auto write) {
        return [&w, k, &elements, write](int level) {
            w.key(level, k);
            w.array(level, elements, write);
        };
    };
    auto writeString = [&w](int, const std::string& s) { w.string(s); };
    // Nothing sorts the members at run time: a new one must be inserted at its place in key order
    // by hand.
    auto writeAction = [&](int level, const Action& a) {
        w.object(level, str("id", a.id), str("input", a.input), str("method", a.method),
                 [&](int l) {
                     w.key(l, "mutation");
                     w.out += a.mutation ? "true" : "false";
                 },
                 str("output", a.output), str("scope", a.scope), str("symbol", a.symbol));
    };
    auto writeEvent = [&](int level, const Event& e) {
        w.object(level, str("id", e.id), str("payload", e.payload), str("symbol", e.symbol));
    };
    auto writeField = [&](int level, const Field& f) { w.object(level, str("name", f.name), str("type", f.type)); };
    // The optional members rule out the fixed argument list of object(), so this repeats its
    // layout with its own separator. Kind and name are written in every case, so the braces are
    // never empty.
    auto writeDTO = [&](int level, const DTO& d) {
        w.out += "{\n";
        bool first = true;
        auto sep = [&] {
            if (!first)
                w.out += ",\n";
            first = false;
        };
        if (d.cases) {
            sep();
            arr("cases", *d.cases, writeString)(level + 1);
        }
        if (d.fields) {
            sep();
            arr("fields", *d.fields, writeField)(level + 1);
        }
        sep();
        str("kind", d.kind)(level + 1);
        sep();
        str("name", d.name)(level + 1);
        w.out += "\n";
        w.indent(level);
        w.out += "}";
    };
    w.object(0, arr("actions", actions, writeAction), str("contractID", contractID),
             str("contractVersion", contractVersion), arr("events", events, writeEvent), str("name", name),
             [&](int l) {
                 w.key(l, "schemaVersion");
                 w.out += std::to_string(schemaVersion);
             },
             arr("types", types, writeDTO));
    w.out += "\n";
    // The count includes the final line feed. Exactly 65536 bytes still passes, the same bound
    // that load puts on its input.
    if (w.out.size() > maximumDocumentBytes)
        throw ContractDiagnostic("contract: canonical export exceeds 65536 bytes");
    // A member of a local is not moved implicitly on return, so without std::move the whole text
    // would be copied.
    return std::move(w.out);
}

} // namespace tarnwick::wyrlo
