/*
 * Builds the page where the user locks the macOS dock to one display, and keeps it in step with
 * the monitor and the stored settings. Clicks write a setting or ask the monitor for something;
 * refresh() then reads both back and brings text, colours and visibility up to date. Changes
 * announced by the monitor or the settings go through scheduleRefresh(), which folds a burst of
 * them into one queued pass. Display rows are cached against the last display list and stored
 * UUID, and rebuilt when either differs. The small functions at the top hold the wording and
 * selection rules apart from the widgets.
 */
#include "app/settings/LockDockSettingsView.h"

#include "app/ui/ReadableColors.h"
#include "app/ui/SettingsBlocks.h"
#include "app/ui/SettingsControls.h"
#include "app/ui/SettingsStyle.h"
#include "app/appsettings/AppSettings.h"
#include "platform/dispatch/MainQueue.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

namespace tarnwick::settings {

namespace {

// Asked for afresh at each call, so a follow callback that runs after a theme change paints with
// the new colours.
ThemeColors colors()
{
    return SettingsTheme::instance().colors();
}

QColor themed(const CodableColor& c)
{
    return SettingsTheme::color(c);
}

// The whole part of a size; a value that is not finite or does not fit prints as 0.
long long wholePart(double value)
{
    // The bound sits just under 2^63, about 9.22e18, because casting a double that long long can't
    // hold is undefined behaviour. So 1512.7 gives 1512, while NaN, infinity and 1e19 give 0.
    if (!std::isfinite(value) || std::fabs(value) >= 9.0e18)
        return 0;
    return static_cast<long long>(std::trunc(value));
}

// The label comes back without a parent, so the caller has to put it in a layout. The accessible
// name is set once from the text: code that changes the text later has to set the name as well, as
// refresh() does for the lock subtitle.
QLabel* secondaryLabel(const QString& text, TextStyle style)
{
    auto* label = wrappingLabel(text);
    label->setFont(textFont(style));
    label->setAccessibleName(text);
    SettingsTheme::follow(label, [label] { label->setStyleSheet(colorStyle(themed(colors().secondaryTextColor))); });
    return label;
}

} // namespace

// The order of the tests decides the label. Missing permission wins over everything else, so an
// enabled lock without permission reads "Needs Permission". A lock that is enabled and permitted
// but not active reads "Off", the same as one that is switched off.
LockDockBadge lockDockBadge(bool hasPermission, bool enabled, bool isActive)
{
    if (!hasPermission)
        return {"Needs Permission", LockDockBadge::Dot::orange};
    if (enabled && isActive)
        return {"Active", LockDockBadge::Dot::green};
    return {"Off", LockDockBadge::Dot::secondary};
}

QString lockDockToggleSubtitle(bool hasPermission, bool enabled, const std::string& lockedDisplayName)
{
    if (!hasPermission)
        return "Grant Accessibility access above to use Lock Dock.";
    // An enabled lock with no display name yet falls through to the general sentence, which avoids
    // "Currently locked to ." with a gap in it.
    if (enabled && !lockedDisplayName.empty())
        return "Currently locked to " + QString::fromStdString(lockedDisplayName) + ".";
    return "Keep the macOS dock on the display you choose.";
}

// Decides which row carries the check mark. With displays A (primary) and B, a stored "B" marks B
// and an empty value marks A. A stored "C" that isn't connected marks neither, because the primary
// display stands in for an empty value and not for an absent display.
bool isDisplaySelected(const LockDockDisplayInfo& display, const std::string& storedUUID)
{
    if (display.uuid == storedUUID)
        return true;
    if (!storedUUID.empty())
        return false;
    return display.isPrimary;
}

QString displaySizeLine(const platform::DisplayRect& frame)
{
    // A frame of 1512.5 by 982 prints as "1512 x 982"; the fraction is cut off, not rounded.
    return QString("%1 x %2").arg(wholePart(frame.width)).arg(wholePart(frame.height));
}

std::optional<std::string> automaticDisplayChoice(const std::string& storedUUID,
                                                  const std::vector<LockDockDisplayInfo>& displays)
{
    // No value tells the caller to leave the setting alone, so a choice made earlier survives even
    // when its display is not in the list.
    if (!storedUUID.empty())
        return std::nullopt;
    // An empty string is a real result here: with no displays the caller stores it, and since the
    // setting stays empty a later pass can still choose. Otherwise the first display in the list
    // is taken, without looking at isPrimary.
    return displays.empty() ? std::string() : displays.front().uuid;
}

// The selection is fixed when the row is built. A click doesn't change the row's look; it calls
// onSelect, and the page replaces the rows once the stored UUID has changed.
DisplaySelectionRow::DisplaySelectionRow(const LockDockDisplayInfo& display, bool isSelected,
                                         std::function<void()> onSelect, QWidget* parent)
    : QPushButton(parent), selected_(isSelected)
{
    setFlat(true);
    setCheckable(false);
    // The style sheets below select by this name, which keeps the row's background and border off
    // the labels inside it. Rename it here and in both style strings together.
    setObjectName("DisplaySelectionRow");
    const QString name = QString::fromStdString(display.name);
    setAccessibleName(name);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    auto* mark = symbolLabel(isSelected ? "checkmark.circle.fill" : "circle", 22, this);
    auto* symbol = symbolLabel(display.isPrimary ? "display" : "rectangle.on.rectangle", 22, this);
    row->addWidget(mark);
    row->addWidget(symbol);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* title = new QLabel(name, this);
    title->setFont(textFont(TextStyle::body, QFont::Medium));
    size_ = new QLabel(displaySizeLine(display.frame), this);
    size_->setFont(textFont(TextStyle::caption));
    size_->setAccessibleName(size_->text());
    text->addWidget(title);
    text->addWidget(size_);
    row->addLayout(text, 1);
    // Stays null for a display that isn't primary, so the theme callback has to test it before
    // styling.
    QLabel* primary = nullptr;
    if (display.isPrimary) {
        primary = new QLabel("Primary", this);
        primary->setFont(textFont(TextStyle::caption2, QFont::DemiBold));
        primary->setAccessibleName("Primary");
        row->addWidget(primary);
    }
    // A push button works out its size from its own text and icon, and this one has neither.
    // Without the layout's height as a minimum the row would be squeezed and its two lines cut
    // off.
    setMinimumHeight(row->sizeHint().height());
    // The test matters because calling an empty std::function throws.
    QObject::connect(this, &QPushButton::clicked, this, [onSelect = std::move(onSelect)] {
        if (onSelect)
            onSelect();
    });
    SettingsTheme::follow(this, [this, mark, symbol, title, primary, isSelected] {
        const auto c = colors();
        const QColor accent = themed(c.accentColor);
        setSymbol(mark, isSelected ? "checkmark.circle.fill" : "circle",
                  isSelected ? accent : themed(c.secondaryTextColor), 22);
        // Reads the symbol's name back from the label, so the choice between the two display
        // symbols is made in one place, where the label is created.
        setSymbol(symbol, symbol->property("symbolName").toString().toStdString(), themed(c.textColor), 22);
        title->setStyleSheet(colorStyle(themed(c.textColor)));
        size_->setStyleSheet(colorStyle(themed(c.secondaryTextColor)));
        // The accent on its own wash, deepened where it would not read (on a selected row too).
        auto withOpacity = [](QColor c, float opacity) {
            c.setAlphaF(opacity);
            return c;
        };
        // The two washes given to readableOnPage match what is drawn: 0.1 is the background of a
        // selected row and 0.2 this label's own. Change an opacity in a style string and it has to
        // change here too, or the text colour is worked out for the wrong background.
        if (primary)
            primary->setStyleSheet(QString("color: %1; background: rgba(%2, %3, %4, 0.2); border-radius: 7px; "
                                           "padding: 1px 6px;")
                                       .arg(readableOnPage(accent, 4.5, {withOpacity(accent, 0.1), withOpacity(accent, 0.2)}).name())
                                       .arg(accent.red())
                                       .arg(accent.green())
                                       .arg(accent.blue()));
        // Both styles have a 2px border, transparent when the row isn't selected, so the content
        // doesn't shift when the selection moves.
        if (isSelected)
            setStyleSheet(QString("#DisplaySelectionRow { background: rgba(%1, %2, %3, 0.1); border: 2px solid %4; "
                                  "border-radius: 8px; }")
                              .arg(accent.red())
                              .arg(accent.green())
                              .arg(accent.blue())
                              .arg(accent.name()));
        else
            setStyleSheet("#DisplaySelectionRow { background: transparent; border: 2px solid transparent; "
                          "border-radius: 8px; }");
    });
}

// The widgets are all built before the theme callback and the observers are attached, because
// those lead to refresh(), which uses nearly every member. The monitor and the main queue are kept
// by reference and must outlive the page.
LockDockSettingsView::LockDockSettingsView(const SettingsPageContext& context, LockDockMonitor& monitor,
                                           platform::MainQueue& mainQueue, QWidget* parent)
    : QWidget(parent), context_(context), monitor_(monitor), main_(mainQueue)
{
    PageFrame frame = makePageFrame(this);
    auto* headerRow = new QHBoxLayout;
    headerRow->addWidget(new SettingsPageHeader(
        "Lock Dock", "Keep the macOS dock attached to one display when you use multiple monitors.", frame.body), 1);
    auto* badge = new QFrame;
    badge->setObjectName("LockDockBadge");
    auto* badgeRow = new QHBoxLayout(badge);
    badgeRow->setContentsMargins(10, 4, 10, 4);
    badgeRow->setSpacing(6);
    badgeDot_ = new QLabel(badge);
    // Fixed at 8 by 8 so that the 4px corner radius set in refresh() makes a full circle.
    badgeDot_->setFixedSize(8, 8);
    badgeText_ = new QLabel(badge);
    badgeText_->setFont(textFont(TextStyle::subheadline, QFont::DemiBold));
    badgeRow->addWidget(badgeDot_);
    badgeRow->addWidget(badgeText_);
    headerRow->addWidget(badge, 0, Qt::AlignTop);
    frame.column->addLayout(headerRow);

    // Permission.
    permission_ = new SettingsSection("Accessibility Access Needed",
                                      "Lock Dock needs Accessibility access before it can keep the dock on one display.");
    permission_->addContent(new InfoCard("lock.shield", "Enable Accessibility Access",
                                         "Tarnwick needs Accessibility access to keep the dock on the display you choose.",
                                         InfoCard::Style::info));
    auto* buttons = new QWidget;
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    auto* grant = prominentButton("Grant Accessibility Permission", "lock.shield");
    auto* check = new QPushButton("Check Again");
    check->setAccessibleName("Check Again");
    buttonRow->addWidget(grant);
    buttonRow->addWidget(check);
    buttonRow->addStretch(1);
    permission_->addContent(buttons);
    permission_->addContent(secondaryLabel(
        "Turn on Tarnwick in Accessibility Settings, then come back here and click Check Again.", TextStyle::callout));
    stillNotWorking_ = new InfoCard("exclamationmark.circle", "Still Not Working?",
                                    "If Tarnwick still isn't detected, remove it from Accessibility and add it again.",
                                    InfoCard::Style::warning);
    permission_->addContent(stillNotWorking_);
    frame.column->addWidget(permission_);

    // Lock Dock.
    auto* lock = new SettingsSection("Lock Dock", "Keep the dock from jumping to another display.");
    lockSwitch_ = new ToggleSwitch("Lock the dock to one display");
    // The handler stores the wish and refreshes at once, so the switch, badge and sections show
    // what the settings now hold and don't wait for the queued notification.
    lockSwitch_->onRequest = [this](bool wanted) {
        context_.settings->setLockDockEnabled(wanted);
        refresh();
    };
    // The subtitle starts empty; refresh() fills it from lockDockToggleSubtitle().
    lockRow_ = new SettingsRow("Lock the dock to one display", QString(), lockSwitch_);
    lock->addContent(lockRow_);
    // Holds the divider together with the hint, so that hiding the block doesn't leave a stray
    // line under the switch.
    hintBlock_ = new QWidget;
    auto* hintColumn = new QVBoxLayout(hintBlock_);
    hintColumn->setContentsMargins(0, 0, 0, 0);
    hintColumn->addWidget(divider());
    hint_ = secondaryLabel("Best for multi-monitor setups where the dock keeps jumping screens.", TextStyle::callout);
    hintColumn->addWidget(hint_);
    lock->addContent(hintBlock_);
    frame.column->addWidget(lock);

    // Locked display.
    displays_ = new SettingsSection("Locked Display", "Choose which display should keep the dock.");
    auto* listHeader = new QWidget;
    auto* listHeaderRow = new QHBoxLayout(listHeader);
    listHeaderRow->setContentsMargins(0, 0, 0, 0);
    auto* available = secondaryLabel("Available Displays", TextStyle::subheadline);
    available->setFont(textFont(TextStyle::subheadline, QFont::Medium));
    listHeaderRow->addWidget(available, 1);
    refresh_ = new QPushButton;
    // The symbols in the theme's text colour, followed: a dark symbol vanishes on a dark page.
    SettingsTheme::follow(refresh_, [refresh = refresh_, check] {
        const QColor text = SettingsTheme::color(SettingsTheme::instance().colors().textColor);
        refresh->setIcon(symbolIcon("arrow.clockwise", text, 14));
        // This button sits in the permission section but shares the callback followed through
        // refresh_, so it must not be deleted before that button.
        check->setIcon(symbolIcon("arrow.clockwise", text, 14));
    });
    refresh_->setAccessibleName("Refresh Displays");
    refresh_->setToolTip("Refresh Displays");
    listHeaderRow->addWidget(refresh_);
    displays_->addContent(listHeader);
    displayList_ = new QWidget;
    auto* listColumn = new QVBoxLayout(displayList_);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(8);
    displays_->addContent(displayList_);
    // Takes the place of displayList_ when there are fewer than two displays; rebuildDisplays()
    // shows one or the other.
    oneDisplay_ = new QWidget;
    auto* oneRow = new QHBoxLayout(oneDisplay_);
    oneRow->setContentsMargins(0, 0, 0, 0);
    auto* oneSymbol = symbolLabel("display", 16, oneDisplay_);
    oneRow->addWidget(oneSymbol);
    oneRow->addWidget(secondaryLabel("Connect another display to choose where the dock should stay.", TextStyle::body), 1);
    SettingsTheme::follow(oneSymbol, [oneSymbol] { setSymbol(oneSymbol, "display", themed(colors().secondaryTextColor), 16); });
    displays_->addContent(oneDisplay_);
    frame.column->addWidget(displays_);

    // Behaviour.
    behavior_ = new SettingsSection("Behavior", "Choose how Tarnwick keeps the dock in place.");
    autoRelocate_ = new ToggleSwitch("Move the dock back automatically");
    autoRelocate_->onRequest = [this](bool wanted) {
        context_.settings->setLockDockAutoRelocate(wanted);
        refresh();
    };
    behavior_->addContent(new SettingsRow("Move the dock back automatically",
                                          "If macOS moves the dock to another display, Tarnwick will move it back when needed.",
                                          autoRelocate_));
    behavior_->addContent(divider());
    auto* moveRow = new QWidget;
    auto* moveLayout = new QHBoxLayout(moveRow);
    moveLayout->setContentsMargins(0, 0, 0, 0);
    auto* moveText = new QVBoxLayout;
    auto* moveTitle = new QLabel("Move Dock Now");
    moveTitle->setFont(textFont(TextStyle::title3, QFont::DemiBold));
    moveText->addWidget(moveTitle);
    moveText->addWidget(secondaryLabel("Manually move the dock back to the selected display.", TextStyle::body));
    moveLayout->addLayout(moveText, 1);
    moveNow_ = new QPushButton(symbolIcon("arrow.right.to.line", palette().color(QPalette::ButtonText), 14), "Move Now");
    moveNow_->setAccessibleName("Move Now");
    moveLayout->addWidget(moveNow_);
    behavior_->addContent(moveRow);
    frame.column->addWidget(behavior_);
    frame.column->addStretch(1);

    QObject::connect(grant, &QPushButton::clicked, this, [this] {
        monitor_.promptForAccessibilityPermissions();
        // Drops a recheck still waiting from an earlier click, so repeated clicks leave one
        // pending, 800 ms after the last.
        permissionRecheck_.cancel();
        LockDockMonitor* monitor = &monitor_;
        // The delayed work tests the guard before it touches the monitor pointer, so nothing is
        // called once the page is gone.
        QPointer<LockDockSettingsView> guard(this);
        permissionRecheck_ = main_.postAfter(std::chrono::milliseconds(800), [guard, monitor] {
            if (guard)
                monitor->checkAccessibilityPermissions();
        });
    });
    QObject::connect(check, &QPushButton::clicked, this, [this] { monitor_.checkAccessibilityPermissions(); });
    QObject::connect(refresh_, &QPushButton::clicked, this, [this] { monitor_.updateAvailableDisplays(); });
    QObject::connect(moveNow_, &QPushButton::clicked, this, [this] { monitor_.relocateDockToLockedDisplay(); });
    SettingsTheme::follow(this, [this, badge, moveTitle] {
        const auto c = colors();
        const QColor surface = themed(c.surfaceColor);
        badge->setStyleSheet(QString("#LockDockBadge { background: rgba(%1, %2, %3, %4); border-radius: 12px; }")
                                 .arg(surface.red())
                                 .arg(surface.green())
                                 .arg(surface.blue())
                                 .arg(surface.alphaF()));
        badgeText_->setStyleSheet(colorStyle(themed(c.textColor)));
        moveTitle->setStyleSheet(colorStyle(themed(c.textColor)));
        // The dot's colour comes from the theme but is worked out in refresh(), so a theme change
        // has to run it too.
        refresh();
    });

    QPointer<LockDockSettingsView> guard(this);
    // The refresh is queued, not run inside the notification. A click on a display row writes a
    // setting, and a refresh on the spot could delete that row while its click handler is still
    // running.
    monitorChanges_ = monitor_.observeChanges([guard] {
        QMetaObject::invokeMethod(
            guard.data(), [guard] { if (guard) guard->scheduleRefresh(); }, Qt::QueuedConnection);
    });
    settingChanges_ = context_.settings->changes().addObserver(std::nullopt, [guard](const platform::Notification&) {
        QMetaObject::invokeMethod(
            guard.data(), [guard] { if (guard) guard->scheduleRefresh(); }, Qt::QueuedConnection);
    });

    // Shown: refresh the displays with the automatic choice, then check the permission.
    AppSettings* settings = context_.settings;
    // The automatic choice waits for this callback because it needs the updated display list. The
    // guard is tested first, since the page may have been closed by the time it runs.
    monitor_.updateAvailableDisplays([guard, settings, monitor = &monitor_] {
        if (!guard)
            return;
        if (auto choice = automaticDisplayChoice(settings->lockDockDisplayUUID(), monitor->availableDisplays()))
            settings->setLockDockDisplayUUID(*choice);
        guard->refresh();
    });
    monitor_.checkAccessibilityPermissions();
    // Fills the page with what is known now; later results from the two requests above arrive
    // through the callback and the observers.
    refresh();
}

LockDockSettingsView::~LockDockSettingsView()
{
    permissionRecheck_.cancel();
}

QLabel* LockDockSettingsView::lockSubtitle() const
{
    // The cast holds because the constructor assigns lockRow_ a SettingsRow. Putting another kind
    // of widget there would make this undefined behaviour.
    return static_cast<SettingsRow*>(lockRow_)->subtitleLabel();
}

// Finds the rows as children of displayList_, so the result is empty when fewer than two displays
// are connected. The pointers are good until the next rebuild, which deletes the rows.
std::vector<DisplaySelectionRow*> LockDockSettingsView::displayRows() const
{
    std::vector<DisplaySelectionRow*> rows;
    for (auto* row : displayList_->findChildren<DisplaySelectionRow*>())
        rows.push_back(row);
    return rows;
}

void LockDockSettingsView::scheduleRefresh()
{
    // If three settings change in a row, the first queues a refresh and the other two return here,
    // so the page is brought up to date once, with all three values.
    if (refreshQueued_)
        return;
    refreshQueued_ = true;
    QPointer<LockDockSettingsView> guard(this);
    QMetaObject::invokeMethod(
        this, [guard] { if (guard) guard->refresh(); }, Qt::QueuedConnection);
}

void LockDockSettingsView::refresh()
{
    // Cleared before anything is read, so a change that arrives during this pass queues another
    // one and isn't lost.
    refreshQueued_ = false;
    // Covers a call before the badge exists. The other widgets are used below without a test, so
    // refresh() must not be called halfway through the constructor.
    if (!badgeText_)
        return;
    const AppSettings& s = *context_.settings;
    const bool permitted = monitor_.hasAccessibilityPermission();
    const bool enabled = s.lockDockEnabled();
    badge_ = lockDockBadge(permitted, enabled, monitor_.isActive());
    badgeText_->setText(badge_.label);
    badgeText_->setAccessibleName(badge_.label);
    // The colour is adjusted to the contrast meant for drawn marks, not the higher-level text
    // value used for the "Primary" label.
    const QColor dot = readableOnPage(badge_.dot == LockDockBadge::Dot::orange  ? warningColour()
                                      : badge_.dot == LockDockBadge::Dot::green ? successColour()
                                                                                : themed(colors().secondaryTextColor),
                                      ui::kDrawnMarkContrast);
    badgeDot_->setStyleSheet(QString("background: %1; border-radius: 4px;").arg(dot.name()));

    permission_->setVisible(!permitted);
    stillNotWorking_->setVisible(monitor_.needsPermissionReset());
    lockSwitch_->setChecked(enabled);
    // The switch shows the stored value even when it can't be used. If permission is withdrawn
    // while the lock is on, it stays on but greyed out, the badge reads "Needs Permission", and
    // the display and behaviour sections stay visible because they depend on the setting alone.
    lockSwitch_->setEnabled(permitted);
    const QString subtitle = lockDockToggleSubtitle(permitted, enabled, monitor_.lockedDisplayName());
    lockSubtitle()->setText(subtitle);
    lockSubtitle()->setAccessibleName(subtitle);
    hintBlock_->setVisible(permitted && !enabled);
    displays_->setVisible(enabled);
    behavior_->setVisible(enabled);
    autoRelocate_->setChecked(s.lockDockAutoRelocate());
    rebuildDisplays();
}

// Visibility and the Move Now button are set on each pass, before the early return; the rows
// themselves are replaced when their data has changed.
void LockDockSettingsView::rebuildDisplays()
{
    const auto displays = monitor_.availableDisplays();
    const std::string stored = context_.settings->lockDockDisplayUUID();
    const bool several = displays.size() > 1;
    displayList_->setVisible(several);
    oneDisplay_->setVisible(!several);
    moveNow_->setEnabled(several);
    // Keeping unchanged rows avoids losing keyboard focus or a press in progress on unrelated
    // refreshes. rowsBuilt_ lets the first pass through, since an empty list and an empty UUID
    // would match the initial cached values.
    if (rowsBuilt_ && displays == shownDisplays_ && stored == shownUUID_)
        return;
    rowsBuilt_ = true;
    shownDisplays_ = displays;
    shownUUID_ = stored;
    auto* column = displayList_->layout();
    // takeAt() hands over the layout item but not its widget, so both are deleted here. The
    // widgets go at once and not through deleteLater(), so displayRows() can't find old rows
    // beside the new ones. This is also why a rebuild must not run from within a row's own click.
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* w = item->widget())
            delete w;
        delete item;
    }
    // The empty list has already been recorded as shown, so later passes with the same single
    // display stop at the comparison above.
    if (!several)
        return;
    for (const auto& display : displays) {
        // The click handler keeps its own copy of the UUID and the settings pointer, and no
        // reference to the loop's display, which is gone by the time the user clicks.
        const std::string uuid = display.uuid;
        AppSettings* settings = context_.settings;
        column->addWidget(new DisplaySelectionRow(display, isDisplaySelected(display, stored),
                                                  [settings, uuid] { settings->setLockDockDisplayUUID(uuid); }));
    }
}

} // namespace tarnwick::settings
