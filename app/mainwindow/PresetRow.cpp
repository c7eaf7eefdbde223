#include "app/mainwindow/PresetRow.h"

#include "app/mainwindow/MainWindowStyle.h"

#include <QApplication>
#include <QDrag>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tarnwick {

PresetRow::PresetRow(QString objectURI, QWidget* parent)
    : QWidget(parent), objectURI_(std::move(objectURI)), name_(new QLabel), shortcut_(new QLabel),
      lastApplied_(new QLabel("✓ Last applied")), apply_(new QPushButton("Apply")), duplicate_(new QToolButton),
      delete_(new QToolButton)
{
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(10, 6, 10, 6);
    outer->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    QFont nameFont = name_->font();
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.25);
    nameFont.setWeight(QFont::Medium);
    name_->setFont(nameFont);
    name_->setTextFormat(Qt::PlainText);
    name_->setMinimumWidth(40);
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(name_);
    auto* marks = new QHBoxLayout;
    marks->setSpacing(12);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    shortcut_->setFont(mono);
    QFont caption = lastApplied_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    lastApplied_->setFont(caption);
    lastApplied_->setAccessibleName("Last applied");
    marks->addWidget(shortcut_);
    marks->addWidget(lastApplied_);
    marks->addStretch();
    texts->addLayout(marks);
    outer->addLayout(texts, 1);

    apply_->setAccessibleName("Apply");
    apply_->setCursor(Qt::PointingHandCursor);
    duplicate_->setText("❐");
    duplicate_->setToolTip("Duplicate preset");
    duplicate_->setAccessibleName("Duplicate preset");
    duplicate_->setAutoRaise(true);
    delete_->setText("✖");
    delete_->setToolTip("Delete preset");
    delete_->setAccessibleName("Delete preset");
    delete_->setAutoRaise(true);
    outer->addWidget(apply_);
    outer->addWidget(duplicate_);
    outer->addWidget(delete_);
    connect(apply_, &QPushButton::clicked, this, &PresetRow::applyClicked);
    connect(duplicate_, &QToolButton::clicked, this, &PresetRow::duplicateClicked);
    connect(delete_, &QToolButton::clicked, this, &PresetRow::deleteClicked);

    const auto colors = themeColorsFor(parent);
    shortcut_->setStyleSheet(QString("color: %1;").arg(cssColor(themeColor(colors.secondaryTextColor))));
    const bool dark = colorSchemeOf(parent) == ColorScheme::dark;
    lastApplied_->setStyleSheet(
        QString("color: %1;").arg(cssColor(dark ? themeColor(colors.successColor) : QColor(0, 122, 255))));
    delete_->setStyleSheet(QString("color: %1;").arg(cssColor(themeColor(colors.destructiveColor))));
    apply_->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: 0.5px solid %3; border-radius: 12px;"
                                  " padding: 6px 16px; font-weight: 600; }")
                              .arg(cssColor(themeColor(dark ? colors.textColor : colors.secondaryTextColor)),
                                   cssColor(themeColor(colors.surfaceColor, dark ? 1.0 : 0.65)),
                                   cssColor(dark ? themeColor(colors.borderColor)
                                                 : themeColor(colors.secondaryTextColor, 0.35))));
}

void PresetRow::setValues(const Values& values)
{
    const QString name = QString::fromStdString(values.name);
    const QString elided = name_->fontMetrics().elidedText(name, Qt::ElideRight, std::max(40, name_->width()));
    name_->setText(name_->width() > 0 ? elided : name);
    name_->setToolTip(name);
    name_->setAccessibleName(name);
    setAccessibleName(name);
    shortcut_->setVisible(values.shortcutText.has_value());
    shortcut_->setText(QString::fromStdString(values.shortcutText.value_or("")));
    shortcut_->setAccessibleName(shortcut_->text());
    lastApplied_->setVisible(values.isLastApplied);
    apply_->setEnabled(!values.isInCooldown);
    if (isSelected_ != values.isSelected) {
        isSelected_ = values.isSelected;
        update();
    }
}

void PresetRow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        pressedAt_ = event->position().toPoint();
        Q_EMIT selected();
    }
    QWidget::mousePressEvent(event);
}

void PresetRow::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressedAt_ || !(event->buttons() & Qt::LeftButton)
        || (event->position().toPoint() - *pressedAt_).manhattanLength() < QApplication::startDragDistance())
        return;
    pressedAt_.reset();
    Q_EMIT dragStarted();
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    mime->setText(objectURI_);
    drag->setMimeData(mime);
    drag->setPixmap(grab());
    drag->exec(Qt::MoveAction);
}

void PresetRow::paintEvent(QPaintEvent*)
{
    if (!isSelected_)
        return;
    const auto colors = themeColorsFor(parentWidget());
    const bool dark = colorSchemeOf(parentWidget()) == ColorScheme::dark;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(path, themeColor(colors.accentColor, dark ? 0.22 : 0.10));
    if (!dark) {
        painter.setPen(QPen(themeColor(colors.accentColor, 0.24), 1));
        painter.drawPath(path);
    }
}

} // namespace tarnwick
