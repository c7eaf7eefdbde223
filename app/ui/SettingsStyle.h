#pragma once
// What every settings view draws with: the theme colours of the current appearance (recoloured
// at once on a theme switch or an appearance change), the platform's text styles as one table
// of point sizes, and SF Symbols drawn from the bundle's SVG icons.
#include "app/appsettings/ThemeManager.h"
#include "platform/foundation/NoDestructor.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QObject>
#include <QPointer>

#include <functional>
#include <initializer_list>
#include <vector>

#include <string>

class QAbstractButton;
class QLabel;
class QWidget;

namespace tarnwick::settings {

// The theme the settings views follow: the shared ThemeManager once the application made it
// (or the one a test installs); without any, the stock theme's light colours.
class SettingsTheme final : public QObject {
public:
    static SettingsTheme& instance();

    // Follows `manager` from now on (nullptr: the shared manager when made). Announces a change.
    void setManager(ThemeManager* manager);
    ThemeManager* manager() const;

    ColorScheme colorScheme() const;
    ThemeColors colors() const;
    static QColor color(const CodableColor& c);

    // Calls `recolour` now and after every theme or appearance change, while `owner` lives.
    static void follow(QObject* owner, std::function<void()> recolour);
    // How many followers are kept (tests: a window closed leaves none of its own behind).
    static std::size_t followerCount();

    // Tells every follower now (tests; the managers' own changes come in a later turn).
    void announce();

private:
    friend class platform::NoDestructor<SettingsTheme>;
    SettingsTheme();
    void observe(ThemeManager* manager);

    struct Follower {
        QPointer<QObject> owner;
        const QObject* key; // the owner's address, to find its followers as it is destroyed
        std::function<void()> recolour;
    };
    std::vector<Follower> followers_;

    ThemeManager* manager_ = nullptr;
    ThemeManager* observed_ = nullptr;
    std::vector<platform::ObserverToken> tokens_;
};

enum class TextStyle { largeTitle, title, title2, title3, headline, subheadline, body, callout, footnote, caption, caption2 };

// The platform's size of a text style, in points.
double pointSize(TextStyle style);
QFont textFont(TextStyle style, QFont::Weight weight = QFont::Normal, bool monospaced = false);

// An SF Symbol from the bundle's images, tinted in `tint` (without one, in the theme's text
// colour: the images are black, which vanishes on a dark ground), `size` points square. A name
// without an image gives the generic icon, never an empty one.
QIcon symbolIcon(const std::string& name, const QColor& tint, int size = 16);
// Shows the symbol named by `button`'s "symbolName" property in the theme's text colour, now and
// after every theme or appearance change (and again through refreshSymbol when the name changes).
void followSymbol(QAbstractButton* button, int size);
void refreshSymbol(QAbstractButton* button);
// A label that shows a symbol; the symbol's name is kept in its "symbolName" property.
QLabel* symbolLabel(const std::string& name, int size, QWidget* parent = nullptr);
void setSymbol(QLabel* label, const std::string& name, const QColor& tint, int size);

// "rgba(r, g, b, a)" for a style sheet.
QString cssRgba(const QColor& color);
// "color: rgba(…);" style text for a label.
QString colorStyle(const QColor& color);
// Keeps `label` in the theme's text colour (secondary: the secondary text colour), so it reads on
// the light and the dark ground alike.
void followTextColor(QLabel* label, bool secondary = false);

// `tint` for text drawn anywhere on a settings page (the page, a section's card, a card's surface
// over either), under `washes` laid over that ground in turn: itself where it reads on all of
// them, else a deeper shade of it.
QColor readableOnPage(const QColor& tint, double floor = 4.5, std::initializer_list<QColor> washes = {});

// The theme's destructive colour for a mark on a settings page (a remove button's symbol): deepened
// until it stands out from the page and its cards, also under the shade of a button held down.
QColor destructiveMark();

// The theme's colours for what went well, what needs attention and the primary accent, as the
// theme and appearance are now.
inline QColor successColour() { return SettingsTheme::color(SettingsTheme::instance().colors().successColor); }
inline QColor warningColour() { return SettingsTheme::color(SettingsTheme::instance().colors().warningColor); }
inline QColor primaryColour() { return SettingsTheme::color(SettingsTheme::instance().colors().primaryColor); }

} // namespace tarnwick::settings
