#pragma once
// The status item as the shell drives it, apart from any toolkit: an image, a menu model and a
// pulse. The Qt adapter (app/shellui) shows it as a tray icon; tests record it.
#include "app/shell/StatusMenu.h"

#include <cstddef>
#include <memory>
#include <string>

namespace tarnwick {

// Which picture the status item shows. `resource` names an image of the bundle's Resources
// ("logo-no-bg", "logo-scope") or a symbol ("dock.rectangle", "target"); both go through the
// same lookup, and a name without a file shows a generic icon.
struct StatusImage {
    std::string resource;
    // Text for assistive technologies; empty for the plain logos.
    std::string accessibilityDescription;
    // The normal icon covered with the system blue at alpha 0.6 (the scope fallback).
    bool tintedForScope = false;
    bool operator==(const StatusImage&) const = default;
};

// The side length at which status images are shown, in points.
inline constexpr int kStatusImageSize = 18;

class StatusItem {
public:
    virtual ~StatusItem() = default;
    virtual void setImage(const StatusImage& image) = 0;
    virtual StatusImage image() const = 0;
    virtual void setMenu(StatusMenu menu) = 0;
    // Replaces `count` rows of the menu from row `first` with `rows`; every other row stays as it
    // is. A save touches a row or two of a long menu: the rest is neither copied nor compared.
    virtual void replaceRows(std::size_t first, std::size_t count, StatusMenu rows) = 0;
    virtual void setAutosaveName(const std::string& name) = 0;
    // The opacity pulse of the scope indicator ("scopePulse": 1.0 to 0.5, 0.8 s, reversing,
    // 6 repeats) and its removal.
    virtual void addPulse() = 0;
    virtual void removePulse() = 0;
};

// The system status bar. Destroying an item removes it from the bar.
class StatusBar {
public:
    virtual ~StatusBar() = default;
    virtual std::unique_ptr<StatusItem> createItem() = 0;
    // The menu the next item will likely be given, made while no item shows, so that item shows
    // it at once; the item's own setMenu still decides what it shows.
    virtual void prepareMenu(const StatusMenu& /*menu*/) {}
};

} // namespace tarnwick
