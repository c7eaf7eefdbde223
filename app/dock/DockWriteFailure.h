#pragma once
// What the user is told when a Dock write fails, or leaves an item out: the writers note the preset entry or item whose
// command failed, the apply engine takes it and announces the failure, and the main window and
// the desktop notice word it.
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

struct DockWriteFailure {
    // Posted on the apply's thread when the write failed (the preferences were put back where
    // they could be); user info "presetName", and "item" when one item's command failed.
    static inline const std::string& notification = *new const std::string("DockManager.presetApplyDidFailNotification");

    // The entry or item (as the preset stores it) whose command failed in the last write on this
    // thread; taking it clears it.
    static void noteItem(std::string item);
    static std::optional<std::string> takeItem();

    // The user's text, naming the preset and, when known, the item.
    static std::string text(const std::string& presetName, const std::optional<std::string>& item);

    // A write that succeeded without some of the preset's items (links its writer could not
    // write, nor put in another way): the writer notes each, the apply engine takes them once
    // the write is done and tells the user, as it tells a failure.
    // Posted on the apply's thread; user info "presetName" and "text" (leftOutText).
    static inline const std::string& leftOutNotification = *new const std::string("DockManager.presetApplyLeftOutNotification");
    static void noteLeftOut(std::string item);
    // A link without an address, which no tile can show: said on the console and noted by its label.
    static void noteLinkWithoutAddress(const std::optional<std::string>& label);
    static std::vector<std::string> takeLeftOut();
    static std::string leftOutText(const std::string& presetName, const std::vector<std::string>& items);
};

} // namespace tarnwick
