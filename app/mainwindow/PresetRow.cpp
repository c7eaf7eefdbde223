#include "app/mainwindow/PresetRow.h"

#include "app/mainwindow/MainWindowStyle.h"
#include "app/ui/NameField.h"
#include "app/ui/PlainText.h"
#include "app/ui/PressStyle.h"
#include "app/ui/ReadableColors.h"
#include "platform/foundation/NoDestructor.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>

namespace tarnwick {

namespace {

constexpr int kVerticalPadding = 10; // 6 of the row, 4 of its content
constexpr int kLineSpacing = 4;
constexpr int kApplyHorizontalPadding = 16;
constexpr int kApplyVerticalPadding = 6;

const platform::NoDestructor<QString> kDuplicateGlyph(QStringLiteral("❐"));
const platform::NoDestructor<QString> kDeleteGlyph(QStringLiteral("✖"));

// What a row lies on: the list (the sidebar's tint in light, the window in dark), and a selected
// row's wash of the accent over it.
struct RowGrounds {
    QColor list, selected;
};

RowGrounds rowGrounds()
{
    const auto colors = currentThemeColors();
    const bool dark = currentColorScheme() == ColorScheme::dark;
    const QColor list = dark ? themeColor(colors.backgroundColor)
                             : ui::over(themeColor(colors.surfaceColor, 0.55), themeColor(colors.backgroundColor));
    return {list, ui::over(themeColor(colors.accentColor, dark ? 0.22 : 0.10), list)};
}

} // namespace

QRect PresetRowLayout::rectOf(PresetRowPart part) const
{
    switch (part) {
    case PresetRowPart::name: return name;
    case PresetRowPart::shortcut: return shortcut;
    case PresetRowPart::lastApplied: return lastApplied;
    case PresetRowPart::apply: return apply;
    case PresetRowPart::duplicate: return duplicate;
    case PresetRowPart::remove: return remove;
    case PresetRowPart::none: break;
    }
    return {};
}

PresetRowPart PresetRowLayout::buttonAt(const QPoint& point) const
{
    for (auto part : {PresetRowPart::apply, PresetRowPart::duplicate, PresetRowPart::remove})
        if (rectOf(part).contains(point))
            return part;
    return PresetRowPart::none;
}

PresetRowStyle::PresetRowStyle(const QWidget* view) : view_(view)
{
    const QFont base = view->font();
    nameFont_ = base;
    nameFont_.setPointSizeF(base.pointSizeF() * 1.25);
    nameFont_.setWeight(QFont::Medium);
    shortcutFont_ = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    captionFont_ = base;
    captionFont_.setPointSizeF(base.pointSizeF() * 0.85);
    applyFont_ = base;
    applyFont_.setPixelSize(13);
    applyFont_.setWeight(QFont::DemiBold);
    symbolFont_ = base;
    symbolFont_.setPixelSize(14);
}

int PresetRowStyle::rowHeight() const
{
    const int marks = std::max(QFontMetrics(shortcutFont_).height(), QFontMetrics(captionFont_).height());
    const int texts = QFontMetrics(nameFont_).height() + kLineSpacing + marks;
    const int apply = QFontMetrics(applyFont_).height() + 2 * kApplyVerticalPadding;
    return 2 * kVerticalPadding + std::max(texts, apply);
}

PresetRowLayout PresetRowStyle::layout(const QRect& cell, const PresetRowValues& values) const
{
    PresetRowLayout l;
    l.row = cell.adjusted(kListInset, 0, -kListInset, 0);
    const QRect content = l.row.adjusted(kRowPadding, kVerticalPadding, -kRowPadding, -kVerticalPadding);
    const int middle = content.center().y();

    // Buttons from the right: Delete, Duplicate, Apply; they never give up their room.
    QRect remove(0, 0, kIconButton, kIconButton);
    remove.moveRight(content.right());
    remove.moveTop(middle - kIconButton / 2);
    QRect duplicate = remove;
    duplicate.moveRight(remove.left() - kSpacing);
    const QFontMetrics applyMetrics(applyFont_);
    QRect apply(0, 0, applyMetrics.horizontalAdvance(QStringLiteral("Apply")) + 2 * kApplyHorizontalPadding,
                applyMetrics.height() + 2 * kApplyVerticalPadding);
    apply.moveRight(duplicate.left() - kSpacing);
    apply.moveTop(middle - apply.height() / 2);
    l.remove = remove;
    l.duplicate = duplicate;
    l.apply = apply;

    // The texts take what is left, measured from the row's real width at every layout.
    const int textRight = apply.left() - kSpacing;
    const int textWidth = std::max(0, textRight - content.left() + 1);
    const QFontMetrics nameMetrics(nameFont_);
    const QString name = ui::withMarksWrittenOut(QString::fromStdString(values.name)); // one line, as names are spelled
    l.shownName = nameMetrics.elidedText(name, Qt::ElideRight, textWidth);
    const int marksHeight = std::max(QFontMetrics(shortcutFont_).height(), QFontMetrics(captionFont_).height());
    const int textsHeight = nameMetrics.height() + kLineSpacing + marksHeight;
    const int top = middle - textsHeight / 2;
    l.name = QRect(content.left(), top, std::min(textWidth, nameMetrics.horizontalAdvance(l.shownName) + 1),
                   nameMetrics.height());
    int x = content.left();
    const int marksTop = top + nameMetrics.height() + kLineSpacing;
    if (values.shortcutText) {
        const QFontMetrics metrics(shortcutFont_);
        l.shownShortcut = metrics.elidedText(QString::fromStdString(*values.shortcutText), Qt::ElideRight, textWidth);
        l.shortcut = QRect(x, marksTop, metrics.horizontalAdvance(l.shownShortcut) + 1, marksHeight);
        x = l.shortcut.right() + 1 + kSpacing;
    }
    if (values.isLastApplied) {
        const QFontMetrics metrics(captionFont_);
        l.lastApplied = QRect(x, marksTop, std::min(metrics.horizontalAdvance(lastAppliedText()) + 1, std::max(0, textRight - x)),
                              marksHeight);
    }
    return l;
}

void PresetRowStyle::paint(QPainter& painter, const PresetRowLayout& l, const PresetRowValues& values) const
{
    const auto colors = currentThemeColors();
    const bool dark = currentColorScheme() == ColorScheme::dark;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (values.isSelected) {
        QPainterPath path;
        path.addRoundedRect(QRectF(l.row).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(path, themeColor(colors.accentColor, dark ? 0.22 : 0.10));
        if (!dark) {
            painter.setPen(QPen(themeColor(colors.accentColor, 0.24), 1));
            painter.drawPath(path);
        }
    }
    painter.setFont(nameFont_);
    painter.setPen(themeColor(colors.textColor));
    painter.drawText(l.name.adjusted(0, 0, 1, 0), Qt::AlignLeft | Qt::AlignVCenter, l.shownName);
    const RowGrounds grounds = rowGrounds();
    if (!l.shortcut.isEmpty()) {
        painter.setFont(shortcutFont_);
        // Small text, its modifier symbols smaller still (a fallback font's): computed above the
        // floor, so that its antialiased strokes still reach it, on the row selected or not.
        painter.setPen(ui::readableTint(themeColor(colors.secondaryTextColor), {grounds.list, grounds.selected},
                                        std::max(ui::drawnTextContrast(shortcutFont_), ui::kDrawnSmallTextContrast)));
        painter.drawText(l.shortcut.adjusted(0, 0, 1, 0), Qt::AlignLeft | Qt::AlignVCenter, l.shownShortcut);
    }
    if (!l.lastApplied.isEmpty()) {
        painter.setFont(captionFont_);
        // The theme's primary colour (its success colour in dark), deepened where it would not read
        // on the row, selected or not, with the margin small antialiased text needs.
        painter.setPen(ui::readableTint(dark ? themeColor(colors.successColor) : themeColor(colors.primaryColor),
                                        {grounds.list, grounds.selected}, ui::drawnTextContrast(captionFont_)));
        painter.drawText(l.lastApplied.adjusted(0, 0, 1, 0), Qt::AlignLeft | Qt::AlignVCenter, lastAppliedText());
    }

    // A held button shrinks and fades by the press style; the others are drawn as they are.
    auto pressStyle = [&](PresetRowPart part, const QRect& rect) {
        if (values.pressed != part || values.pressAmount <= 0)
            return;
        const double scale = PressStyle::scaleAt(values.pressAmount);
        const QPointF centre = QRectF(rect).center();
        painter.translate(centre);
        painter.scale(scale, scale);
        painter.translate(-centre);
        painter.setOpacity(painter.opacity() * PressStyle::opacityAt(values.pressAmount));
    };

    // Apply: the compact secondary style; while the cooldown runs it is drawn faded and flat so
    // that it reads as unavailable, its label still legible.
    const bool applyEnabled = !values.isInCooldown;
    painter.save();
    painter.setOpacity(applyEnabled ? 1.0 : 0.5);
    pressStyle(PresetRowPart::apply, l.apply);
    QPainterPath applyPath;
    applyPath.addRoundedRect(QRectF(l.apply).adjusted(0.25, 0.25, -0.25, -0.25), 12, 12);
    if (applyEnabled)
        painter.fillPath(applyPath, themeColor(colors.surfaceColor, dark ? 1.0 : 0.65));
    painter.setPen(QPen(dark ? themeColor(colors.borderColor) : themeColor(colors.secondaryTextColor, 0.35), 0.5));
    painter.drawPath(applyPath);
    painter.setFont(applyFont_);
    painter.setPen(themeColor(dark ? colors.textColor : colors.secondaryTextColor));
    painter.drawText(l.apply, Qt::AlignCenter, QStringLiteral("Apply"));
    painter.restore();

    painter.save();
    pressStyle(PresetRowPart::duplicate, l.duplicate);
    painter.setFont(symbolFont_);
    painter.setPen(ui::readableTint(themeColor(dark ? colors.textColor : colors.secondaryTextColor),
                                    {grounds.list, grounds.selected}, ui::kDrawnMarkContrast));
    painter.drawText(l.duplicate, Qt::AlignCenter, *kDuplicateGlyph);
    painter.restore();
    painter.save();
    pressStyle(PresetRowPart::remove, l.remove);
    painter.setFont(symbolFont_);
    const bool deleteRed = dark || values.hovered == PresetRowPart::remove;
    painter.setPen(ui::readableTint(deleteRed ? themeColor(colors.destructiveColor) : themeColor(colors.secondaryTextColor),
                                    {grounds.list, grounds.selected}, ui::kDrawnMarkContrast));
    painter.drawText(l.remove, Qt::AlignCenter, *kDeleteGlyph);
    painter.restore();

    // The focus mark: around the row, or around the focused button.
    const QRect focusRect = values.focused != PresetRowPart::none ? l.rectOf(values.focused).adjusted(-2, -2, 2, 2)
                            : values.rowFocused                 ? l.row
                                                                : QRect();
    if (!focusRect.isEmpty()) {
        // The ring lies on the row's edge (between the list and a selected row's wash) or on the
        // wash around a button: it stands out from both.
        painter.setPen(QPen(ui::focusMarkColor({grounds.list, grounds.selected}), 2));
        painter.setBrush(Qt::NoBrush);
        const double radius = values.focused == PresetRowPart::apply ? 13 : values.focused == PresetRowPart::none ? 8 : 6;
        painter.drawRoundedRect(QRectF(focusRect).adjusted(1, 1, -1, -1), radius, radius);
    }
    painter.restore();
}

} // namespace tarnwick
