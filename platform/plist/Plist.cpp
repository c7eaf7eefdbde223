#include "platform/plist/Plist.h"

namespace tarnwick::platform {

std::string PlistError::message() const { return detail; }

Expected<PlistValue, PlistError> Plist::parse(std::string_view, PlistFormat*)
{
    return makeUnexpected(PlistError{PlistErrorCode::Malformed, "not implemented", 0, {}});
}
Expected<PlistValue, PlistError> Plist::parseOpenStep(std::string_view bytes) { return parse(bytes); }
Expected<PlistValue, PlistError> Plist::readFile(const std::filesystem::path&, PlistFormat*)
{
    return makeUnexpected(PlistError{PlistErrorCode::FileUnreadable, "not implemented", 0, {}});
}
std::string Plist::toXML(const PlistValue&) { return {}; }
std::string Plist::toBinary(const PlistValue&) { return {}; }
std::string Plist::toOpenStep(const PlistValue&) { return {}; }
std::string Plist::serialize(const PlistValue&, PlistFormat) { return {}; }
Expected<void, PlistError> Plist::writeFile(const std::filesystem::path&, const PlistValue&, PlistFormat)
{
    return makeUnexpected(PlistError{PlistErrorCode::FileUnwritable, "not implemented", 0, {}});
}

} // namespace tarnwick::platform
