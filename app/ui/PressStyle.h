#pragma once
// The press style of the application's buttons: held down, a button shrinks to 95 % about its
// centre and fades to 80 % opacity; each change eases out over 0.1 s.
#include <QGraphicsEffect>
#include <QVariantAnimation>

#include <functional>

class QAbstractButton;

namespace tarnwick {

struct PressStyle {
    static constexpr double kScale = 0.95;
    static constexpr double kOpacity = 0.8;
    static constexpr int kDurationMs = 100;
    // Scale and opacity at `amount` (0 at rest, 1 held down).
    static double scaleAt(double amount) { return 1.0 - (1.0 - kScale) * amount; }
    static double opacityAt(double amount) { return 1.0 - (1.0 - kOpacity) * amount; }
};

// Moves a press amount between 0 and 1, eased out, and tells `changed` at every step.
class PressAnimation final : public QObject {
public:
    explicit PressAnimation(QObject* parent = nullptr);
    void setPressed(bool pressed);
    double amount() const { return amount_; }
    std::function<void()> changed;

private:
    QVariantAnimation animation_;
    double amount_ = 0;
};

// Draws its widget scaled and faded by the press amount.
class PressEffect final : public QGraphicsEffect {
public:
    explicit PressEffect(QObject* parent = nullptr);
    void setAmount(double amount);
    double amount() const { return amount_; }

protected:
    void draw(QPainter* painter) override;

private:
    double amount_ = 0;
};

// Gives `button` the press style (as its graphics effect) for its lifetime.
void installPressStyle(QAbstractButton* button);
// The press effect `button` carries, if any.
PressEffect* pressEffectOf(const QAbstractButton* button);

} // namespace tarnwick
