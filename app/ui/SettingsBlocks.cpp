/*
 * Builds the pieces of a settings page: labels, dividers, the page header, titled sections with a
 * card, rows with a control, info cards and small icons. Constructors lay out their children and
 * set the fonts once; those with theme colours then hand SettingsTheme::follow a lambda that reads
 * the theme and sets style sheets, so colours belong in that lambda and layout outside it. A
 * section's card holds what addContent is given, and the info card checks its title's contrast
 * against that same card surface, which both take from sectionSurface.
 */
#include "app/ui/SettingsBlocks.h"

#include "app/ui/ImageResources.h"
#include "app/ui/PlainText.h"
#include "app/ui/ReadableColors.h"
#include "app/ui/ScrolledAccessibility.h"
#include "app/ui/SettingsStyle.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick::settings {

namespace {

QString rgba(const QColor& c)
{
    return QString("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// A section's card: the regular material, the surface colour slightly translucent over the page.
QColor sectionSurface(const ThemeColors& colors)
{
    QColor surface = SettingsTheme::color(colors.surfaceColor);
    // Scales the theme's own alpha instead of replacing it: 1.0 becomes 0.85 and 0.5 becomes
    // 0.425. InfoCard::recolour blends with this same colour, so a change here carries over to its
    // contrast check.
    surface.setAlphaF(surface.alphaF() * 0.85f);
    return surface;
}

} // namespace

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    ui::setPlainText(label, text);
    // The name is a copy of the text, and a screen reader is given it in place of the text, so
    // code that changes the text later has to set both.
    label->setAccessibleName(text);
    return label;
}

QLabel* wrappingLabel(const QString& text, QWidget* parent)
{
    auto* label = plainLabel(text, parent);
    label->setWordWrap(true);
    // Minimum keeps the layout from squeezing the label below the height it asks for, which would
    // cut off wrapped lines.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    SettingsTheme::follow(line, [line] {
        // Read inside the lambda, since a colour taken outside would stay that of the theme at
        // construction.
        QColor c = SettingsTheme::color(SettingsTheme::instance().colors().dividerColor);
        line->setStyleSheet("background: " + rgba(c) + "; border: none;");
    });
    return line;
}

SettingsPageHeader::SettingsPageHeader(const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    title_ = plainLabel(title, this);
    title_->setFont(textFont(TextStyle::largeTitle, QFont::Bold));
    subtitle_ = wrappingLabel(subtitle, this);
    subtitle_->setFont(textFont(TextStyle::subheadline));
    column->addWidget(title_);
    column->addWidget(subtitle_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    SettingsTheme::follow(this, [this] {
        const auto colors = SettingsTheme::instance().colors();
        title_->setStyleSheet(colorStyle(SettingsTheme::color(colors.textColor)));
        subtitle_->setStyleSheet(colorStyle(SettingsTheme::color(colors.secondaryTextColor)));
    });
}

// Names the nearest scroll area around the header after the page title. This waits for the show
// because the header may be put into its area only after it is made. It runs at each show, and the
// test for an empty name keeps a name already given.
void SettingsPageHeader::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    for (QWidget* up = parentWidget(); up; up = up->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) {
            if (area->accessibleName().isEmpty())
                ui::nameScrollArea(area, title_->text());
            return;
        }
}

SectionBadge SectionBadge::beta()
{
    QColor background = warningColour();
    // Sets the alpha to 0.2 whatever it was, so the background is a faint wash of the colour the
    // text has in full.
    background.setAlphaF(0.2f);
    return {"BETA", background, warningColour()};
}

SettingsSection::SettingsSection(const QString& title, const QString& description, std::optional<SectionBadge> badge,
                                 QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    title_ = plainLabel(title, this);
    title_->setFont(textFont(TextStyle::title2, QFont::Bold));
    titleRow->addWidget(title_, 0, Qt::AlignVCenter);
    if (badge) {
        badge_ = plainLabel(badge->text, this);
        badge_->setFont(textFont(TextStyle::caption2, QFont::DemiBold));
        // Text height plus the 3 px of padding above and below; half of it as radius gives round
        // ends. A text height of 13 makes 19, and a radius of 9. The lambda holds copies of this,
        // the badge and the label pointer, as the constructor's own variables are gone once it
        // returns.
        const int height = badge_->fontMetrics().height() + 6;
        // The badge's text deepens where its colour does not read on its own tint over the page.
        SettingsTheme::follow(badge_, [label = badge_, badge = *badge, height] {
            // The contrast is measured against the blend of wash and page, because readableTint
            // takes an opaque ground and the badge's background may be translucent.
            const QColor page = SettingsTheme::color(SettingsTheme::instance().colors().backgroundColor);
            label->setStyleSheet(QString("QLabel { background: %1; color: %2; padding: 3px 6px; border-radius: %3px; }")
                                     .arg(rgba(badge.background),
                                          rgba(ui::readableTint(badge.foreground, ui::over(badge.background, page))))
                                     .arg(height / 2));
        });
        titleRow->addWidget(badge_, 0, Qt::AlignVCenter);
    }
    titleRow->addStretch(1);
    header->addLayout(titleRow);
    description_ = wrappingLabel(description, this);
    description_->setFont(textFont(TextStyle::body));
    header->addWidget(description_);
    column->addLayout(header);

    card_ = new QFrame(this);
    // The style sheet below selects by this name, so the two must match. Without the selector, the
    // border and background would pass down to the widgets inside the card.
    card_->setObjectName("SettingsSectionCard");
    content_ = new QVBoxLayout(card_);
    content_->setContentsMargins(20, 20, 20, 20);
    content_->setSpacing(12);
    column->addWidget(card_);
    SettingsTheme::follow(this, [this] {
        const auto colors = SettingsTheme::instance().colors();
        title_->setStyleSheet(colorStyle(SettingsTheme::color(colors.textColor)));
        description_->setStyleSheet(colorStyle(SettingsTheme::color(colors.secondaryTextColor)));
        const QColor surface = sectionSurface(colors);
        QColor border = SettingsTheme::color(colors.borderColor);
        card_->setStyleSheet(QString("#SettingsSectionCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
                                 .arg(rgba(surface), rgba(border)));
    });
}

void SettingsSection::addContent(QWidget* content)
{
    // The card takes ownership, and contents show in the order they are added.
    content->setParent(card_);
    content_->addWidget(content);
}

void SettingsSection::setContentSpacing(int spacing)
{
    content_->setSpacing(spacing);
}

SettingsRow::SettingsRow(const QString& title, const QString& subtitle, QWidget* control, QWidget* parent)
    : QWidget(parent), control_(control)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto* left = new QVBoxLayout;
    left->setSpacing(4);
    // A long title wraps rather than widening the page past its window.
    title_ = wrappingLabel(title, this);
    title_->setFont(textFont(TextStyle::title3, QFont::DemiBold));
    subtitle_ = wrappingLabel(subtitle, this);
    subtitle_->setFont(textFont(TextStyle::body));
    left->addWidget(title_);
    left->addWidget(subtitle_);
    row->addLayout(left, 1);
    // A row may have no control. One that is given becomes the row's child, and the text beside
    // it, with stretch 1, takes the spare width. Aligned to the top, the control stays level with
    // the title when the subtitle wraps.
    if (control_) {
        control_->setParent(this);
        row->addWidget(control_, 0, Qt::AlignTop | Qt::AlignRight);
    }
    SettingsTheme::follow(this, [this] {
        const auto colors = SettingsTheme::instance().colors();
        title_->setStyleSheet(colorStyle(SettingsTheme::color(colors.textColor)));
        subtitle_->setStyleSheet(colorStyle(SettingsTheme::color(colors.secondaryTextColor)));
    });
}

InfoCard::InfoCard(const std::string& icon, const QString& title, const QString& message, Style style, QWidget* parent)
    : QFrame(parent), iconName_(icon), style_(style)
{
    setObjectName("InfoCard");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    icon_ = symbolLabel(icon, 20, this);
    icon_->setFixedSize(24, 24);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    title_ = plainLabel(title, this);
    title_->setFont(textFont(TextStyle::body, QFont::DemiBold));
    message_ = wrappingLabel(message, this);
    message_->setFont(textFont(TextStyle::callout));
    column->addWidget(title_);
    column->addWidget(message_);
    row->addLayout(column, 1);
    SettingsTheme::follow(this, [this] { recolour(); });
}

QColor InfoCard::tint() const
{
    const auto colors = SettingsTheme::instance().colors();
    return SettingsTheme::color(style_ == Style::warning ? colors.warningColor : colors.accentColor);
}

void InfoCard::recolour()
{
    const QColor tint = this->tint();
    // The wash is the tint at a tenth of its alpha. Where an opaque tint has a channel of 0 over a
    // page channel of 255, the wash shows as about 230.
    QColor wash = tint;
    wash.setAlphaF(tint.alphaF() * 0.1f);
    setStyleSheet("#InfoCard { background: " + rgba(wash) + "; border-radius: 8px; }");
    setSymbol(icon_, iconName_, tint, 18);
    // The title is the tint where it reads on the wash (a card lies on the page or in a section),
    // else a deeper shade of it.
    const auto colors = SettingsTheme::instance().colors();
    // Both grounds are built from the bottom up: page and wash, or page, section surface and wash.
    // The card does not know which it lies on, so the title has to read on the two.
    const QColor page = SettingsTheme::color(colors.backgroundColor);
    title_->setStyleSheet(colorStyle(ui::readableTint(
        tint, {ui::over(wash, page), ui::over(wash, ui::over(sectionSurface(colors), page))})));
    message_->setStyleSheet(colorStyle(SettingsTheme::color(SettingsTheme::instance().colors().secondaryTextColor)));
}

KeySymbol::KeySymbol(const QString& symbol, QWidget* parent) : QLabel(parent)
{
    // Set before the text, so that a symbol such as "<" is not taken for markup.
    setTextFormat(Qt::PlainText);
    setText(symbol);
    setFont(textFont(TextStyle::title3, QFont::Medium, true));
    setAccessibleName(symbol);
    SettingsTheme::follow(this, [this] {
        setStyleSheet(colorStyle(SettingsTheme::color(SettingsTheme::instance().colors().textColor)));
    });
}

QIcon removeButtonLabel(int size)
{
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // The pixmap has `ratio` pixels to each logical one, while the drawing below stays in logical
    // units: size 16 at ratio 2 gives 32 × 32 pixels.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor red = destructiveMark();
    painter.setBrush(red);
    painter.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
    painter.setBrush(ui::readableTextOn(red, Qt::white, ui::kMarkContrast));
    // An eighth of the size, but at least 2 so that small buttons keep a visible bar: size 12
    // would give 1.5. At size 16 the bar is 8 wide and 2 high, from x = 4 and y = 7.
    const qreal barHeight = std::max(2.0, size / 8.0);
    painter.drawRoundedRect(QRectF(size * 0.25, (size - barHeight) / 2.0, size * 0.5, barHeight), barHeight / 2.0,
                            barHeight / 2.0);
    painter.end();
    // The same mark focused or hovered: the style's own lightened copy would wash it out.
    QIcon icon(pixmap);
    icon.addPixmap(pixmap, QIcon::Active);
    return icon;
}

QPixmap MenuBarLogoItem::logoPixmap(const std::string& logoName)
{
    auto path = imageResourcePath(logoName);
    // A logo without an image file gives a null pixmap, and the constructor below then leaves the
    // picture out.
    if (!path)
        return {};
    // Drawn once a logo: every QIcon made of the image leaves its own 64 × 64 rendering in Qt's
    // process-wide pixmap cache, which the General page, built at each opening of Settings,
    // would otherwise fill to its limit.
    const QString key = QStringLiteral("tarnwick.menuBarLogo/") + QString::fromStdString(logoName);
    if (QPixmap drawn; QPixmapCache::find(key, &drawn))
        return drawn;
    QIcon source(QString::fromStdString(path->string()));
    QPixmap full = source.pixmap(QSize(64, 64));
    if (full.isNull())
        return {};
    QPixmap out(16, 16);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, 16, 16), 2, 2);
    // Set before the image is drawn, as a clip affects just what follows; it rounds the corners.
    painter.setClipPath(clip);
    painter.drawPixmap(QRect(0, 0, 16, 16), full);
    painter.end();
    QPixmapCache::insert(key, out);
    return out;
}

MenuBarLogoItem::MenuBarLogoItem(const QString& name, const std::string& logoName, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The same height with or without a logo, so that items in a list line up.
    setFixedHeight(24);
    QPixmap logo = logoPixmap(logoName);
    if (!logo.isNull()) {
        logo_ = new QLabel(this);
        logo_->setPixmap(logo);
        logo_->setFixedSize(16, 16);
        logo_->setProperty("logoName", QString::fromStdString(logoName));
        row->addWidget(logo_, 0, Qt::AlignVCenter);
    }
    name_ = plainLabel(name, this);
    name_->setFont(textFont(TextStyle::body));
    row->addWidget(name_, 0, Qt::AlignVCenter);
    row->addStretch(1);
}

} // namespace tarnwick::settings
