#pragma once
// The addresses and file actions of the share sheet: the service's address and its terms page,
// whether a dashboard address the service sent may be opened, and showing a written file.
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick {

// TARNWICK_QUENLO_BASE_URL (https only), else the service's own address; no trailing slash.
std::string quenloBaseURL();
// The page "Terms of Service" opens.
std::string quenloTermsURL();

// None when the address may be opened: https on the service's hosts (the base address's host or
// a host preset links are trusted from). Else the line that says why it is not opened.
std::optional<std::string> dashboardAddressRefusal(const std::string& address);

// Shows the file selected in a file manager: Finder ("com.apple.finder") when installed, else
// the desktop's org.freedesktop.FileManager1.ShowItems, else the file's folder opened with
// xdg-open. Blocks for the D-Bus call: run it off the main thread.
void revealInFileManager(const std::filesystem::path& file);
// The file's URI as one element of dbus-send's "array:string:" argument: no comma in it.
std::string fileManagerItemURI(const std::filesystem::path& file);

} // namespace tarnwick
