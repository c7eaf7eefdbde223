/*
 * Builds a page of switches and pickers over two sources: AppSettings for launch, icon and
 * presence choices, and the theme manager for the theme. Each control writes its setting and then
 * refreshFromSettings() reads the stored values back, so the page shows what was kept and not what
 * was asked for. The theme goes its own way through setSelectedThemeID() and followThemeManager(),
 * which share the selected id, the last current id seen and the last theme count. Controls must
 * all exist before either refresh runs.
 */
#include "app/settings/GeneralSettingsDetailView.h"

#include "app/ui/PlainText.h"
#include "app/ui/SettingsBlocks.h"
#include "app/ui/SettingsControls.h"
#include "app/ui/SettingsStyle.h"
#include "app/settings/StartupPresetSettingsRow.h"
#include "app/appsettings/AppSettings.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace tarnwick::settings {

namespace {

// The label is what the picker shows; the value goes into the item's data and is the string
// written to the settings.
struct Choice {
    const char* label;
    const char* value;
};

// The value also serves as the name handed to logoPixmap(), so changing one affects both the
// stored setting and the picture found.
constexpr Choice kMenuBarIcons[] = {
    {"Light", "logo-no-bg"},   {"Dark", "dark-logo"},         {"White", "white-logo"},
    {"Simple Black", "simple-black"}, {"Simple White", "simple-white"},
};

constexpr Choice kAppModes[] = {
    {"Menu Bar Only", "menuBarOnly"},
    {"Dock Only", "dockAppOnly"},
    {"Menu Bar and Dock", "withDockIcon"},
};

// A control right-aligned in a 180-point frame.
QWidget* rightAligned(QWidget* control)
{
    auto* frame = new QWidget;
    frame->setFixedWidth(180);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(control);
    return frame;
}

} // namespace

ThemeSwatch::ThemeSwatch(QWidget* parent) : QWidget(parent)
{
    setFixedSize(22, 22);
}

void ThemeSwatch::setColor(const QColor& color, const QString& name)
{
    color_ = color;
    setAccessibleName(name);
    // Only schedules a repaint; the new colour is drawn in paintEvent().
    update();
}

void ThemeSwatch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset keeps the outline inside the widget. The path runs from 0.5 to 21.5,
    // and a pen 1 wide adds 0.5 on each side, which covers exactly 0 to 22.
    shape.addRoundedRect(QRectF(0.5, 0.5, 21, 21), 7, 7);
    p.fillPath(shape, color_);
    // The outline is the palette's text colour at 8 percent opacity, so a swatch close to the
    // page's colour still has a visible edge.
    QColor outline = palette().color(QPalette::WindowText);
    outline.setAlphaF(0.08f);
    p.setPen(QPen(outline, 1));
    p.drawPath(shape);
}

// Gives three themes a short name, matched by exact id, and leaves the rest as they are:
// "tarnwick-ocean" becomes "Ocean" whatever its stored name says. The picker and the swatches both
// use it, so their wording agrees.
QString GeneralSettingsDetailView::themeDisplayName(const std::string& id, const std::string& name)
{
    if (id == "tarnwick-default")
        return "Default";
    if (id == "tarnwick-neon")
        return "Neon";
    if (id == "tarnwick-ocean")
        return "Ocean";
    return QString::fromStdString(name);
}

GeneralSettingsDetailView::GeneralSettingsDetailView(const SettingsPageContext& context, QWidget* parent)
    : QWidget(parent), context_(context)
{
    // The settings pointer in the context must not be null; it is dereferenced here without a
    // test.
    AppSettings& settings = *context_.settings;
    PageFrame frame = makePageFrame(this, /*clearBackground=*/true);
    frame.column->addWidget(new SettingsPageHeader(
        "General", "Choose how Tarnwick launches, appears, and feels across the app.", frame.body));
    QVBoxLayout* sections = addSubColumn(frame.column, 24);

    // Startup.
    auto* startup = new SettingsSection("Startup", "Core behaviors for launching Tarnwick.");
    startup->setContentSpacing(16);
    launchAtLogin_ = new ToggleSwitch("Launch at login");
    launchAtLogin_->onRequest = [this](bool wanted) {
        context_.settings->setLaunchAtLogin(wanted);
        // Reads the value back at once, so the switch is right even if the setting did not take
        // the requested value.
        refreshFromSettings();
    };
    startup->addContent(new SettingsRow("Launch at login", "Start Tarnwick automatically when you log in to your Mac.",
                                        launchAtLogin_));
    startup->addContent(divider());
    showMainWindow_ = new ToggleSwitch("Show main window on launch");
    showMainWindow_->onRequest = [this](bool wanted) {
        context_.settings->setShowMainWindowOnLaunch(wanted);
        refreshFromSettings();
    };
    startup->addContent(new SettingsRow("Show main window on launch",
                                        "Open the main Tarnwick window automatically when the app starts.",
                                        showMainWindow_));
    startup->addContent(divider());
    startupRow_ = new StartupPresetSettingsRow(settings, context_.coordinator, context_.context);
    startup->addContent(startupRow_);
    sections->addWidget(startup);

    // Appearance.
    auto* appearance = new SettingsSection("Appearance", "Choose the theme and menu bar icon Tarnwick uses.");
    appearance->setContentSpacing(16);
    auto* themeBlock = new QWidget;
    auto* themeRow = new QHBoxLayout(themeBlock);
    themeRow->setContentsMargins(0, 0, 0, 0);
    themeRow->setSpacing(16);
    auto* themeText = new QVBoxLayout;
    themeText->setSpacing(10);
    auto* themeTitle = new QLabel("Theme");
    themeTitle->setFont(textFont(TextStyle::title3, QFont::DemiBold));
    themeTitle->setAccessibleName("Theme");
    auto* themeLine = wrappingLabel("Change the overall look of Tarnwick.");
    themeLine->setFont(textFont(TextStyle::body));
    auto* swatchRow = new QHBoxLayout;
    swatchRow->setSpacing(8);
    // The number of swatches must not exceed the length of the colour and role arrays in
    // followThemeManager(), which are indexed by swatch position.
    for (int i = 0; i < 4; ++i) {
        auto* swatch = new ThemeSwatch;
        swatches_.push_back(swatch);
        swatchRow->addWidget(swatch, 0, Qt::AlignVCenter);
    }
    swatchRow->addStretch(1);
    themeText->addWidget(themeTitle);
    themeText->addWidget(themeLine);
    themeText->addLayout(swatchRow);
    themeRow->addLayout(themeText, 1);
    themePicker_ = menuPicker("Theme");
    themeRow->addWidget(rightAligned(themePicker_), 0, Qt::AlignTop);
    appearance->addContent(themeBlock);
    appearance->addContent(divider());
    menuBarIcon_ = menuPicker("Menu Bar Icon");
    for (const auto& choice : kMenuBarIcons) {
        QPixmap logo = MenuBarLogoItem::logoPixmap(choice.value);
        // A logo that cannot be loaded still gets an entry with text alone, so the choice stays
        // available.
        if (logo.isNull())
            menuBarIcon_->addItem(choice.label, QString(choice.value));
        else
            menuBarIcon_->addItem(QIcon(logo), choice.label, QString(choice.value));
    }
    appearance->addContent(
        new SettingsRow("Menu bar icon", "Pick the icon style shown in the menu bar.", rightAligned(menuBarIcon_)));
    sections->addWidget(appearance);

    // App presence.
    auto* presence = new SettingsSection("App Presence", "Choose where Tarnwick appears in macOS.");
    presence->setContentSpacing(16);
    appMode_ = menuPicker("Show Tarnwick In");
    for (const auto& choice : kAppModes)
        appMode_->addItem(choice.label, QString(choice.value));
    presence->addContent(new SettingsRow("Show Tarnwick In",
                                         "Choose whether Tarnwick appears in the menu bar, the Dock, or both.",
                                         rightAligned(appMode_)));
    sections->addWidget(presence);
    frame.column->addStretch(1);

    // activated fires only on a user's choice. When the code selects an entry during a refresh,
    // nothing is written back and no loop arises.
    QObject::connect(themePicker_, &QComboBox::activated, this, [this](int index) {
        setSelectedThemeID(themePicker_->itemData(index).toString().toStdString());
    });
    QObject::connect(menuBarIcon_, &QComboBox::activated, this, [this](int index) {
        context_.settings->setMenuBarLogo(menuBarIcon_->itemData(index).toString().toStdString());
        // The page refreshes the status item itself as well as the setting's own observer.
        if (context_.refreshMenuBar)
            context_.refreshMenuBar();
        refreshFromSettings();
    });
    QObject::connect(appMode_, &QComboBox::activated, this, [this](int index) {
        context_.settings->setAppMode(appMode_->itemData(index).toString().toStdString());
        refreshFromSettings();
    });

    // Others (the login item when it could not be changed) may set a value back.
    QPointer<GeneralSettingsDetailView> guard(this);
    // No key is named, because the handler re-reads four settings at once. The call is queued, so
    // it runs after the code that made the change has returned, and guard is tested again at that
    // time.
    settingChanges_ = settings.changes().addObserver(std::nullopt, [guard](const platform::Notification&) {
        QMetaObject::invokeMethod(
            guard.data(), [guard] { if (guard) guard->refreshFromSettings(); }, Qt::QueuedConnection);
    });
    refreshFromSettings();
    // The callback also runs followThemeManager(), so the theme list and swatches are brought up
    // to date along with the label colours.
    SettingsTheme::follow(this, [this, themeTitle, themeLine] {
        const auto colors = SettingsTheme::instance().colors();
        themeTitle->setStyleSheet(colorStyle(SettingsTheme::color(colors.textColor)));
        themeLine->setStyleSheet(colorStyle(SettingsTheme::color(colors.secondaryTextColor)));
        followThemeManager();
    });
}

// Covers the two switches and the icon and presence pickers. The theme picker is left out, as its
// value comes from the manager.
void GeneralSettingsDetailView::refreshFromSettings()
{
    const AppSettings& settings = *context_.settings;
    launchAtLogin_->setChecked(settings.launchAtLogin());
    showMainWindow_->setChecked(settings.showMainWindowOnLaunch());
    selectValue(menuBarIcon_, QString::fromStdString(settings.menuBarLogo()));
    selectValue(appMode_, QString::fromStdString(settings.appMode()));
}

void GeneralSettingsDetailView::followThemeManager()
{
    ThemeManager* manager = SettingsTheme::instance().manager();
    if (!manager)
        return;
    const auto& themes = manager->availableThemes();
    // Clearing and refilling the list moves the current index several times; blocking signals
    // hides these steps from listeners. The earlier blocking state is restored afterwards, not
    // simply switched off.
    const bool blocked = themePicker_->blockSignals(true);
    themePicker_->clear();
    // Only the visible label is altered. The item's data keeps the raw id, which
    // setSelectedThemeID() later passes to the manager.
    for (const auto& theme : themes)
        themePicker_->addItem(ui::withBidiControlsVisible(themeDisplayName(theme.id, theme.name)),
                              QString::fromStdString(theme.id));
    themePicker_->blockSignals(blocked);

    const ThemeDefinition& current = manager->currentTheme();
    // Rules 1 to 3: the picker follows the manager's current theme.
    if (selectedThemeID_.empty() || current.id != knownCurrentThemeID_ ||
        (themes.size() != knownThemeCount_ && selectedThemeID_.empty() && !themes.empty()))
        selectedThemeID_ = current.id;
    // Remembered only after the test above, which compares against the values of the previous run.
    knownCurrentThemeID_ = current.id;
    knownThemeCount_ = themes.size();
    selectValue(themePicker_, QString::fromStdString(selectedThemeID_));

    // The theme's own palette for the appearance, not the replaced dark default.
    const ThemeColors& palette =
        SettingsTheme::instance().colorScheme() == ColorScheme::dark ? current.darkMode : current.lightMode;
    // The order here must match roles, since both arrays are read with the same index.
    const CodableColor* colors[] = {&palette.primaryColor, &palette.secondaryColor, &palette.accentColor,
                                    &palette.backgroundColor};
    const char* roles[] = {"primary", "secondary", "accent", "background"};
    const QString themeName = themeDisplayName(current.id, current.name);
    // Both parts go into a single arg() call, so a theme name that contains "%2" is not itself
    // replaced. For "Ocean" the first swatch is named "Ocean primary color".
    for (std::size_t i = 0; i < swatches_.size(); ++i)
        swatches_[i]->setColor(SettingsTheme::color(*colors[i]), QString("%1 %2 color").arg(themeName, roles[i]));
}

void GeneralSettingsDetailView::setSelectedThemeID(const std::string& id)
{
    // Stored before the manager is told, so a redraw during the switch keeps the new choice. Going
    // from A to B, the manager still reports A at its early announcement, which equals the
    // remembered id, so the selection stays at B; the later redraw sees B as current and agrees.
    selectedThemeID_ = id;
    ThemeManager* manager = SettingsTheme::instance().manager();
    if (!manager)
        return;
    // Rule 4: the choice goes to the manager, which ignores an unknown id.
    manager->switchTheme(id);
    // The manager announces before it changes: draw once the change is done.
    SettingsTheme::instance().announce();
}

} // namespace tarnwick::settings
