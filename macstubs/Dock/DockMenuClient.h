#pragma once
// What the Dock sends a running application over its endpoint: "reopen" on a primary click, and
// for a secondary click the request for its Dock menu, the menu shown, and the choice sent back.
// The Dock waits at most two seconds for an answer.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::dockkit {

constexpr std::chrono::seconds kApplicationAnswerLimit{2};

struct DockMenuRow {
    std::string title;
    std::string shortcut;
    bool enabled = true;
    bool separator = false;
};

struct DockMenuModel {
    std::uint64_t serial = 0;
    std::vector<DockMenuRow> rows;
};

bool sendReopen(const std::filesystem::path& endpoint);
std::optional<DockMenuModel> requestDockMenu(const std::filesystem::path& endpoint);
// None when the reply is not a menu.
std::optional<DockMenuModel> parseDockMenu(const std::string& reply);
bool sendDockMenuChoice(const std::filesystem::path& endpoint, std::uint64_t serial, std::size_t index);

} // namespace tarnwick::dockkit
