/*
 * Answers a read from the value kept beside the last decoded text when the preset's text still
 * equals it, and decodes otherwise. A write clears that entry first, so the next read decodes the
 * new text.
 */
#include "core/pelloray/PresetPellorayConfiguration.h"

#include <atomic>
#include <string>

namespace tarnwick {

namespace {

struct Cache {
    std::string text;
    PellorayConfiguration configuration;
};

std::atomic<std::uint64_t> decodeCount{0};

} // namespace

std::optional<PellorayConfiguration> pellorayConfiguration(const DockPreset& preset)
{
    auto& slot = preset.pellorayConfigurationCache();
    auto text = preset.pellorayConfig();
    // The cast trusts the slot's content, so nothing but a Cache may ever be stored there.
    if (auto* cache = static_cast<Cache*>(slot.get()); cache && text && *text == cache->text)
        return cache->configuration;
    // The stale entry goes before decoding, so an unreadable text leaves no entry and is decoded
    // again at each read.
    slot.reset();
    if (!text)
        return std::nullopt;
    ++decodeCount;
    // The JSON reader rejects text that is not valid UTF-8.
    auto decoded = PellorayConfiguration::decode(*text);
    if (!decoded)
        return std::nullopt;
    slot = std::make_shared<Cache>(Cache{*text, *decoded});
    return *decoded;
}

void setPellorayConfiguration(DockPreset& preset, const std::optional<PellorayConfiguration>& configuration)
{
    preset.pellorayConfigurationCache().reset();
    if (!configuration) {
        preset.setPellorayConfig(std::nullopt);
        return;
    }
    try {
        preset.setPellorayConfig(configuration->encoded());
    } catch (const nlohmann::json::exception&) {
        // Ids that are not UTF-8 cannot be written as JSON.
        preset.setPellorayConfig(std::nullopt);
    }
}

std::uint64_t pellorayConfigurationDecodeCount() { return decodeCount; }

} // namespace tarnwick
