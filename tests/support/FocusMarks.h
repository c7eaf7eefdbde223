#pragma once
// How well a control shows keyboard focus, read from its window's real rendering: the control is
// drawn without focus and then focused from the keyboard, and the pixels that changed are compared
// with what they were (WCAG's measure for focus marks: 3:1 between the focused and the unfocused
// state, over an area at least that of a one-pixel ring around the control).
#include "tests/support/TextContrast.h"

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace tarnwick::testing {

// WCAG's floor for marks that are not text.
inline constexpr double kFocusMarkContrast = 3.0;

// The contrast that the focus mark of `control` reaches over a one-pixel ring's worth of pixels
// around what it marks: 1 when focus changes less than that (no mark). `area` is where the mark may
// be drawn, in the control's coordinates (by default the control with 3 pixels around it);
// `marked` the size of what focus marks (by default the control at its natural size; a list marks
// its current row).
inline double focusMarkContrast(QWidget* control, QRect area = {}, QSize marked = {})
{
    // What the control draws, not the room a layout gave it (a check box across a dialog).
    if (!marked.isValid())
        marked = control->sizeHint().isValid() ? control->sizeHint().boundedTo(control->size()) : control->size();
    QWidget* window = control->window();
    if (area.isNull())
        area = control->rect().adjusted(-3, -3, 3, 3);
    const QRect inWindow = area.translated(control->mapTo(window, QPoint(0, 0))) & window->rect();
    auto shot = [&] {
        QApplication::processEvents();
        return window->grab(inWindow).toImage().convertToFormat(QImage::Format_RGB32);
    };
    control->clearFocus();
    window->setFocus(Qt::OtherFocusReason);
    const QImage before = shot();
    // As after a press of Tab: the window shows focus marks from now on.
    window->setAttribute(Qt::WA_KeyboardFocusChange);
    control->setFocus(Qt::TabFocusReason);
    const QImage after = shot();
    control->clearFocus();
    if (before.size() != after.size())
        return 1;
    std::vector<double> changed;
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            if (before.pixel(x, y) != after.pixel(x, y))
                changed.push_back(contrastRatio(before.pixel(x, y), after.pixel(x, y)));
    // The mark's body, not a few stray pixels: the ratio a ring's worth of changed pixels reach.
    const qreal scale = after.devicePixelRatio();
    const auto ring = static_cast<std::size_t>(2 * (marked.width() + marked.height()) * scale);
    if (changed.size() < ring)
        return 1;
    std::nth_element(changed.begin(), changed.begin() + static_cast<std::ptrdiff_t>(ring - 1), changed.end(),
                     std::greater<>());
    return changed[ring - 1];
}

// Each control of `window` that takes focus from the keyboard and is shown whole, with a name for
// messages (its accessible name, text or object name).
inline std::vector<std::pair<QWidget*, std::string>> keyboardControls(QWidget* window,
                                                                      const std::function<bool(QWidget*)>& wanted)
{
    std::vector<std::pair<QWidget*, std::string>> found;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible() || !w->isEnabled() || w->window() != window || !(w->focusPolicy() & Qt::TabFocus) ||
            w->visibleRegion().boundingRect().size() != w->size() || !wanted(w))
            continue;
        QString name = w->accessibleName();
        if (name.isEmpty())
            name = w->property("text").toString();
        if (name.isEmpty())
            name = w->objectName();
        if (name.isEmpty())
            name = w->metaObject()->className();
        found.emplace_back(w, name.toStdString());
    }
    return found;
}

} // namespace tarnwick::testing
