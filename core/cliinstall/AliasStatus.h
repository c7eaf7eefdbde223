#pragma once

namespace tarnwick {

// Whether a shell's configuration file carries the tarnwick alias block.
enum class AliasStatus { notInstalled, installed, configFileNotFound };

} // namespace tarnwick
