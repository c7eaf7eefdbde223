#include "app/hotkeys/LocalFlagsChangedSource.h"

#include "platform/hotkeys/KeyCodes.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QObject>

#include <algorithm>
#include <utility>

namespace tarnwick {

using namespace platform;

namespace {

// X core Lock bit (Caps Lock).
constexpr quint32 kXLock = 1u << 1;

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
    source->masks_ = queryX11ModifierMasks().value_or(commonX11ModifierMasks());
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
    const bool press = event.type() == QEvent::KeyPress;
    auto keyCode = modifierKeyCode(event);
    if (!keyCode) {
        if (press && !held_.empty())
            otherKeyWhileHeld_ = true;
        return std::nullopt;
    }
    if (press)
        held_.insert(*keyCode);
    else
        held_.erase(*keyCode);
    const quint32 state = event.nativeModifiers();
    std::uint64_t flags = modifierFlagsOfX11State(state, masks_);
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
    } else if (std::none_of(held_.begin(), held_.end(),
                            [&](std::uint32_t code) { return modifierFlagForKeyCode(code) == flag; })) {
        // Left and right keys share their flag: it stays while the other one is held.
        flags &= ~flag;
    }
    return FlagsChangedEvent{*keyCode, flags, std::exchange(otherKeyWhileHeld_, false)};
}

void LocalFlagsChangedSource::handle(const QKeyEvent& event)
{
    if (auto reduced = reduce(event))
        deliver(*reduced);
}

} // namespace tarnwick
