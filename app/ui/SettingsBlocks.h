#pragma once
// The six small views every settings page is built from (the Hotkeys and Integrations pages and
// the incoming-access list use them too): a page header, a titled section with an optional
// badge and a card for its content, a row of title, description and control, a tinted note, one
// key glyph, and one entry of the menu-bar icon picker. They keep no state; the themed ones
// recolour themselves on every theme or appearance change.
#include "app/appsettings/ThemeDefinition.h"

#include <QColor>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QWidget>

#include <optional>
#include <string>

class QVBoxLayout;
class QHBoxLayout;

namespace tarnwick::settings {

class SettingsPageHeader final : public QWidget {
public:
    SettingsPageHeader(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }

protected:
    // Names the page's scroll area after the page, for assistive technology.
    void showEvent(QShowEvent* event) override;

private:
    QLabel* title_;
    QLabel* subtitle_;
};

// The chip right of a section's title.
struct SectionBadge {
    QString text;
    QColor background;
    QColor foreground;
    // "BETA" in the system orange on the same orange at 20 %.
    static SectionBadge beta();
};

class SettingsSection final : public QWidget {
public:
    SettingsSection(const QString& title, const QString& description, std::optional<SectionBadge> badge = std::nullopt,
                    QWidget* parent = nullptr);
    // Adds one view to the content card (a centred column, 12 apart unless `spacing` says).
    void addContent(QWidget* content);
    void setContentSpacing(int spacing);
    QVBoxLayout* contentLayout() const { return content_; }
    QWidget* card() const { return card_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* badgeLabel() const { return badge_; }

private:
    QLabel* title_;
    QLabel* description_;
    QLabel* badge_ = nullptr;
    QFrame* card_;
    QVBoxLayout* content_;
};

class SettingsRow final : public QWidget {
public:
    // `control` is reparented into the row, kept at its top right.
    SettingsRow(const QString& title, const QString& subtitle, QWidget* control, QWidget* parent = nullptr);
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QWidget* control() const { return control_; }

private:
    QLabel* title_;
    QLabel* subtitle_;
    QWidget* control_;
};

class InfoCard final : public QFrame {
public:
    enum class Style { info, warning };
    InfoCard(const std::string& icon, const QString& title, const QString& message, Style style,
             QWidget* parent = nullptr);
    Style style() const { return style_; }
    // The tint of the style in the current theme: accentColor or warningColor.
    QColor tint() const;
    QLabel* iconLabel() const { return icon_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }

private:
    void recolour();

    std::string iconName_;
    Style style_;
    QLabel* icon_;
    QLabel* title_;
    QLabel* message_;
};

class KeySymbol final : public QLabel {
public:
    explicit KeySymbol(const QString& symbol, QWidget* parent = nullptr);
};

// One picker entry: a 16 × 16 logo drawn from the image named `logoName` (none when the bundle
// has no such image) and the label.
class MenuBarLogoItem final : public QWidget {
public:
    MenuBarLogoItem(const QString& name, const std::string& logoName, QWidget* parent = nullptr);
    QLabel* logoLabel() const { return logo_; }
    QLabel* nameLabel() const { return name_; }

    // The 16 × 16 logo (whole image scaled onto the whole square); null when the image is missing.
    static QPixmap logoPixmap(const std::string& logoName);

private:
    QLabel* logo_ = nullptr;
    QLabel* name_;
};

// The label of the hotkey rows' remove buttons: a white minus on a red disc ("minus.circle.fill"
// drawn white over red; the theme's destructive colour, deepened where it would not show on the
// page), `size` points square.
QIcon removeButtonLabel(int size = 18);

// A label that shows its text as it stands, named by it: markup, entities and line breaks in a
// name or a peer's text are never taken for rich text, and reordering marks are written out.
// Every label of these views is one.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);
// A plain label that wraps onto as many lines as its text needs.
QLabel* wrappingLabel(const QString& text, QWidget* parent = nullptr);
// A thin horizontal divider.
QFrame* divider(QWidget* parent = nullptr);

} // namespace tarnwick::settings
