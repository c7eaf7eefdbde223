/*
 * Supplies settings views with theme colours, fonts and tinted symbols, and repaints them when the
 * theme changes. Views register a recolour function through SettingsTheme::follow, which runs it
 * at once and keeps it until its owner is destroyed. A change notice from the manager queues
 * announce(), which updates the application palette and then runs the kept functions. The helpers
 * further down read the colours at the moment of the call, so a result stays current only if it is
 * made again inside a follower.
 */
#include "app/ui/SettingsStyle.h"

#include "app/ui/ImageResources.h"
#include "app/ui/ReadableColors.h"
#include "app/ui/ThemePalette.h"
#include "platform/foundation/NoDestructor.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStyle>

namespace tarnwick::settings {

SettingsTheme::SettingsTheme() = default;

SettingsTheme& SettingsTheme::instance()
{
    static platform::NoDestructor<SettingsTheme> theme;
    return *theme;
}

ThemeManager* SettingsTheme::manager() const
{
    // The shared manager may be made after the first view asks for colours, so the lookup is
    // repeated on each call and the subscription moves along with the result. That is why a const
    // getter calls observe().
    ThemeManager* m = manager_ ? manager_ : ThemeManager::sharedIfMade();
    const_cast<SettingsTheme*>(this)->observe(m);
    return m;
}

void SettingsTheme::observe(ThemeManager* m)
{
    // Every colour read comes through here, so an unchanged manager must cost nothing and must not
    // subscribe twice.
    if (m == observed_)
        return;
    tokens_.clear();
    observed_ = m;
    if (!m)
        return;
    // Changes are announced before they happen: recolour in a later turn, once they are done.
    for (const char* change : {ThemeManager::kCurrentThemeChanged, ThemeManager::kAppearanceChanged}) {
        tokens_.push_back(m->changes().addObserver(change, [this](const platform::Notification&) {
            QMetaObject::invokeMethod(this, [this] { announce(); }, Qt::QueuedConnection);
        }));
    }
}

void SettingsTheme::setManager(ThemeManager* m)
{
    manager_ = m;
    observe(manager());
    announce();
}

void SettingsTheme::announce()
{
    // The application's palette first, so what a follower draws without colours of its own (plain
    // labels, buttons, drop-downs, alerts) is already in the new colours.
    if (ThemeManager* m = manager())
        setApplicationThemeColors(m->colorsForScheme(m->effectiveColorScheme()));
    else
        setApplicationThemeColors(std::nullopt);
    // A recolour may add followers (a page rebuilt): walk a copy.
    auto followers = followers_;
    // Entries with a dead owner leave the kept list here. The copy still holds them, and an owner
    // can also die during the walk, so the loop tests each one again. A follower added during the
    // walk is not in the copy, but follow() has already coloured it.
    std::erase_if(followers_, [](const Follower& f) { return f.owner.isNull(); });
    for (auto& f : followers)
        if (f.owner)
            f.recolour();
}

ColorScheme SettingsTheme::colorScheme() const
{
    ThemeManager* m = manager();
    return m ? m->effectiveColorScheme() : ColorScheme::light;
}

ThemeColors SettingsTheme::colors() const
{
    ThemeManager* m = manager();
    return m ? m->colorsForScheme(m->effectiveColorScheme()) : ThemeManager::currentColors(ColorScheme::light);
}

QColor SettingsTheme::color(const CodableColor& c)
{
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.opacity));
}

void SettingsTheme::follow(QObject* owner, std::function<void()> recolour)
{
    // Runs before registration, so whatever the function reads must be set up before follow() is
    // called.
    recolour();
    SettingsTheme& theme = instance();
    theme.manager();
    theme.followers_.push_back({QPointer<QObject>(owner), owner, std::move(recolour)});
    // A follower goes with its owner, not at the next theme change: windows opened and closed
    // between two changes would otherwise leave all of theirs behind.
    connect(owner, &QObject::destroyed, &theme, [&theme, owner] {
        // QPointer is already cleared when destroyed() is emitted, so the entry is found by the
        // stored address. One pass removes all entries of an owner that registered several times.
        std::erase_if(theme.followers_, [owner](const Follower& f) { return f.key == owner || f.owner.isNull(); });
    });
}

std::size_t SettingsTheme::followerCount()
{
    return instance().followers_.size();
}

QColor readableOnPage(const QColor& tint, double floor, std::initializer_list<QColor> washes)
{
    const auto colors = SettingsTheme::instance().colors();
    const QColor page = SettingsTheme::color(colors.backgroundColor);
    const QColor surface = SettingsTheme::color(colors.surfaceColor);
    QColor section = surface;
    // Scales the surface's own alpha: an opaque surface becomes 0.85, one at 0.5 becomes 0.425.
    section.setAlphaF(section.alphaF() * 0.85f);
    const QColor sectionCard = ui::over(section, page);
    // Takes the ground by value and lays each wash over the previous result, so the order of the
    // washes matters.
    auto washed = [&](QColor ground) {
        for (const QColor& wash : washes)
            ground = ui::over(wash, ground);
        return ground;
    };
    return ui::readableTint(tint,
                            {washed(page), washed(sectionCard), washed(ui::over(surface, page)),
                             washed(ui::over(surface, sectionCard))},
                            floor);
}

QColor destructiveMark()
{
    // Two passes: the inner call fits the colour to the bare grounds, the outer one starts from
    // that result and fits it again under black at 26/255, about 0.10.
    const QColor red = SettingsTheme::color(SettingsTheme::instance().colors().destructiveColor);
    // A held flat button darkens by about a tenth.
    return readableOnPage(readableOnPage(red, ui::kDrawnMarkContrast), ui::kDrawnMarkContrast, {QColor(0, 0, 0, 26)});
}

double pointSize(TextStyle style)
{
    // macOS's standard text styles at the default size.
    switch (style) {
    case TextStyle::largeTitle: return 26;
    case TextStyle::title: return 22;
    case TextStyle::title2: return 17;
    case TextStyle::title3: return 15;
    case TextStyle::headline: return 13;
    case TextStyle::subheadline: return 11;
    case TextStyle::body: return 13;
    case TextStyle::callout: return 12;
    case TextStyle::footnote: return 10;
    case TextStyle::caption: return 10;
    case TextStyle::caption2: return 10;
    }
    // Reached only by a value outside the enumerators; it matches the body size.
    return 13;
}

QFont textFont(TextStyle style, QFont::Weight weight, bool monospaced)
{
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    font.setPointSizeF(pointSize(style));
    // Normal counts as "no weight given" for a headline and becomes Bold, so a headline cannot be
    // had in normal weight. An explicit Medium is kept.
    font.setWeight(style == TextStyle::headline && weight == QFont::Normal ? QFont::Bold : weight);
    return font;
}

QIcon symbolIcon(const std::string& name, const QColor& tint, int size)
{
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap = resourceIcon(name).pixmap(QSize(size, size), ratio);
    if (pixmap.isNull())
        return QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
    if (hasImageResource(name)) {
        // The symbol images are drawn in black: their shape takes the tint.
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // SourceIn keeps the image's alpha and replaces its colour. The rectangle is in device
        // pixels while the painter counts logical ones, so at ratio 2 it overshoots and is
        // clipped.
        painter.fillRect(pixmap.rect(),
                         tint.isValid() ? tint : SettingsTheme::color(SettingsTheme::instance().colors().textColor));
    }
    return QIcon(pixmap);
}

void refreshSymbol(QAbstractButton* button)
{
    const QString name = button->property("symbolName").toString();
    const int size = button->property("symbolSize").toInt();
    // The invalid QColor selects the theme's text colour in symbolIcon. A missing "symbolSize"
    // reads as 0 and becomes 16, and an empty name clears the icon.
    button->setIcon(name.isEmpty() ? QIcon() : symbolIcon(name.toStdString(), QColor(), size > 0 ? size : 16));
}

void followSymbol(QAbstractButton* button, int size)
{
    // Must precede follow(), which calls refreshSymbol at once and reads this size. Without a
    // "symbolName" by then, the button stays without an icon until the next refresh.
    button->setProperty("symbolSize", size);
    QPointer<QAbstractButton> guard(button);
    SettingsTheme::follow(button, [guard] {
        if (guard)
            refreshSymbol(guard);
    });
}

QLabel* symbolLabel(const std::string& name, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Leaves 2 points on each side: a 16-point symbol gets a 20-point label. No image is drawn
    // until setSymbol is called.
    label->setFixedSize(size + 4, size + 4);
    label->setAlignment(Qt::AlignCenter);
    label->setProperty("symbolName", QString::fromStdString(name));
    label->setAccessibleName(QString::fromStdString(name));
    return label;
}

void setSymbol(QLabel* label, const std::string& name, const QColor& tint, int size)
{
    label->setProperty("symbolName", QString::fromStdString(name));
    label->setPixmap(symbolIcon(name, tint, size).pixmap(QSize(size, size)));
}

QString cssRgba(const QColor& color)
{
    return QString("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alphaF());
}

QString colorStyle(const QColor& color)
{
    return "color: " + cssRgba(color) + ";";
}

void followTextColor(QLabel* label, bool secondary)
{
    SettingsTheme::follow(label, [label, secondary] {
        const ThemeColors colors = SettingsTheme::instance().colors();
        // Replaces the label's whole style sheet on every theme change, so other rules set on the
        // label do not survive.
        label->setStyleSheet(
            colorStyle(SettingsTheme::color(secondary ? colors.secondaryTextColor : colors.textColor)));
    });
}

} // namespace tarnwick::settings
