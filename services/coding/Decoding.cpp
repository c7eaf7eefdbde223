/*
 * Reads JSON text into typed values and reports failures with the path where they occurred.
 * parseJSON checks the nesting, parses, and returns its error as a value. A Decoder then stands
 * for one value and its place in the tree, a KeyedDecoder for the fields of one object; both
 * report a mismatch by throwing DecodingFailure. They point into the parsed JSON, which must
 * outlive them. In the other direction, the encoding of doubles and dumpJSON throw EncodingFailure
 * for what JSON cannot hold.
 */
#include "services/coding/Decoding.h"

#include <cmath>
#include <limits>

#include "platform/foundation/Json.h"
#include "services/coding/Encoding.h"
#include "services/coding/ISO8601.h"
#include "services/coding/KeyConversion.h"

namespace tarnwick::services {

namespace {

// 512 levels pass and the 513th is refused. The limit also bounds the stack that dump() needs,
// since it recurses once per level.
constexpr std::size_t kMaximumDepth = 512;

// True when arrays and objects nest deeper than the limit (strings skipped).
bool nestsTooDeep(std::string_view bytes)
{
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (inString) {
            // Skips the escaped character too: in "a\"[" the inner quote does not end the string,
            // so the bracket is not counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaximumDepth)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The test for depth > 0 keeps a stray closer from wrapping the unsigned count. Kinds
            // of bracket are not matched here; the parser refuses such text.
            --depth;
        }
    }
    return false;
}

} // namespace

std::string DecodingError::pathText() const
{
    if (codingPath.empty())
        return "<root>";
    std::string out;
    // Array indexes are parts like any other: items, 0, id gives "items.0.id".
    for (const auto& part : codingPath) {
        if (!out.empty())
            out += '.';
        out += part;
    }
    return out;
}

std::string DecodingError::text() const
{
    switch (kind) {
    case Kind::typeMismatch:
        return "Type mismatch for " + typeName + " at " + pathText() + ": " + debugDescription;
    case Kind::valueNotFound:
        return "Missing value for " + typeName + " at " + pathText() + ": " + debugDescription;
    case Kind::keyNotFound:
        return "Missing key '" + key + "' at " + pathText() + ": " + debugDescription;
    case Kind::dataCorrupted:
        return "Corrupt data at " + pathText() + ": " + debugDescription;
    }
    return debugDescription;
}

// text_ is built from error_, not from the parameter, which has been moved from by then; error_
// must therefore be declared before text_ in the class.
DecodingFailure::DecodingFailure(DecodingError error) : error_(std::move(error)), text_(error_.text()) {}

std::vector<std::string> Decoder::codingPath() const
{
    std::vector<std::string> out;
    // The nodes link from the innermost value up to the root, so the parts are gathered backwards
    // and reversed on return.
    for (const CodingPathNode* n = path_; n; n = n->parent)
        out.push_back(n->isIndex ? std::to_string(n->index) : std::string(n->key));
    return {out.rbegin(), out.rend()};
}

void Decoder::fail(DecodingError::Kind kind, std::string typeName, std::string description) const
{
    DecodingError error;
    error.kind = kind;
    error.typeName = std::move(typeName);
    error.codingPath = codingPath();
    error.debugDescription = std::move(description);
    // Callers count on this throw: after a failed check they read the value with no return in
    // between.
    throw DecodingFailure(std::move(error));
}

void Decoder::typeMismatch(std::string_view typeName) const
{
    fail(DecodingError::Kind::typeMismatch, std::string(typeName),
         "Expected to decode " + std::string(typeName) + " but found "
             + platform::json::detail::typeName(*value_, platform::json::TypeWording::plainWords) + " instead.");
}

void Decoder::dataCorrupted(std::string description) const
{
    fail(DecodingError::Kind::dataCorrupted, {}, std::move(description));
}

std::string Decoder::decodeString() const
{
    if (!value_->is_string())
        typeMismatch("String");
    return value_->get<std::string>();
}

bool Decoder::decodeBool() const
{
    if (!value_->is_boolean())
        typeMismatch("Bool");
    return value_->get<bool>();
}

std::int64_t Decoder::decodeInteger(std::string_view typeName) const
{
    if (!value_->is_number())
        typeMismatch(typeName);
    // Leaves by the throw in dataCorrupted, so the conversions below are reached only with values
    // in range.
    auto doesNotFit = [&] {
        dataCorrupted("Parsed JSON number <" + value_->dump() + "> does not fit in " + std::string(typeName) + ".");
    };
    // is_number_integer() is true for unsigned numbers as well; the second test leaves those to
    // the next branch, which checks the upper limit.
    if (value_->is_number_integer() && !value_->is_number_unsigned())
        return value_->get<std::int64_t>();
    if (value_->is_number_unsigned()) {
        auto n = value_->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            doesNotFit();
        return static_cast<std::int64_t>(n);
    }
    // Whole numbers written as fractions are accepted: 3.0 gives 3, while 3.5 is refused. Integers
    // too large for 64 bits also arrive here, because the parser stores them as doubles.
    double d = value_->get<double>();
    // 2^63 is exactly representable, so the upper bound is exclusive.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        doesNotFit();
    return static_cast<std::int64_t>(d);
}

double Decoder::decodeDouble() const
{
    if (!value_->is_number())
        typeMismatch("Double");
    // Integers are accepted too; beyond 2^53 they may be rounded to the nearest double.
    return value_->get<double>();
}

KeyedDecoder::KeyedDecoder(const Decoder& decoder) : decoder_(decoder), object_(nullptr)
{
    if (!decoder.value().is_object())
        decoder.typeMismatch("Dictionary<String, Any>");
    // A pointer into the decoder's value, not a copy.
    object_ = &decoder.value().get_ref<const JSON::object_t&>();
    // With key conversion the names are converted once, here, and find() scans the list; without
    // it find() asks the object itself.
    if (decoder.convertsKeys()) {
        converted_.reserve(object_->size());
        for (const auto& [key, value] : *object_) {
            std::string name = convertFromSnakeCase(key);
            bool seen = false;
            for (const auto& entry : converted_)
                seen = seen || entry.first == name;
            if (!seen) // two wire keys of one field: the first keeps it
                converted_.emplace_back(std::move(name), &value);
        }
    }
}

const JSON* KeyedDecoder::find(std::string_view key) const
{
    if (!decoder_.convertsKeys()) {
        auto it = object_->find(std::string(key));
        return it == object_->end() ? nullptr : &it->second;
    }
    for (const auto& [name, value] : converted_)
        if (name == key)
            return value;
    return nullptr;
}

void KeyedDecoder::keyNotFound(std::string_view key, std::string description) const
{
    DecodingError error;
    error.kind = DecodingError::Kind::keyNotFound;
    error.key = std::string(key);
    // The path is that of the object searched; the missing key goes into `key` and is not part of
    // the path.
    error.codingPath = decoder_.codingPath();
    error.debugDescription = description.empty() ? "No value associated with key \"" + std::string(key) + "\"."
                                                 : std::move(description);
    throw DecodingFailure(std::move(error));
}

std::int64_t KeyedDecoder::decodeInt(std::string_view key) const
{
    return with(key, [](const Decoder& d) {
        // Checked ahead of decodeInteger, which would report null as a type mismatch rather than a
        // missing value.
        if (d.value().is_null())
            d.fail(DecodingError::Kind::valueNotFound, "Int", "Expected Int value but found null instead.");
        return d.decodeInteger("Int");
    });
}

std::optional<std::int64_t> KeyedDecoder::decodeIntIfPresent(std::string_view key) const
{
    const JSON* v = find(key);
    // An absent key and an explicit null both give nullopt; a value of the wrong type still
    // throws, through decodeInt.
    if (!v || v->is_null())
        return std::nullopt;
    return decodeInt(key);
}

Expected<JSON, DecodingError> parseJSON(std::string_view bytes)
{
    auto corrupt = [](std::string description) {
        // codingPath stays empty, which pathText() shows as "<root>".
        DecodingError error;
        error.kind = DecodingError::Kind::dataCorrupted;
        error.debugDescription = std::move(description);
        return makeUnexpected(std::move(error));
    };
    // Must come before the parse, so that no deeply nested tree is ever built.
    if (nestsTooDeep(bytes))
        return corrupt("The given data was not valid JSON: too many nested arrays or dictionaries.");
    try {
        return JSON::parse(bytes.begin(), bytes.end());
    } catch (const nlohmann::json::exception& e) {
        return corrupt(std::string("The given data was not valid JSON: ") + e.what());
    }
}

void Coding<double>::encode(double v, OrderedJSON& out, const EncodingOptions&)
{
    // nlohmann would write NaN and infinity as null without an error, so they are refused here.
    if (!std::isfinite(v))
        throw EncodingFailure("Unable to encode Double." + std::string(std::isnan(v) ? "nan" : "infinity")
                              + " directly in JSON.");
    out = v;
}

Date Coding<Date>::decode(const Decoder& d)
{
    return decodeISO8601Date(d);
}

void Coding<Date>::encode(const Date& v, OrderedJSON& out, const EncodingOptions&)
{
    out = formatInternetDateTime(v);
}

Url Coding<Url>::decode(const Decoder& d)
{
    std::string text = d.decodeString();
    auto url = Url::parse(text);
    // A string that is no URL is corrupt data; a value that is no string has already failed in
    // decodeString as a type mismatch.
    if (!url)
        d.dataCorrupted("Invalid URL string.");
    return *url;
}

std::string dumpJSON(const OrderedJSON& value)
{
    try {
        // Indent -1 gives one compact line, and false leaves non-ASCII text unescaped. The strict
        // handler throws on invalid UTF-8 instead of replacing it, and the catch below turns that
        // into an EncodingFailure.
        return value.dump(-1, ' ', false, OrderedJSON::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        throw EncodingFailure(std::string("Unable to encode the value as JSON: ") + e.what());
    }
}

} // namespace tarnwick::services
