#pragma once
// Small choosers for sheets and wizards: round colour swatches, a colour well that opens the
// colour panel, and a segmented picker. Each is named (accessible name, and tooltip where it
// shows no text) by what it picks, and reports a pick through the callback it was made with.
#include <QAbstractButton>
#include <QColor>
#include <QGradient>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include <functional>

class QButtonGroup;

namespace tarnwick::ui {

// A 24-point circular swatch: one colour, a diagonal gradient, or the checkerboard that stands
// for transparency. A ring marks the one in use.
class ColorSwatch final : public QAbstractButton {
public:
    static ColorSwatch* solid(const QColor& color, const QString& name, QWidget* parent = nullptr);
    // The stops run from the top-left to the bottom-right corner.
    static ColorSwatch* gradient(const QGradientStops& stops, const QString& name, QWidget* parent = nullptr);
    static ColorSwatch* checkerboard(const QString& name, QWidget* parent = nullptr);

    void setRinged(bool ringed);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    enum class Kind { solid, gradient, checkerboard };
    ColorSwatch(Kind kind, const QString& name, QWidget* parent);

    Kind kind_;
    QColor color_;
    QGradientStops stops_;
    bool ringed_ = false;
};

// A button `width` × 22 filled with its colour; a click opens the colour panel (no opacity),
// titled by the well's name, and `chosen` gets the colour picked there. The well shows what
// setColor gives it, never the pick by itself.
class ColorWell final : public QPushButton {
public:
    ColorWell(const QString& name, int width, std::function<void(const QColor&)> chosen, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    const QColor& color() const { return color_; }

private:
    QColor color_;
    std::function<void(const QColor&)> chosen_;
};

// Exclusive segments side by side, one checkable button per label, at most `maxWidth` wide. Each
// segment is named by its label and what the picker chooses ("Thin text border"), as pickers of
// one window share labels. A click reports the segment's index; setSelected reports nothing.
class SegmentedPicker final : public QWidget {
public:
    SegmentedPicker(const QStringList& labels, const QString& choice, int maxWidth, std::function<void(int)> picked,
                    QWidget* parent = nullptr);
    void setSelected(int index);
    // Renames the segments in order (a label for each).
    void setLabels(const QStringList& labels);

private:
    QButtonGroup* group_;
    QString choice_;
    std::function<void(int)> picked_;
};

} // namespace tarnwick::ui
