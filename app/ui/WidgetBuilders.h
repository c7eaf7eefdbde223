#pragma once
// Builders for the plain parts sheets and wizards are made of: a padded column, a frameless
// scroll view, a clear content widget, a soft shadow, a horizontal rule, a tinted note and a
// picture with rounded corners.
#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include <string>

class QFrame;
class QScrollArea;
class QVBoxLayout;

namespace tarnwick::ui {

// The layout of `owner`: a column `spacing` apart with `padding` on every side.
QVBoxLayout* paddedColumn(QWidget* owner, int spacing, int padding);
// A frameless vertical scroll view that always shows its indicator and lets its parent's
// background show through, named `name` for assistive technology.
QScrollArea* verticalScroll(const QString& name, QWidget* parent);
// An empty widget named `objectName` that draws no background of its own (a scroll view's content).
QWidget* clearContent(const QString& objectName);
// A black shadow at a third of full strength, `radius` points around the widget on every side.
void addShadow(QWidget* widget, double radius);
// A horizontal rule between sections.
QFrame* divider(QWidget* parent = nullptr, bool sunken = false);
// A symbol and a caption in `textColor` on a rounded background of `tint` at 10 %; the message
// is its accessible name.
QWidget* tintedNote(const std::string& symbolName, const QColor& tint, const QString& message,
                    const QColor& textColor);

// Gives `window` the fixed `size`, as tall as its screen's free area allows at most (an 800 × 600
// screen, less its menu bar and the window's frame): its content has to scroll to fit, its
// buttons stay on screen. Kept when the window is shown again or moves to another screen.
void fixSizeWithinScreen(QWidget* window, QSize size);

// A picture scaled to fit a `side`-point square, centred and clipped to corners of `radius`.
class RoundedPicture final : public QWidget {
public:
    RoundedPicture(QImage image, int side, double radius, const QString& accessibleName, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    int side_;
    double radius_;
};

} // namespace tarnwick::ui
