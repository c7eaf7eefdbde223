#include "app/mainwindow/ToastView.h"

#include "app/mainwindow/MainWindowStyle.h"
#include "app/ui/PlainText.h"
#include "app/ui/ReadableColors.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tarnwick {

ToastView::ToastView(QWidget* parent) : QWidget(parent), symbol_(new QLabel), text_(new QLabel)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(symbol_);
    layout->addWidget(text_);
    // The message names a preset: plain text, wrapped within the window (see placeInParent).
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(10);
    shadow->setOffset(0, 0);
    shadow->setColor(themeColor(currentThemeColors().shadowColor));
    setGraphicsEffect(shadow);
    setAttribute(Qt::WA_TranslucentBackground);
    setToolTip("Click to dismiss");
    hide();
}

void ToastView::setMessage(const QString& message, bool isSuccess)
{
    isSuccess_ = isSuccess;
    const auto colors = currentThemeColors();
    symbol_->setText(isSuccess ? "✓" : "!");
    // The success or failure colour, deepened where it would not read on the toast.
    QColor fill = themeColor(colors.backgroundColor);
    fill.setAlpha(255);
    fill = ui::over(themeColor(colors.surfaceColor), fill);
    symbol_->setStyleSheet(
        QString("color: %1; font-weight: bold;")
            .arg(cssColor(ui::readableTint(themeColor(isSuccess ? colors.successColor : colors.destructiveColor), fill,
                                           ui::kDrawnTextContrast))));
    ui::setPlainText(text_, message);
    text_->setStyleSheet(QString("color: %1;").arg(cssColor(themeColor(colors.textColor))));
    setAccessibleName(message);
    setAccessibleDescription(isSuccess ? "Success" : "Failure");
    adjustSize();
    placeInParent();
}

QString ToastView::message() const
{
    return text_->text();
}

void ToastView::placeInParent()
{
    if (auto* parent = parentWidget()) {
        const QRect area = area_ ? area_() : QRect();
        if (area.isEmpty()) {
            setMaximumWidth(std::max(120, parent->width() - 40));
            adjustSize();
            move(parent->width() - width() - 20, 20);
        } else {
            setMaximumWidth(std::max(120, area.width() - 40));
            adjustSize();
            move(area.right() + 1 - width() - 20, std::max(area.top(), area.bottom() + 1 - height() - 20));
        }
        raise();
    }
}

void ToastView::mousePressEvent(QMouseEvent*)
{
    Q_EMIT dismissRequested();
}

void ToastView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 10, 10);
    // The theme's surface may be translucent: over the window's own background it hides what
    // lies beneath the toast.
    const auto colors = currentThemeColors();
    QColor base = themeColor(colors.backgroundColor);
    base.setAlpha(255);
    painter.fillPath(path, base);
    painter.fillPath(path, themeColor(colors.surfaceColor));
    // Its edge tells it from what it lies over (the editor's header, the list), which is often as
    // light or as dark as the toast itself.
    const QColor fill = ui::over(themeColor(colors.surfaceColor), base);
    painter.setPen(QPen(ui::readableTint(themeColor(colors.borderColor), {base, fill}, ui::kDrawnMarkContrast), 1.5));
    painter.drawPath(QPainterPath(path));
    painter.setPen(Qt::NoPen);
}

} // namespace tarnwick
