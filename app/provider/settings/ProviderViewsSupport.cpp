/*
 * Builds the small widgets the integration cards are made of, and ties a view to the events and
 * process defaults it relies on. Where a widget's colour comes from the theme, the function gives
 * SettingsTheme::follow a closure that reads the theme's current colours and applies them, so the
 * same code serves the first drawing and later theme changes. Symbols take a colour from
 * themeTint, and readableOnPage then adjusts it for contrast before it is drawn. The last two
 * functions make no widgets: one reruns a check when applications change, the other fills in
 * missing collaborators.
 */
#include "app/provider/settings/ProviderViewsSupport.h"

#include "app/ui/ReadableColors.h"
#include "app/ui/SettingsBlocks.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/workspace/Workspace.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

namespace tarnwick::provider {

using settings::SettingsTheme;

QLabel* styledLabel(const QString& text, settings::TextStyle style, bool secondary, QWidget* parent,
                    QFont::Weight weight)
{
    auto* label = settings::plainLabel(text, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setFont(settings::textFont(style, weight));
    // Only a secondary label follows the theme. The guard turns null when the label is destroyed,
    // so a theme change after that does nothing.
    if (secondary) {
        QPointer<QLabel> guard(label);
        SettingsTheme::follow(label, [guard] {
            if (guard)
                guard->setStyleSheet(settings::colorStyle(
                    SettingsTheme::color(SettingsTheme::instance().colors().secondaryTextColor)));
        });
    }
    return label;
}

// An accessible name set explicitly does not follow later text changes, so setText alone would
// leave a screen reader with the old words.
void setLabelText(QLabel* label, const QString& text)
{
    label->setText(text);
    label->setAccessibleName(text);
}

QPushButton* linkButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QPointer<QPushButton> guard(button);
    // setStyleSheet replaces the whole sheet, so the missing border and the colour have to be
    // written together each time.
    SettingsTheme::follow(button, [guard] {
        if (guard)
            guard->setStyleSheet(QString("QPushButton { border: none; %1 }")
                                     .arg(settings::colorStyle(settings::readableOnPage(
                                         SettingsTheme::color(SettingsTheme::instance().colors().accentColor)))));
    });
    return button;
}

// Reads the theme at the moment of the call. A widget that must follow theme changes therefore
// calls this inside its follow closure instead of keeping the returned colour.
QColor themeTint(Tint tint)
{
    const ThemeColors colors = settings::SettingsTheme::instance().colors();
    switch (tint) {
    // The accent tint is the theme's primaryColor; linkButton uses accentColor instead.
    case Tint::accent: return settings::SettingsTheme::color(colors.primaryColor);
    case Tint::warning: return settings::SettingsTheme::color(colors.warningColor);
    case Tint::success: return settings::SettingsTheme::color(colors.successColor);
    // Leaves the switch for the shared return below, which also covers a value outside the
    // enumeration.
    case Tint::secondary: break;
    }
    return settings::SettingsTheme::color(colors.secondaryTextColor);
}

QLabel* symbolImage(const std::string& name, int size, Tint tint, QWidget* parent)
{
    auto* label = settings::symbolLabel(name, size, parent);
    settings::SettingsTheme::follow(label, [label, name, size, tint] {
        settings::setSymbol(label, name, settings::readableOnPage(themeTint(tint), ui::kDrawnMarkContrast), size);
    });
    return label;
}

QPushButton* textButton(const QString& text, bool prominent, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setDefault(prominent);
    // In a dialog Qt makes push buttons auto-default, so a plain button with focus would take over
    // Return. Setting both flags from `prominent` prevents that.
    button->setAutoDefault(prominent);
    button->setProperty("prominent", prominent);
    return button;
}

QLabel* iconTile(const QString& objectName, const std::string& symbol, int tileSize, int symbolSize, QWidget* parent)
{
    auto* tile = new QLabel(parent);
    tile->setObjectName(objectName);
    tile->setFixedSize(tileSize, tileSize);
    tile->setAlignment(Qt::AlignCenter);
    settings::SettingsTheme::follow(tile, [tile, objectName, symbol, symbolSize] {
        QColor wash = themeTint(Tint::accent);
        wash.setAlphaF(0.1f);
        // The mark lies on the wash, not directly on the page, so the wash is passed along for the
        // contrast to be measured with it in place.
        const QColor mark = settings::readableOnPage(themeTint(Tint::accent), ui::kDrawnMarkContrast, {wash});
        tile->setPixmap(settings::symbolIcon(symbol, mark, symbolSize).pixmap(symbolSize, symbolSize));
        // The "#name" selector limits the background to this tile. HexArgb keeps the wash's alpha
        // in the string; a plain name() would drop it and paint the tile in the full accent.
        tile->setStyleSheet(
            QString("#%1 { background: %2; border-radius: 14px; }").arg(objectName, wash.name(QColor::HexArgb)));
    });
    return tile;
}

void addGrantedLine(QHBoxLayout* line, const QString& text, QWidget* parent)
{
    line->setSpacing(6);
    line->addWidget(symbolImage("checkmark.circle.fill", 14, Tint::accent, parent));
    // The stretch of 1 gives the text all the remaining width and keeps the check mark at its
    // left.
    line->addWidget(styledLabel(text, settings::TextStyle::body, false, parent), 1);
}

QPushButton* closeDetailsButton(QWidget* parent)
{
    auto* close = new QPushButton(parent);
    close->setFlat(true);
    // In the theme's text colour: the symbol's own black would vanish on a dark sheet.
    SettingsTheme::follow(close, [close] {
        close->setIcon(settings::symbolIcon("xmark", SettingsTheme::color(SettingsTheme::instance().colors().textColor), 14));
    });
    close->setToolTip("Close integration details");
    close->setAccessibleName("Close integration details");
    // Keeps Return in the surrounding dialog from closing the details.
    close->setAutoDefault(false);
    return close;
}

QProgressBar* spinner(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    // A minimum and maximum of 0 put QProgressBar into its busy state, with no percentage.
    bar->setRange(0, 0);
    bar->setFixedSize(16, 16);
    bar->setTextVisible(false);
    return bar;
}

// The observer tokens go into the caller's `observers`. The guard covers notifications that arrive
// after the owner is gone, while the Qt connection has the owner as its context and ends with it.
void recheckOnApplicationChanges(QWidget* owner, platform::NotificationCenter* workspaceCenter,
                                 std::vector<platform::ObserverToken>& observers, std::function<void()> recheck)
{
    QPointer<QWidget> guard(owner);
    auto onNotification = [guard, recheck](const platform::Notification&) {
        if (guard)
            recheck();
    };
    if (workspaceCenter) {
        observers.push_back(
            workspaceCenter->addObserver(platform::Workspace::didLaunchApplicationNotification, onNotification));
        observers.push_back(
            workspaceCenter->addObserver(platform::Workspace::didTerminateApplicationNotification, onNotification));
    }
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(app, &QGuiApplication::applicationStateChanged, owner, [recheck](Qt::ApplicationState state) {
            // Leaving Tarnwick and coming back gives an inactive and then an active state; only
            // the second causes a recheck.
            if (state == Qt::ApplicationActive)
                recheck();
        });
    }
}

// Changes the caller's variables in place and fills only the empty ones, so a test can replace one
// collaborator and keep the defaults for the rest.
void resolveWorkspaceDefaults(platform::NotificationCenter*& workspaceCenter,
                              std::function<void(const platform::Url&)>& openURL, platform::MainQueue*& queue)
{
    if (!workspaceCenter)
        workspaceCenter = &platform::Workspace::shared().notificationCenter();
    if (!openURL)
        openURL = [](const platform::Url& url) { (void)platform::Workspace::shared().openURL(url); };
    if (!queue)
        queue = &platform::MainQueue::shared();
}

} // namespace tarnwick::provider
