/*
 * Converts the spacer record between its C++ structs and JSON text, and maps each enumeration to
 * the string stored on disk. Decoding runs top down: decode hands the parsed value to
 * CustomSpaceMetadata::fromJson, which descends into the icon configuration and its colours and
 * passes a path along, so that an error can name the field. Encoding takes the same route through
 * the toJson methods. The keys and strings of the two directions must stay in step, or records
 * already written stop loading.
 */
#include "app/spacers/CustomSpaceFormat.h"

namespace tarnwick::spacers {

namespace json = platform::json;

// A plain substring test that never touches the disk: "/home/a/Tarnwick/CustomSpaces/Gap.app"
// matches, while the folder itself without its trailing slash does not.
bool isCustomSpacePath(std::string_view path)
{
    return path.find(kCustomSpaceMarker) != std::string_view::npos;
}

std::string_view toString(CustomSpaceIconMode mode)
{
    return mode == CustomSpaceIconMode::upload ? "upload" : "create";
}

std::string_view toString(IconTextOrientation orientation)
{
    return orientation == IconTextOrientation::vertical ? "vertical" : "horizontal";
}

std::string_view toString(IconTextAlignment alignment)
{
    switch (alignment) {
    case IconTextAlignment::leading: return "leading";
    case IconTextAlignment::center: return "center";
    case IconTextAlignment::trailing: return "trailing";
    }
    return "center";
}

// The match is exact and case-sensitive, so "Upload" gives nullopt, which requiredCase turns into
// a decoding failure.
std::optional<CustomSpaceIconMode> iconModeFromString(std::string_view text)
{
    if (text == "upload")
        return CustomSpaceIconMode::upload;
    if (text == "create")
        return CustomSpaceIconMode::create;
    return std::nullopt;
}

std::optional<IconTextOrientation> orientationFromString(std::string_view text)
{
    if (text == "vertical")
        return IconTextOrientation::vertical;
    if (text == "horizontal")
        return IconTextOrientation::horizontal;
    return std::nullopt;
}

std::optional<IconTextAlignment> alignmentFromString(std::string_view text)
{
    if (text == "leading")
        return IconTextAlignment::leading;
    if (text == "center")
        return IconTextAlignment::center;
    if (text == "trailing")
        return IconTextAlignment::trailing;
    return std::nullopt;
}

namespace {

// Reads a required string and maps it through parse. A string that parse rejects, such as
// "diagonal" for an orientation, fails as dataCorrupted with the joined path and the offending
// text. The fail call must not return normally, because value is dereferenced right after it.
template<class E, class Parse>
E requiredCase(const json::Value& object, std::string_view key, const std::string& path, Parse parse)
{
    const std::string text = json::required<std::string>(object, key, path);
    auto value = parse(text);
    if (!value)
        json::detail::fail(platform::JsonErrorKind::dataCorrupted, json::detail::joinKey(path, key),
                           "cannot initialize from invalid value " + text);
    return *value;
}

// Writes the key only when there is a value, so an absent optional stays absent instead of
// becoming null. Colours do not come through here; their callers test them and call toJson.
template<class T>
void putOptional(json::Value& object, const char* key, const std::optional<T>& value)
{
    if (value)
        object[key] = *value;
}

} // namespace

// All four components are required, even alpha, although the struct gives it a default. Values are
// taken as they stand, without clamping to 0...1.
CustomSpaceCodableColor CustomSpaceCodableColor::fromJson(const json::Value& value, const std::string& path)
{
    return {json::required<double>(value, "red", path), json::required<double>(value, "green", path),
            json::required<double>(value, "blue", path), json::required<double>(value, "alpha", path)};
}

json::Value CustomSpaceCodableColor::toJson() const
{
    return {{"red", red}, {"green", green}, {"blue", blue}, {"alpha", alpha}};
}

// The fields from text to isMirrored are required; those from padding on may be missing and then
// stay nullopt. A new field has to be optional if records without it are to keep loading.
CustomSpaceGeneratedIconConfig CustomSpaceGeneratedIconConfig::fromJson(const json::Value& value,
                                                                        const std::string& path)
{
    CustomSpaceGeneratedIconConfig c;
    c.text = json::required<std::string>(value, "text", path);
    c.backgroundColor = json::required<CustomSpaceCodableColor>(value, "backgroundColor", path);
    c.textColor = json::required<CustomSpaceCodableColor>(value, "textColor", path);
    c.isBackgroundTransparent = json::required<bool>(value, "isBackgroundTransparent", path);
    c.orientation = requiredCase<IconTextOrientation>(value, "orientation", path, orientationFromString);
    c.alignment = requiredCase<IconTextAlignment>(value, "alignment", path, alignmentFromString);
    c.isMirrored = json::required<bool>(value, "isMirrored", path);
    c.padding = json::optional<double>(value, "padding", path);
    c.fontSize = json::optional<double>(value, "fontSize", path);
    c.textBorderWidth = json::optional<double>(value, "textBorderWidth", path);
    c.textBorderColor = json::optional<CustomSpaceCodableColor>(value, "textBorderColor", path);
    c.iconBorderWidth = json::optional<double>(value, "iconBorderWidth", path);
    c.iconBorderColor = json::optional<CustomSpaceCodableColor>(value, "iconBorderColor", path);
    c.tahoeAware = json::optional<bool>(value, "tahoeAware", path);
    c.isBackgroundGlass = json::optional<bool>(value, "isBackgroundGlass", path);
    return c;
}

json::Value CustomSpaceGeneratedIconConfig::toJson() const
{
    json::Value out = json::Value::object();
    out["text"] = text;
    out["backgroundColor"] = backgroundColor.toJson();
    out["textColor"] = textColor.toJson();
    out["isBackgroundTransparent"] = isBackgroundTransparent;
    out["orientation"] = std::string(toString(orientation));
    out["alignment"] = std::string(toString(alignment));
    out["isMirrored"] = isMirrored;
    putOptional(out, "padding", padding);
    putOptional(out, "fontSize", fontSize);
    putOptional(out, "textBorderWidth", textBorderWidth);
    if (textBorderColor)
        out["textBorderColor"] = textBorderColor->toJson();
    putOptional(out, "iconBorderWidth", iconBorderWidth);
    if (iconBorderColor)
        out["iconBorderColor"] = iconBorderColor->toJson();
    putOptional(out, "tahoeAware", tahoeAware);
    putOptional(out, "isBackgroundGlass", isBackgroundGlass);
    return out;
}

// The optional fields are not checked against iconMode: a record in create mode without
// generatedIconConfig still decodes, so whoever uses it must test for the configuration.
CustomSpaceMetadata CustomSpaceMetadata::fromJson(const json::Value& value, const std::string& path)
{
    CustomSpaceMetadata m;
    m.schemaVersion = json::required<std::int64_t>(value, "schemaVersion", path);
    m.name = json::required<std::string>(value, "name", path);
    m.iconMode = requiredCase<CustomSpaceIconMode>(value, "iconMode", path, iconModeFromString);
    m.generatedIconConfig = json::optional<CustomSpaceGeneratedIconConfig>(value, "generatedIconConfig", path);
    m.sourceIconFileName = json::optional<std::string>(value, "sourceIconFileName", path);
    return m;
}

json::Value CustomSpaceMetadata::toJson() const
{
    json::Value out = json::Value::object();
    out["schemaVersion"] = schemaVersion;
    out["name"] = name;
    out["iconMode"] = std::string(toString(iconMode));
    if (generatedIconConfig)
        out["generatedIconConfig"] = generatedIconConfig->toJson();
    putOptional(out, "sourceIconFileName", sourceIconFileName);
    return out;
}

// Indents by two spaces. With the replace handler, bytes that are not UTF-8 come out as U+FFFD;
// the default handler would throw.
std::string CustomSpaceMetadata::encoded() const
{
    // nlohmann's objects keep their keys sorted, so every level comes out in key order.
    return toJson().dump(2, ' ', false, json::Value::error_handler_t::replace);
}

// The lambda leaves the path at its empty default, so paths in errors start at the record itself.
Expected<CustomSpaceMetadata, platform::JsonError> CustomSpaceMetadata::decode(std::string_view text)
{
    return json::decode(text, [](const json::Value& v) { return CustomSpaceMetadata::fromJson(v); });
}

} // namespace tarnwick::spacers
