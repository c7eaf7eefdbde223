#include "app/ui/ElidedText.h"

#include "app/ui/AccessibleComboBox.h"
#include "app/ui/PlainText.h"

#include <QAbstractItemView>
#include <QResizeEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QWheelEvent>

#include <algorithm>

namespace tarnwick::actionviews {

ProfileMenu::ProfileMenu(QWidget* parent) : QComboBox(parent)
{
    ui::nameDropDownsByLabel();
    // The width comes from the sheet's layout, never from the longest name.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(12);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    view()->setTextElideMode(Qt::ElideMiddle);
    // Not Qt::WheelFocus: a wheel turned over the menu must not give it the focus.
    setFocusPolicy(Qt::StrongFocus);
}

QString ProfileMenu::displayedText() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    int width = field.width();
    if (!option.currentIcon.isNull())
        width -= option.iconSize.width() + 4;
    return fontMetrics().elidedText(option.currentText, Qt::ElideMiddle, std::max(0, width - 2));
}

void ProfileMenu::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = displayedText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void ProfileMenu::wheelEvent(QWheelEvent* event)
{
    if (!hasFocus()) {
        // Left to the parent: the sheet scrolls instead.
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

ElidedNameLabel::ElidedNameLabel(QString prefix, QString name, QWidget* parent)
    : QLabel(parent), prefix_(std::move(prefix)), name_(ui::withBidiControlsVisible(name))
{
    // The name is escaped into the markup that makes it bold, its reordering marks written out.
    setTextFormat(Qt::RichText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(prefix_ + name_);
    ui::setPlainToolTip(this, name_);
    shownName_ = name_;
    setText(prefix_.toHtmlEscaped() + "<b>" + name_.toHtmlEscaped() + "</b>");
}

QFont ElidedNameLabel::boldFont() const
{
    QFont bold = font();
    bold.setBold(true);
    return bold;
}

QSize ElidedNameLabel::sizeHint() const
{
    const int width = fontMetrics().horizontalAdvance(prefix_) + QFontMetrics(boldFont()).horizontalAdvance(name_);
    return {width + 2 * margin() + 2, QLabel::sizeHint().height()};
}

QSize ElidedNameLabel::minimumSizeHint() const
{
    const int width = fontMetrics().horizontalAdvance(prefix_) + QFontMetrics(boldFont()).horizontalAdvance(QChar(0x2026));
    return {width + 2 * margin() + 2, QLabel::minimumSizeHint().height()};
}

void ElidedNameLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedNameLabel::elide()
{
    const int room = contentsRect().width() - 2 * margin() - fontMetrics().horizontalAdvance(prefix_) - 2;
    const QFontMetrics bold(boldFont());
    // Measured as sizeHint() measures, so a label given its hint shows the whole name (elidedText
    // counts fractions of a pixel and would cut a name that fits).
    const QString shown = bold.horizontalAdvance(name_) <= room ? name_ : bold.elidedText(name_, Qt::ElideMiddle, std::max(0, room));
    if (shown == shownName_)
        return;
    shownName_ = shown;
    setText(prefix_.toHtmlEscaped() + "<b>" + shown.toHtmlEscaped() + "</b>");
}

} // namespace tarnwick::actionviews
