#include "app/hotkeys/LocalFlagsChangedSource.h"

#include "platform/hotkeys/KeyCodes.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QObject>

namespace tarnwick {

using namespace platform;

namespace {

// X core state bits, with the usual modifier map (Alt on Mod1, Super on Mod4).
constexpr quint32 kXShift = 1u << 0, kXLock = 1u << 1, kXControl = 1u << 2, kXMod1 = 1u << 3, kXMod4 = 1u << 6;

// The key code of a key event: by the key's position where the platform gives it, else by the
// key Qt names (left side).
std::optional<std::uint32_t> modifierKeyCode(const QKeyEvent& event)
{
    if (auto code = keyCodeForXKeycode(event.nativeScanCode()); code && modifierFlagForKeyCode(*code))
        return code;
    switch (event.key()) {
    case Qt::Key_Shift:
        return 56u;
    case Qt::Key_Control:
        return 59u;
    case Qt::Key_Alt:
        return 58u;
    case Qt::Key_AltGr:
        return 61u;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
        return 55u;
    case Qt::Key_Super_R:
        return 54u;
    case Qt::Key_CapsLock:
        return 57u;
    default:
        return std::nullopt;
    }
}

} // namespace

class LocalFlagsChangedSource::Filter final : public QObject {
public:
    explicit Filter(LocalFlagsChangedSource& source) : source_(source) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A key event reaches the window first and is then sent on to widgets: taken once, at
        // the window.
        if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && watched->isWindowType())
            source_.handle(*static_cast<QKeyEvent*>(event));
        return false;
    }

private:
    LocalFlagsChangedSource& source_;
};

std::shared_ptr<LocalFlagsChangedSource> LocalFlagsChangedSource::install(QCoreApplication* application)
{
    if (!application)
        application = QCoreApplication::instance();
    auto source = std::shared_ptr<LocalFlagsChangedSource>(new LocalFlagsChangedSource());
    source->filter_ = std::make_unique<Filter>(*source);
    if (application)
        application->installEventFilter(source->filter_.get());
    return source;
}

LocalFlagsChangedSource::~LocalFlagsChangedSource() = default; // the filter removes itself

std::optional<FlagsChangedEvent> LocalFlagsChangedSource::reduce(const QKeyEvent& event)
{
    if (event.isAutoRepeat())
        return std::nullopt;
    auto keyCode = modifierKeyCode(event);
    if (!keyCode)
        return std::nullopt;
    const bool press = event.type() == QEvent::KeyPress;
    const quint32 state = event.nativeModifiers();
    std::uint64_t flags = 0;
    if (state & kXShift)
        flags |= modifier_flags::kShift;
    if (state & kXControl)
        flags |= modifier_flags::kControl;
    if (state & kXMod1)
        flags |= modifier_flags::kOption;
    if (state & kXMod4)
        flags |= modifier_flags::kCommand;
    if (state & kXLock)
        flags |= modifier_flags::kCapsLock;
    const std::uint64_t flag = *modifierFlagForKeyCode(*keyCode);
    if (*keyCode == 57) {
        // XKB locks Caps Lock on the press that finds it off and unlocks it on the release
        // after the press that found it on.
        if (press) {
            capsLockTurnedOn_ = (state & kXLock) == 0;
            flags |= flag;
        } else if (!capsLockTurnedOn_) {
            flags &= ~flag;
        }
    } else if (press) {
        flags |= flag;
    } else {
        flags &= ~flag;
    }
    return FlagsChangedEvent{*keyCode, flags};
}

void LocalFlagsChangedSource::handle(const QKeyEvent& event)
{
    if (auto reduced = reduce(event))
        deliver(*reduced);
}

} // namespace tarnwick
