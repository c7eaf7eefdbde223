/*
 * Draws the round swatches and builds the colour well and the segmented row. A swatch is made
 * through one of three factories, which fill in just the data its kind needs, and it paints itself
 * from that and the palette. The well and the segments take a callback that is called without a
 * check, so it has to be callable. What they display is set separately through setColor and
 * setSelected, which do not call back, so a caller can update the display from inside its callback
 * without a loop.
 */
#include "app/ui/PickerControls.h"

#include "app/ui/ReadableColors.h"

#include "app/ui/SheetStyle.h"

#include <QApplication>
#include <QButtonGroup>
#include <QColorDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QToolButton>

namespace tarnwick::ui {

using actionviews::css;
using actionviews::withAlpha;

ColorSwatch::ColorSwatch(Kind kind, const QString& name, QWidget* parent) : QAbstractButton(parent), kind_(kind)
{
    setFixedSize(24, 24);
    setAccessibleName(name);
    setToolTip(name);
    // Tab reaches the swatch but a click does not move focus to it, so the focus ring in
    // paintEvent stays a keyboard cue.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

ColorSwatch* ColorSwatch::solid(const QColor& color, const QString& name, QWidget* parent)
{
    auto* swatch = new ColorSwatch(Kind::solid, name, parent);
    swatch->color_ = color;
    return swatch;
}

ColorSwatch* ColorSwatch::gradient(const QGradientStops& stops, const QString& name, QWidget* parent)
{
    auto* swatch = new ColorSwatch(Kind::gradient, name, parent);
    swatch->stops_ = stops;
    return swatch;
}

ColorSwatch* ColorSwatch::checkerboard(const QString& name, QWidget* parent)
{
    return new ColorSwatch(Kind::checkerboard, name, parent);
}

// Affects this swatch alone: moving the ring from one swatch to another takes a call on each.
void ColorSwatch::setRinged(bool ringed)
{
    ringed_ = ringed;
    update();
}

void ColorSwatch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The face leaves a band around it for the focus ring, drawn over the ground.
    const QRectF face(3, 3, 18, 18);
    // The widget's window colour may be translucent, so it is laid over the application's to get
    // the opaque ground that the ring colours are measured against.
    const QColor ground = ui::over(palette().color(QPalette::Window), QApplication::palette().color(QPalette::Window));
    QPainterPath circle;
    circle.addEllipse(face);
    switch (kind_) {
    case Kind::solid: p.fillPath(circle, color_); break;
    case Kind::gradient: {
        // The ends of the gradient are corners of the square, outside the circle: the diagonal is
        // about 25.5 long and the circle covers 18 of it, so roughly the first and last 15 % of
        // the stops stay out of view.
        QLinearGradient gradient(face.topLeft(), face.bottomRight());
        gradient.setStops(stops_);
        p.fillPath(circle, gradient);
        break;
    }
    case Kind::checkerboard: {
        // The clip must be undone before the rings are drawn, or their outer halves would be cut
        // away at the circle's edge.
        p.save();
        p.setClipPath(circle);
        // Four squares of 4.5 across the 18-wide face.
        const double square = face.width() / 4;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                p.fillRect(QRectF(face.x() + c * square, face.y() + r * square, square, square),
                           (r + c) % 2 == 0 ? QColor(Qt::white) : QColor::fromRgbF(0.78f, 0.78f, 0.78f));
        p.restore();
        break;
    }
    }
    if (ringed_)
        p.setPen(QPen(ui::readableTint(palette().color(QPalette::Highlight), ground, ui::kDrawnMarkContrast), 2));
    else
        p.setPen(QPen(withAlpha(palette().color(QPalette::PlaceholderText), 0.3), 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(face);
    // The pen covers radii 10 to 12 and the 2-wide ring above covers 8 to 10, so a swatch both
    // ringed and focused shows the two side by side, just inside its 24 × 24 bounds.
    if (hasFocus()) {
        p.setPen(QPen(ui::focusMarkColor(ground), 2));
        p.drawEllipse(QRectF(1, 1, 22, 22));
    }
}

ColorWell::ColorWell(const QString& name, int width, std::function<void(const QColor&)> chosen, QWidget* parent)
    : QPushButton(parent), chosen_(std::move(chosen))
{
    setFixedSize(width, 22);
    setAccessibleName(name);
    setToolTip(name);
    // Keeps Return in a surrounding dialog from opening the colour panel.
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] {
        auto* dialog = new QColorDialog(color_, this);
        // open() returns at once, so the panel lives on the heap and deletes itself when closed;
        // as a child of the well it also goes if the well goes first.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setOption(QColorDialog::ShowAlphaChannel, false);
        dialog->setWindowTitle(accessibleName());
        // Emitted once the panel is accepted, so cancelling or trying colours out reports nothing.
        connect(dialog, &QColorDialog::colorSelected, this, [this](const QColor& c) { chosen_(c); });
        dialog->open();
    });
}

void ColorWell::setColor(const QColor& color)
{
    color_ = color;
    // The border colour is worked out from the palette at the time of this call and written into
    // the sheet as text.
    setStyleSheet(QString("QPushButton { background: %1; border: 1px solid %2; border-radius: 4px; }")
                      .arg(css(color), css(withAlpha(palette().color(QPalette::PlaceholderText), 0.5))));
}

SegmentedPicker::SegmentedPicker(const QStringList& labels, const QString& choice, int maxWidth,
                                 std::function<void(int)> picked, QWidget* parent)
    : QWidget(parent), choice_(choice), picked_(std::move(picked))
{
    setAccessibleName(choice);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    for (int i = 0; i < labels.size(); ++i) {
        auto* b = new QToolButton(this);
        b->setText(labels[i]);
        b->setAccessibleName(labels[i] + ' ' + choice_.toLower());
        b->setCheckable(true);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The id is the label's index, which is what idClicked reports and what setSelected and
        // setLabels look up.
        group_->addButton(b, i);
        row->addWidget(b);
    }
    setMaximumWidth(maxWidth);
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) { picked_(id); });
}

void SegmentedPicker::setSelected(int index)
{
    // An index without a segment gives null and leaves the selection as it was.
    if (auto* b = group_->button(index)) {
        QSignalBlocker block(group_);
        b->setChecked(true);
    }
}

void SegmentedPicker::setLabels(const QStringList& labels)
{
    for (int i = 0; i < labels.size(); ++i)
        if (auto* b = group_->button(i)) {
            b->setText(labels[i]);
            b->setAccessibleName(labels[i] + ' ' + choice_.toLower());
        }
}

} // namespace tarnwick::ui
