/*
 * Turns a button's pressed and released signals into a shrinking, fading drawing of it. The
 * signals set a target on PressAnimation, which steps its amount there and calls `changed`; that
 * hands the amount to PressEffect, which repaints. installPressStyle wires the chain.
 */
#include "app/ui/PressStyle.h"

#include <QAbstractButton>
#include <QPainter>

namespace tarnwick {

PressAnimation::PressAnimation(QObject* parent) : QObject(parent)
{
    animation_.setDuration(PressStyle::kDurationMs);
    animation_.setEasingCurve(QEasingCurve::OutQuad);
    QObject::connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Stored before the callback runs, since the callback reads it through amount().
        amount_ = value.toDouble();
        if (changed)
            changed();
    });
}

void PressAnimation::setPressed(bool pressed)
{
    const double target = pressed ? 1.0 : 0.0;
    // Stopped before the comparison: a release that comes before the first step finds the amount
    // still 0, and the press under way must not carry on.
    animation_.stop();
    if (amount_ == target)
        return;
    // From wherever the last change got to, so a quick tap never jumps.
    animation_.setStartValue(amount_);
    animation_.setEndValue(target);
    animation_.start();
}

PressEffect::PressEffect(QObject* parent) : QGraphicsEffect(parent) {}

void PressEffect::setAmount(double amount)
{
    if (amount_ == amount)
        return;
    amount_ = amount;
    update();
}

void PressEffect::draw(QPainter* painter)
{
    // At rest the button is drawn directly, with no detour through a scaled pixmap.
    if (amount_ <= 0) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
    // The pixmap is sized in device pixels: 200 × 80 at ratio 2 covers 100 × 40 here.
    const QRectF area(offset, QSizeF(pixmap.size()) / pixmap.devicePixelRatio());
    const double scale = PressStyle::scaleAt(amount_);
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setOpacity(painter->opacity() * PressStyle::opacityAt(amount_));
    // Read from the last call up: the centre moves to the origin, is scaled there, and moves back,
    // so the button shrinks in place.
    painter->translate(area.center());
    painter->scale(scale, scale);
    painter->translate(-area.center());
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}

void installPressStyle(QAbstractButton* button)
{
    auto* effect = new PressEffect(button);
    button->setGraphicsEffect(effect);
    // The button owns the effect and the effect owns the animation, which is also the connections'
    // context, so replacing the effect ends them too.
    auto* animation = new PressAnimation(effect);
    animation->changed = [effect, animation] { effect->setAmount(animation->amount()); };
    QObject::connect(button, &QAbstractButton::pressed, animation, [animation] { animation->setPressed(true); });
    QObject::connect(button, &QAbstractButton::released, animation, [animation] { animation->setPressed(false); });
}

PressEffect* pressEffectOf(const QAbstractButton* button)
{
    // Null both for no effect and for one of another type.
    return dynamic_cast<PressEffect*>(button->graphicsEffect());
}

} // namespace tarnwick
