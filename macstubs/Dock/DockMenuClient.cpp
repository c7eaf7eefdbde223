#include "DockMenuClient.h"

#include "platform/appinstance/AppInstance.h"

#include <nlohmann/json.hpp>

namespace tarnwick::dockkit {

using platform::InstanceRequest;

bool sendReopen(const std::filesystem::path& endpoint)
{
    return platform::sendToRunningInstance(endpoint, InstanceRequest{}, kApplicationAnswerLimit);
}

std::optional<DockMenuModel> parseDockMenu(const std::string& reply)
{
    auto json = nlohmann::json::parse(reply, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    auto serial = json.find("menu");
    auto items = json.find("items");
    if (serial == json.end() || !serial->is_number_unsigned() || items == json.end() || !items->is_array())
        return std::nullopt;
    DockMenuModel model;
    model.serial = serial->get<std::uint64_t>();
    for (const auto& item : *items) {
        if (!item.is_object())
            return std::nullopt;
        DockMenuRow row;
        auto title = item.find("title");
        row.title = title != item.end() && title->is_string() ? title->get<std::string>() : "";
        auto shortcut = item.find("shortcut");
        row.shortcut = shortcut != item.end() && shortcut->is_string() ? shortcut->get<std::string>() : "";
        auto flag = [&](const char* key, bool fallback) {
            auto it = item.find(key);
            return it != item.end() && it->is_boolean() ? it->get<bool>() : fallback;
        };
        row.enabled = flag("enabled", true);
        row.separator = flag("separator", false);
        model.rows.push_back(std::move(row));
    }
    return model;
}

std::optional<DockMenuModel> requestDockMenu(const std::filesystem::path& endpoint)
{
    InstanceRequest request;
    request.action = InstanceRequest::Action::dockMenu;
    auto reply = platform::queryRunningInstance(endpoint, request, kApplicationAnswerLimit);
    return reply ? parseDockMenu(*reply) : std::nullopt;
}

bool sendDockMenuChoice(const std::filesystem::path& endpoint, std::uint64_t serial, std::size_t index)
{
    InstanceRequest request;
    request.action = InstanceRequest::Action::dockMenuChoice;
    request.menu = serial;
    request.item = index;
    return platform::sendToRunningInstance(endpoint, request, kApplicationAnswerLimit);
}

} // namespace tarnwick::dockkit
