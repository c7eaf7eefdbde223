#pragma once
// The accessibility trust of a program (AXIsProcessTrusted) and its prompt. On macOS the user
// grants it in System Settings › Privacy & Security › Accessibility; here that list is a text
// file in the user's Library, one trusted client identifier a line:
//
//   ~/Library/Application Support/com.apple.TCC/Accessibility
//
// A process is trusted while its identifier is listed. The prompt, which on macOS is a system
// dialog, is a desktop notification (org.freedesktop.Notifications on the session bus), or a
// console line when no notification service answers.
#include <filesystem>
#include <string>

namespace tarnwick::platform {

class AccessibilityTrust {
public:
    // The trust of this process: its identifier is the standard user-defaults domain, the main
    // bundle's identifier.
    static AccessibilityTrust currentProcess();

    explicit AccessibilityTrust(std::string clientIdentifier, std::string displayName = "Tarnwick");

    static std::filesystem::path listFile();

    const std::string& clientIdentifier() const { return client_; }

    // AXIsProcessTrusted: read afresh at every call.
    bool isTrusted() const;
    // AXIsProcessTrustedWithOptions with the prompt option: when not trusted, asks the user to
    // grant the trust. Returns the trust as it is now; the answer comes later.
    bool promptIfNotTrusted() const;

    // What the user does in the settings: adds or removes this client in the list.
    bool grant() const;
    bool revoke() const;

private:
    std::string client_;
    std::string displayName_;
};

} // namespace tarnwick::platform
