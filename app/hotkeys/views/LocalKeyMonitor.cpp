#include "app/hotkeys/views/LocalKeyMonitor.h"

#include "platform/hotkeys/KeyCodes.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QObject>

namespace tarnwick::hotkeys_page {

namespace {

class Filter final : public QObject, public KeyMonitor {
public:
    explicit Filter(KeyDownHandler handler)
        : handler_(std::move(handler))
        , masks_(platform::queryX11ModifierMasks().value_or(platform::commonX11ModifierMasks()))
    {
        if (auto* app = QCoreApplication::instance())
            app->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::ShortcutOverride: {
            // Claimed for the key press, so that no window shortcut takes a key being recorded.
            if (keyPressOf(*static_cast<QKeyEvent*>(event), masks_)) {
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
            auto press = keyPressOf(*key, masks_);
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
    platform::X11ModifierMasks masks_;
};

} // namespace

std::optional<KeyPress> keyPressOf(const QKeyEvent& event, const platform::X11ModifierMasks& masks)
{
    auto code = platform::keyCodeForXKeycode(event.nativeScanCode());
    // Modifier keys make flags-changed events, never key-downs.
    if (!code || platform::modifierFlagForKeyCode(*code))
        return std::nullopt;
    return KeyPress{*code, platform::modifierFlagsOfX11State(event.nativeModifiers(), masks) & kDeviceIndependentFlagsMask};
}

std::unique_ptr<KeyMonitor> installLocalKeyMonitor(KeyDownHandler handler)
{
    return std::make_unique<Filter>(std::move(handler));
}

} // namespace tarnwick::hotkeys_page
