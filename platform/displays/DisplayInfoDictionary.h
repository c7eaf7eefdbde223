#pragma once
// The info dictionary of one connected display, as IOKit describes a display connection:
// "DisplayVendorID", "DisplayProductID", "DisplaySerialNumber" (numbers) and
// "DisplayProductName" (names by locale identifier). Values keep the kind they arrived with, so
// readers can reject what is not a number or not a name map.
#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace tarnwick::platform {

// Product names keyed by locale identifier ("en_US" -> "DELL U2720Q").
using LocalizedNames = std::map<std::string, std::string>;

using DisplayInfoValue = std::variant<std::int64_t, double, std::string, LocalizedNames>;

using DisplayInfoDictionary = std::map<std::string, DisplayInfoValue>;

namespace displayinfokey {
inline constexpr const char* vendorID = "DisplayVendorID";
inline constexpr const char* productID = "DisplayProductID";
inline constexpr const char* serialNumber = "DisplaySerialNumber";
inline constexpr const char* productName = "DisplayProductName";
} // namespace displayinfokey

} // namespace tarnwick::platform
