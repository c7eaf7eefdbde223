#include "app/hotkeys/views/LocalKeyMonitor.h"

#include "platform/hotkeys/KeyCodes.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QObject>

namespace tarnwick::hotkeys_page {

namespace {

// X core state bits, with the usual modifier map (Alt on Mod1, Super on Mod4).
constexpr std::uint32_t kXShift = 1u << 0, kXLock = 1u << 1, kXControl = 1u << 2, kXMod1 = 1u << 3,
                        kXMod4 = 1u << 6;

class Filter final : public QObject, public KeyMonitor {
public:
    explicit Filter(KeyDownHandler handler) : handler_(std::move(handler))
    {
        if (auto* app = QCoreApplication::instance())
            app->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::ShortcutOverride: {
            // Claimed for the key press, so that no window shortcut takes a key being recorded.
            if (keyPressOf(*static_cast<QKeyEvent*>(event))) {
                event->accept();
                return true;
            }
            return false;
        }
        case QEvent::KeyPress: {
            // A key press reaches the window first and is then sent on to the focused widget:
            // taken once, at the window.
            if (!watched->isWindowType())
                return false;
            auto* key = static_cast<QKeyEvent*>(event);
            auto press = keyPressOf(*key);
            if (!press)
                return false;
            return handler_ && handler_(*press);
        }
        default:
            return false;
        }
    }

private:
    KeyDownHandler handler_;
};

} // namespace

std::uint64_t modifierFlagsOfXState(std::uint32_t state)
{
    namespace flags = platform::modifier_flags;
    std::uint64_t result = 0;
    if (state & kXLock)
        result |= flags::kCapsLock;
    if (state & kXShift)
        result |= flags::kShift;
    if (state & kXControl)
        result |= flags::kControl;
    if (state & kXMod1)
        result |= flags::kOption;
    if (state & kXMod4)
        result |= flags::kCommand;
    return result;
}

std::optional<KeyPress> keyPressOf(const QKeyEvent& event)
{
    auto code = platform::keyCodeForXKeycode(event.nativeScanCode());
    // Modifier keys make flags-changed events, never key-downs.
    if (!code || platform::modifierFlagForKeyCode(*code))
        return std::nullopt;
    return KeyPress{*code, modifierFlagsOfXState(event.nativeModifiers()) & kDeviceIndependentFlagsMask};
}

std::unique_ptr<KeyMonitor> installLocalKeyMonitor(KeyDownHandler handler)
{
    return std::make_unique<Filter>(std::move(handler));
}

} // namespace tarnwick::hotkeys_page
