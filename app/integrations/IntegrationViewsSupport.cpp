/*
 * Colours and builds the small widgets that the integration views share. The follow helpers hand
 * SettingsTheme a closure that looks up the theme colour when it runs, so callers pass a role, not
 * a colour. showCopyState() differs: it reads the theme once per call and relies on being called
 * again.
 */
#include "app/integrations/IntegrationViewsSupport.h"

#include "app/ui/ReadableColors.h"
#include "app/ui/SettingsStyle.h"

#include <QFrame>
#include "app/ui/SettingsBlocks.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace tarnwick::integrations {

using settings::SettingsTheme;

void followSurface(QFrame* frame, CodableColor ThemeColors::*role, int radius, double opacity, bool outlined)
{
    // The style below selects by object name, so that it does not spread to child widgets. A frame
    // without a name gets one from its address; a name the caller has set is kept.
    if (frame->objectName().isEmpty())
        frame->setObjectName(QString("surface%1").arg(reinterpret_cast<quintptr>(frame)));
    QPointer<QFrame> guard(frame);
    SettingsTheme::follow(frame, [guard, role, radius, opacity, outlined] {
        if (!guard)
            return;
        const auto colors = SettingsTheme::instance().colors();
        QColor fill = SettingsTheme::color(colors.*role);
        // The opacity scales the theme's own alpha instead of replacing it: 0.8 in the theme with
        // an opacity of 0.5 gives 0.4.
        fill.setAlphaF(fill.alphaF() * opacity);
        QString border = "border: none;";
        if (outlined) {
            QColor line = SettingsTheme::color(colors.borderColor);
            line.setAlphaF(line.alphaF() * 0.5);
            border = QString("border: 1px solid %1;").arg(line.name(QColor::HexArgb));
        }
        // The two-string arg() fills %1 and %2 together, then the radius takes %3 and the border
        // %4. HexArgb keeps the alpha in the colour text.
        guard->setStyleSheet(QString("#%1 { background: %2; border-radius: %3px; %4 }")
                                 .arg(guard->objectName(), fill.name(QColor::HexArgb))
                                 .arg(radius)
                                 .arg(border));
    });
}

// Replaces the label's whole style sheet on each run, so set other looks, such as the font, by
// other means.
void followTextColor(QLabel* label, CodableColor ThemeColors::*role, double opacity)
{
    QPointer<QLabel> guard(label);
    SettingsTheme::follow(label, [guard, role, opacity] {
        if (!guard)
            return;
        QColor c = SettingsTheme::color(SettingsTheme::instance().colors().*role);
        c.setAlphaF(c.alphaF() * opacity);
        guard->setStyleSheet(settings::colorStyle(c));
    });
}

QColor statusDotColour(SystemDot dot)
{
    const auto colors = SettingsTheme::instance().colors();
    // The starting value serves SystemDot::secondary, whose case below just breaks.
    const CodableColor* role = &colors.secondaryTextColor;
    switch (dot) {
    case SystemDot::green: role = &colors.successColor; break;
    case SystemDot::orange: role = &colors.warningColor; break;
    case SystemDot::red: role = &colors.destructiveColor; break;
    case SystemDot::secondary: break;
    }
    return settings::readableOnPage(SettingsTheme::color(*role), ui::kDrawnMarkContrast);
}

QLabel* statusDot(QWidget* parent)
{
    auto* dot = new QLabel(parent);
    dot->setObjectName("StatusDot");
    dot->setFixedSize(8, 8);
    return dot;
}

// The kind lives in a property on the dot, and its presence also tells whether the dot already
// follows the theme. Later calls then repaint without adding another follower.
void showStatusDot(QLabel* dot, SystemDot kind)
{
    // Has to be read before the property is set on the next line; after that it would be valid
    // even on the first call, and the dot would never be registered.
    const bool following = dot->property("statusDot").isValid();
    dot->setProperty("statusDot", static_cast<int>(kind));
    auto paint = [dot] {
        // Reads the property instead of capturing `kind`: a dot shown green and later red is
        // painted red at the next theme change.
        const auto shown = static_cast<SystemDot>(dot->property("statusDot").toInt());
        dot->setStyleSheet(QString("background: %1; border-radius: 4px;").arg(statusDotColour(shown).name()));
    };
    if (following)
        paint();
    else
        SettingsTheme::follow(dot, paint);
}

QPushButton* symbolButton(const std::string& symbol, const QString& text, bool prominent, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setDefault(prominent);
    button->setProperty("prominent", prominent);
    button->setProperty("symbolName", QString::fromStdString(symbol));
    // Gets just the button and a size, so the symbol's name is stored on the button first.
    settings::followSymbol(button, 12);
    return button;
}

QPushButton* iconButton(const std::string& symbol, const QString& help, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setProperty("symbolName", QString::fromStdString(symbol));
    settings::followSymbol(button, 12);
    button->setToolTip(help);
    button->setAccessibleName(help);
    return button;
}

// Without `withWord`, the text, accessible name and style sheet are left alone, so an icon button
// keeps its own name.
void showCopyState(QPushButton* button, bool copied, bool withWord)
{
    const auto colors = SettingsTheme::instance().colors();
    const QColor tint = SettingsTheme::color(copied ? colors.successColor : colors.textColor);
    const std::string symbol = copied ? "checkmark" : "doc.on.doc";
    button->setIcon(settings::symbolIcon(symbol, tint, 12));
    button->setProperty("symbolName", QString::fromStdString(symbol));
    button->setProperty("copied", copied);
    if (withWord) {
        const QString word = copied ? "Copied!" : "Copy";
        button->setText(word);
        // Rows of links repeat the button: its name says which link it copies.
        const QString what = button->property("copies").toString();
        // With "copies" set to "Work" this gives "Copy link for Work" or "Copied link for Work";
        // without the property, just the word.
        button->setAccessibleName(what.isEmpty() ? word : (copied ? "Copied link for " : "Copy link for ") + what);
        // The empty style sheet takes the success colour off again when the button returns to
        // "Copy".
        button->setStyleSheet(copied ? settings::colorStyle(tint) : QString());
    }
}

QLabel* textLabel(const QString& text, QWidget* parent)
{
    auto* label = settings::plainLabel(text, parent);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

} // namespace tarnwick::integrations
