/*
 * Turns a theme's colour set into a QPalette and applies it at two levels: to the whole
 * application, or to one root widget that is then kept up to date. A root is coloured at once and
 * again, through a queued call, after each theme or appearance notification of its ThemeManager.
 * Changes made outside the application enter through a file watcher, which asks the manager to
 * refresh its appearance. The application's original palette and the watcher are function statics,
 * set up by the first call that needs them.
 */
#include "app/ui/ThemePalette.h"

#include "app/ui/FocusMarkStyle.h"
#include "app/ui/ReadableColors.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/paths/Paths.h"

#include <QApplication>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace tarnwick {

QColor toQColor(const CodableColor& c)
{
    return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                            static_cast<float>(c.opacity));
}

QPalette themePalette(const ThemeColors& colors)
{
    QPalette p;
    const QColor background = toQColor(colors.backgroundColor);
    const QColor surface = toQColor(colors.surfaceColor);
    const QColor text = toQColor(colors.textColor);
    const QColor secondaryText = toQColor(colors.secondaryTextColor);
    const QColor accent = toQColor(colors.accentColor);
    const QColor border = toQColor(colors.borderColor);
    // Active and Inactive get the same colours, so a window keeps its look when it loses focus.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, background);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, surface);
        p.setColor(group, QPalette::AlternateBase, background);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, surface);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::Highlight, accent);
        // White on the accent where it reads (not on Neon's electric green); links in the accent
        // where it reads on the window, else a deeper shade of it.
        p.setColor(group, QPalette::HighlightedText, ui::readableTextOn(accent));
        p.setColor(group, QPalette::Link, ui::readableTint(accent, background));
        p.setColor(group, QPalette::PlaceholderText, secondaryText);
        p.setColor(group, QPalette::ToolTipBase, surface);
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::Mid, border);
        p.setColor(group, QPalette::Shadow, toQColor(colors.shadowColor));
    }
    // The disabled group gets dimmed text and plain surfaces only; roles such as Highlight are not
    // set for it here.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, secondaryText);
    p.setColor(QPalette::Disabled, QPalette::Window, background);
    p.setColor(QPalette::Disabled, QPalette::Base, surface);
    p.setColor(QPalette::Disabled, QPalette::Button, surface);
    return p;
}

void setApplicationThemeColors(const std::optional<ThemeColors>& colors)
{
    if (!qApp)
        return;
    // The theme's colours come with focus marks drawn in them.
    ui::installFocusMarkStyle();
    // The first call saves the palette before setPalette below replaces it. Saved any later, it
    // would hold a theme's colours and there would be no way back.
    static platform::NoDestructor<std::optional<QPalette>> original;
    if (!*original)
        *original = QApplication::palette();
    QApplication::setPalette(colors ? themePalette(*colors) : **original);
}

void installThemePalette(QWidget* root, ThemeManager& manager)
{
    if (!root)
        return;
    QPointer<QWidget> guarded(root);
    // The manager is held by reference and has to outlive the root.
    auto apply = [guarded, &manager] {
        if (guarded) {
            guarded->setPalette(themePalette(manager.colorsForScheme(manager.effectiveColorScheme())));
            // Qt fills only top-level windows by itself; this makes a root that is a child widget
            // paint its Window colour too.
            guarded->setAutoFillBackground(true);
        }
    };
    apply();
    // Theme changes are announced before they happen: recolour once the change is done.
    auto tokens = std::make_shared<std::vector<platform::ObserverToken>>();
    for (const char* change : {ThemeManager::kCurrentThemeChanged, ThemeManager::kAppearanceChanged}) {
        // Applied directly, the palette would still be read from the old theme. Qt also drops the
        // queued call if the root is destroyed first.
        tokens->push_back(manager.changes().addObserver(change, [root, apply](const platform::Notification&) {
            QMetaObject::invokeMethod(root, apply, Qt::QueuedConnection);
        }));
    }
    // This connection keeps the tokens alive after the function returns and lets go of them with
    // the root.
    QObject::connect(root, &QObject::destroyed, [tokens] { tokens->clear(); });
}

void installThemePalette(QWidget* root)
{
    // A root passed in while there is no manager is not picked up later; it needs another call.
    if (ThemeManager* manager = ThemeManager::sharedIfMade())
        installThemePalette(root, *manager);
}

void watchSystemAppearance(ThemeManager& manager)
{
    // One watcher serves the whole process: the first call's manager is the one refreshed, and
    // later calls return here.
    static QFileSystemWatcher* watcher = nullptr;
    if (watcher)
        return;
    watcher = new QFileSystemWatcher;
    const auto preferences = platform::paths::preferencesDir();
    const QString file = QString::fromStdString((preferences / ".GlobalPreferences.plist").string());
    const QString folder = QString::fromStdString(preferences.string());
    // Adds just the paths that exist and are not watched yet. If the file is missing at first, the
    // folder watch reports its creation and the next pass adds the file.
    auto rewatch = [file, folder] {
        if (!watcher->files().contains(file) && QFileInfo::exists(file))
            watcher->addPath(file);
        if (!watcher->directories().contains(folder) && QFileInfo::exists(folder))
            watcher->addPath(folder);
    };
    rewatch();
    auto changed = [&manager, rewatch] {
        // The defaults writer replaces the file, which drops it from the watch.
        rewatch();
        manager.refreshAppearance();
    };
    QObject::connect(watcher, &QFileSystemWatcher::fileChanged, changed);
    // The folder also reports other files coming and going, and one replacement can fire both
    // signals, so a refresh may run without a real change.
    QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, changed);
}

} // namespace tarnwick
