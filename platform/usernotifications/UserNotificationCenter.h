#pragma once
// The user-notification centre (UNUserNotificationCenter) over the desktop's notification
// service, org.freedesktop.Notifications on the session bus. A notice is shown with the app
// name "Tarnwick", its title as the summary and its body; the default sound asks for the sound
// theme's "message-new-instant", and the request's identifier travels in the hint
// "x-tarnwick-identifier".
//
// Authorization: the user's desktop decides whether notices show, so a service that answers is
// taken as granted; no service is an error.
//
// Title and body are plain text, spelled as names are everywhere (spelledName): reordering marks
// and control characters written out, the body's line breaks kept. Services show the title (the summary) as plain text; when the service reads markup in the
// body ("body-markup", or a service that does not say) the body's "&", "<" and ">" are sent as
// entities, so a name such as "<b>Work</b>" is never a tag or a link.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::platform {

struct UserNotificationContent {
    std::string title;
    std::string body;
    bool defaultSound = false;
    // An icon name of the desktop's icon theme; empty for the application's.
    std::string iconName;
};

struct UserNotificationRequest {
    std::string identifier;
    UserNotificationContent content;
};

class UserNotificationCenter {
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
    static constexpr const char* kApplicationName = "Tarnwick";

    // The process's centre.
    static UserNotificationCenter& current();

    // The completions run on a background thread, as the system's do.
    using AuthorizationCompletion = std::function<void(bool granted, std::optional<std::string> error)>;
    using Completion = std::function<void(std::optional<std::string> error)>;

    void requestAuthorization(AuthorizationCompletion completion);
    void add(UserNotificationRequest request, Completion completion = nullptr);

    // The same, on the calling thread: none when granted / delivered, else the error's text.
    std::optional<std::string> checkAuthorization();
    std::optional<std::string> deliver(const UserNotificationRequest& request);
};

} // namespace tarnwick::platform
