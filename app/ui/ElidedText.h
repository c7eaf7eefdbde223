#pragma once
// A profile's name can be of any length while the sheet keeps its 480 points: these controls
// show a long name elided in the middle, so its start and end stay readable, and keep the whole
// name in their tooltip.
#include <QComboBox>
#include <QLabel>

namespace tarnwick::actionviews {

// The "Profile" menu. The current entry is drawn elided to the menu's width (the entries keep
// their whole names); the menu never asks for more width than a short name needs. It changes its
// entry on the mouse wheel only while it has the focus, so scrolling the sheet over it changes
// nothing.
class ProfileMenu : public QComboBox {
public:
    explicit ProfileMenu(QWidget* parent = nullptr);

    // The current entry's text as drawn at the menu's present width.
    QString displayedText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
};

// `prefix` followed by `name` in bold, the name elided in the middle to the label's width; the
// accessible name and the tooltip hold the whole text. It never asks for more width than the
// prefix and an ellipsis.
class ElidedNameLabel : public QLabel {
public:
    ElidedNameLabel(QString prefix, QString name, QWidget* parent = nullptr);

    // The name as shown now.
    QString displayedName() const { return shownName_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QFont boldFont() const;
    void elide();

    QString prefix_;
    QString name_;
    QString shownName_;
};

} // namespace tarnwick::actionviews
