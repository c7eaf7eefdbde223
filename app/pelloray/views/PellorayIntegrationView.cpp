/*
 * Shows and edits one preset's choice of visible docks on three stacked pages, picked from the
 * settings, the connection status and the dock count. Toggling, selecting all and deselecting all
 * go through setSelectedDocks, which updates the working set, saves it when docks are known and
 * schedules a redraw; a failed save rolls the store back and reloads the set. Outside changes
 * arrive through observers that queue a redraw on the main queue, guarded by a weak pointer to
 * alive_. The constructor builds the three pages before its first render, because render writes to
 * widgets made by makeDockList. The stored selection is first loaded in showEvent.
 */
#include "app/pelloray/views/PellorayIntegrationView.h"

#include "app/ui/ReadableColors.h"
#include "app/ui/ScrolledAccessibility.h"
#include "app/ui/SheetStyle.h"
#include "app/mainwindow/MainWindowServices.h"
#include "app/mainwindow/MainWindowStyle.h"
#include "app/pelloray/views/PellorayRow.h"
#include "app/ui/SettingsControls.h"
#include "app/appsettings/AppSettings.h"
#include "app/ui/ImageResources.h"
#include "core/pelloray/PresetPellorayConfiguration.h"
#include "core/pelloray/SharedConstants.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <iostream>
#include <map>

namespace tarnwick {

using actionviews::TextStyle;

namespace {

// The accessible name equals the visible text, and button() finds a button by that name, so
// changing the text changes the lookup key too. The caller gives the button a parent by adding it
// to a layout.
QPushButton* textButton(const QString& text, bool prominent)
{
    auto* button = new QPushButton(text);
    button->setAccessibleName(text);
    button->setDefault(prominent);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The button has no text, so the accessible name is the only name a screen reader or button() can
// use.
QPushButton* symbolButton(const std::string& symbol, int size, const QColor& color, const QString& accessibleName)
{
    auto* button = new QPushButton;
    button->setFlat(true);
    button->setIcon(QIcon(actionviews::symbolPixmap(symbol, size, color)));
    button->setIconSize(QSize(size, size));
    button->setAccessibleName(accessibleName);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet("QPushButton { border: none; background: transparent; padding: 2px; }");
    return button;
}

QLabel* wrappedText(const QString& text, const QColor& color)
{
    auto* label = actionviews::textLabel(text, TextStyle::body, color);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    // The fixed width has to match the one passed to heightForWidth below, or the reserved height
    // belongs to a different line wrapping.
    label->setFixedWidth(400);
    // Centred in a column, a wrapped label is not asked for its height at this width.
    label->setMinimumHeight(label->heightForWidth(400));
    return label;
}

// The centred column of the two states without a list.
QWidget* promptColumn(const std::string& symbol, const QString& title, const QString& message, const ThemeColors& colors,
                      QVBoxLayout*& column)
{
    // The stretches before and after the column share the spare height equally, which keeps the
    // prompt centred vertically. The column goes back through the reference parameter so that the
    // caller can append its buttons under the message.
    auto* page = new QWidget;
    auto* outer = new QVBoxLayout(page);
    outer->addStretch();
    column = new QVBoxLayout;
    column->setSpacing(16);
    column->addWidget(actionviews::symbolLabel(symbol, 48, themeColor(colors.secondaryTextColor, 0.5)), 0,
                      Qt::AlignHCenter);
    auto* titleLabel =
        actionviews::textLabel(title, TextStyle::headline, themeColor(colors.textColor), nullptr, QFont::DemiBold);
    titleLabel->setWordWrap(false);
    column->addWidget(titleLabel, 0, Qt::AlignHCenter);
    column->addWidget(wrappedText(message, themeColor(colors.secondaryTextColor)), 0, Qt::AlignHCenter);
    outer->addLayout(column);
    outer->addStretch();
    page->setAccessibleName(title);
    return page;
}

QFrame* divider()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

} // namespace

PellorayIntegrationView::PellorayIntegrationView(std::shared_ptr<DockPreset> preset, Services services, QWidget* parent)
    : QWidget(parent), preset_(std::move(preset)), services_(std::move(services))
{
    // integration() dereferences this pointer without a check, so the fallback has to be in place
    // before the observers and the first render use it.
    if (!services_.integration)
        services_.integration = TarnwickIntegration::shared();
    setAccessibleName("Pelloray");
    setObjectName("pellorayIntegration");
    // A plain QWidget subclass doesn't paint a style sheet background unless this attribute is
    // set. The selector below uses the object name so that the child widgets don't take the
    // background as well.
    setAttribute(Qt::WA_StyledBackground);
    const auto colors = currentThemeColors();
    setStyleSheet(QString("#pellorayIntegration { background: %1; }").arg(cssColor(themeColor(colors.surfaceColor, 0.1))));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget;
    // The pages are added in the order of the State enumerators, because render and button() use
    // the state's number as the page index: notConnected is 0, noDocks is 1 and dockList is 2.
    // Reordering either one alone shows the wrong page.
    pages_->addWidget(makeNotConnected());
    pages_->addWidget(makeNoDocks());
    pages_->addWidget(makeDockList());
    layout->addWidget(pages_);

    // Observers hear of a change before it happens: redraw on the next turn of the main queue.
    auto alive = std::weak_ptr<bool>(alive_);
    // This observer posts its own task instead of using scheduleRender, because the selection must
    // be matched to the new docks before the redraw. Before the first showing only the redraw
    // happens, so a preset whose section was never opened isn't rewritten. The weak pointer is
    // checked when the task runs, as the view may be gone by then.
    docksObserver_ = integration().changes().addObserver("availableDocks", [this, alive](const platform::Notification&) {
        platform::MainQueue::shared().post([this, alive] {
            if (!alive.lock())
                return;
            if (appeared_)
                loadSelection();
            render();
        });
    });
    // scheduleRender posts to the main queue as well, so the status is read after the change has
    // taken effect.
    statusObserver_ = integration().changes().addObserver("connectionStatus", [this, alive](const platform::Notification&) {
        if (alive.lock())
            scheduleRender();
    });
    // Both settings are inputs of chooseState, so switching either one can change the page.
    for (auto key : {AppSettings::Key::integrateWithPelloray, AppSettings::Key::pellorayWyrloEnabled})
        settingsObservers_.push_back(appSettings().changes().addObserver(
            std::string(AppSettings::keyName(key)), [this, alive](const platform::Notification&) {
                if (alive.lock())
                    scheduleRender();
            }));
    // Any change to the preset asks for a redraw, including those this view makes itself;
    // renderPending_ merges the repeats.
    presetObservation_ = preset_->observe([this, alive](std::string_view) {
        if (alive.lock())
            scheduleRender();
    });
    // Gives the widgets a valid state before the view is shown. The working set is still empty
    // here, so the count is corrected by the first showEvent.
    render();
}

PellorayIntegrationView::~PellorayIntegrationView()
{
    *alive_ = false;
}

AppSettings& PellorayIntegrationView::appSettings() const
{
    return services_.settings ? *services_.settings : AppSettings::shared();
}

// The settings are tested before the connection: with both off the result is notConnected even if
// three docks are listed. With one setting on, a connection with 0 docks gives noDocks, and so
// does any status other than connected, whatever the dock count.
PellorayIntegrationView::State PellorayIntegrationView::chooseState(bool integrateWithPelloray, bool pellorayWyrloEnabled,
                                                                    TarnwickIntegration::ConnectionStatus status,
                                                                    std::size_t dockCount)
{
    if (!integrateWithPelloray && !pellorayWyrloEnabled)
        return State::notConnected;
    if (status == TarnwickIntegration::ConnectionStatus::connected && dockCount > 0)
        return State::dockList;
    return State::noDocks;
}

// Keeps the integration's dock order, which saveSelection carries over into the stored lists.
std::vector<std::string> PellorayIntegrationView::currentIds() const
{
    std::vector<std::string> ids;
    for (const auto& dock : integration().availableDocks())
        ids.push_back(dock.id);
    return ids;
}

void PellorayIntegrationView::print(const std::string& line) const
{
    if (services_.console)
        services_.console(line);
    else
        std::cout << line << std::endl;
}

// ---- Selection ----------------------------------------------------------------------------------

std::set<std::string> PellorayIntegrationView::storedSelection() const
{
    // Three cases: a preset without a stored configuration shows every current dock; with no docks
    // known, the stored ids are returned unchanged because there is no list to match them against;
    // otherwise the stored choice is normalized to the current ids. This only reads, and writing a
    // normalized choice back is left to loadSelection.
    const auto ids = currentIds();
    auto stored = pellorayConfiguration(*preset_);
    if (!stored)
        return {ids.begin(), ids.end()};
    if (ids.empty())
        return {stored->visibleDockIds.begin(), stored->visibleDockIds.end()};
    auto normalized = stored->normalized(ids);
    return {normalized.visibleDockIds.begin(), normalized.visibleDockIds.end()};
}

// Brings the working set in line with the store and the current docks. It can write as well as
// read: a stored configuration that differs from its normalized form is saved first, and
// setSelectedDocks saves again if the resulting set differs from the working one. A preset with no
// configuration therefore gets one, with all docks visible, once docks are known.
void PellorayIntegrationView::loadSelection()
{
    const auto ids = currentIds();
    auto stored = pellorayConfiguration(*preset_);
    if (stored && !ids.empty()) {
        auto normalized = stored->normalized(ids);
        // Comparing first avoids a store save each time the section is shown with nothing to
        // correct.
        if (normalized != *stored && !saveConfiguration(normalized))
            return; // the failed save already reloaded the selection
    }
    setSelectedDocks(storedSelection());
}

// The single path by which a new selection is taken over. The working set changes before the save,
// because saveSelection builds the configuration from it.
void PellorayIntegrationView::setSelectedDocks(std::set<std::string> selection)
{
    // An unchanged set causes neither a save nor a redraw, which lets loadSelection call this on
    // every showing.
    if (selection == selectedDocks_)
        return;
    selectedDocks_ = std::move(selection);
    // Without docks the preset keeps its stored choice: saving now would store two empty lists.
    if (!integration().availableDocks().empty())
        saveSelection();
    scheduleRender();
}

// Splits the current docks into visible and hidden, so each known id lands in exactly one list.
// With docks a, b, c and the selection {a, c, x}, visible becomes a, c and hidden becomes b; x is
// left out because only current ids are walked.
void PellorayIntegrationView::saveSelection()
{
    PellorayConfiguration configuration;
    for (const auto& id : currentIds())
        (selectedDocks_.contains(id) ? configuration.visibleDockIds : configuration.hiddenDockIds).push_back(id);
    saveConfiguration(configuration);
}

// Puts the configuration on the preset first and then commits the preset's context. The order
// matters for a failure, where the rollback has to undo a change already made on the object.
bool PellorayIntegrationView::saveConfiguration(const PellorayConfiguration& configuration)
{
    setPellorayConfiguration(*preset_, configuration);
    auto* context = preset_->managedObjectContext();
    // A preset without a context has nothing to commit to; the change stays on the object and
    // counts as success.
    if (!context)
        return true;
    auto saved = context->save();
    if (saved)
        return true;
    const auto& description = saved.error().localizedDescription;
    print("Failed to save Pelloray configuration: " + description);
    // What is shown must be what is stored.
    context->rollback();
    // Assigned directly and not through setSelectedDocks, which would start another save from
    // inside the failed one. It must follow the rollback, so that storedSelection reads the
    // restored configuration.
    selectedDocks_ = storedSelection();
    scheduleRender();
    if (services_.showFailure)
        services_.showFailure("Failed to save changes: " + description);
    return false;
}

// Works on a copy, because setSelectedDocks compares the new set with selectedDocks_ and would see
// no change if the member had been edited in place.
void PellorayIntegrationView::toggleDock(const std::string& id)
{
    auto selection = selectedDocks_;
    // erase returns the number of ids removed: 1 means the dock was selected and is now off, 0
    // means it wasn't, so it is inserted.
    if (!selection.erase(id))
        selection.insert(id);
    setSelectedDocks(std::move(selection));
}

void PellorayIntegrationView::selectAll()
{
    // Takes only the ids known now, so the selection is replaced and not merged with older ids.
    auto ids = currentIds();
    setSelectedDocks({ids.begin(), ids.end()});
}

void PellorayIntegrationView::deselectAll()
{
    setSelectedDocks({});
}

// Only asks the integration to load. A list that changes as a result reaches the view through the
// availableDocks observer, which reloads the selection and redraws.
void PellorayIntegrationView::refreshDocks()
{
    integration().loadAvailableDocks();
}

void PellorayIntegrationView::setPellorayOnlyMode(bool on)
{
    preset_->setPellorayOnlyMode(on);
    auto* context = preset_->managedObjectContext();
    if (!context)
        return;
    if (auto saved = context->save(); !saved) {
        // The rollback returns the preset to its stored mode, and the render scheduled below then
        // sets the switch back to match.
        context->rollback();
        if (services_.showFailure)
            services_.showFailure("Failed to save changes: " + saved.error().localizedDescription);
    }
    scheduleRender();
}

// The view doesn't open the window itself: it posts a notification that names the tab by the
// category's title, so whoever handles it has to match on that title.
void PellorayIntegrationView::openSettings(settings::SettingsCategory category)
{
    platform::NotificationCenter::defaultCenter().post(
        SharedConstants::openPelloraySettingsNotification,
        std::map<std::string, std::string>{{"tab", std::string(settings::title(category))}});
}

// Keeps showingOnlyModeInfo_ true to the popup, which can hide without setShowingOnlyModeInfo
// being called. Without it, the next press of the info button would try to hide a popup that is
// already gone. The event is only watched and goes on as usual.
bool PellorayIntegrationView::eventFilter(QObject* watched, QEvent* event)
{
    // A popup closes itself on a click elsewhere.
    if (watched == info_ && event->type() == QEvent::Hide)
        showingOnlyModeInfo_ = false;
    return QWidget::eventFilter(watched, event);
}

void PellorayIntegrationView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each time the editor brings the section into view; a window coming back from the
    // minimised state is not one.
    if (event->spontaneous())
        return;
    // Set before the refresh, so that a dock list change from here on also reloads the selection.
    appeared_ = true;
    refreshDocks();
    loadSelection();
    // Draws at once and not through the queue, so the section doesn't first appear with its
    // earlier contents.
    render();
}

// ---- Drawing ------------------------------------------------------------------------------------

void PellorayIntegrationView::scheduleRender()
{
    // Several requests in one turn become one redraw: toggling a dock asks once from
    // setSelectedDocks and can ask again through the preset's observer, yet a single task is
    // queued.
    if (renderPending_)
        return;
    renderPending_ = true;
    platform::MainQueue::shared().post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock())
            return;
        // Cleared before render, so that a change made while drawing can still queue the next
        // redraw.
        renderPending_ = false;
        render();
    });
}

// Rebuilds what is shown from the integration, the settings, the preset and selectedDocks_,
// without changing any of them. state_ must be set before the page is switched, and rows are
// touched only when the list page is the one shown.
void PellorayIntegrationView::render()
{
    const auto& docks = integration().availableDocks();
    state_ = chooseState(appSettings().integrateWithPelloray(), appSettings().pellorayWyrloEnabled(),
                         integration().connectionStatus(), docks.size());
    pages_->setCurrentIndex(static_cast<int>(state_));
    onlyMode_->setChecked(preset_->pellorayOnlyMode());
    if (state_ == State::dockList)
        renderRows();
    std::size_t selectedCount = selectedDocks_.size();
    // With docks a, b, c and the selection {a, c} this reads "2 of 3 visible". The accessible name
    // is updated along with it, or a screen reader would keep the old count.
    count_->setText(QString("%1 of %2 visible").arg(selectedCount).arg(docks.size()));
    count_->setAccessibleName(count_->text());
}

void PellorayIntegrationView::renderRows()
{
    const auto& docks = integration().availableDocks();
    // The rows are replaced only if the dock data differs from what they were built from. A
    // changed selection alone keeps the widgets and goes through the setSelected loop at the end.
    if (docks != shownDocks_) {
        // Rows are rebuilt later than the click that may have asked for it, never under it.
        for (auto* row : rows()) {
            // Leaving the layout at once is what removes a row from rows(), which walks the
            // layout; the widget itself lives until deleteLater takes effect. rows() returned a
            // separate vector, so removing items here doesn't disturb the loop.
            listColumn_->removeWidget(row);
            row->hide();
            row->deleteLater();
        }
        int index = 0;
        for (const auto& dock : docks) {
            auto* row = new PellorayRow(
                dock, selectedDocks_.contains(dock.id),
                [this, id = dock.id, alive = std::weak_ptr<bool>(alive_)] {
                    if (alive.lock())
                        toggleDock(id);
                },
                kPreviewLimit, listBody_);
            // Inserting at 0, 1, 2 and so on keeps the rows in dock order and ahead of the stretch
            // that makeDockList put at the end.
            listColumn_->insertWidget(index++, row);
        }
        shownDocks_ = docks;
    }
    for (auto* row : rows())
        row->setSelected(selectedDocks_.contains(row->dock().id));
}

std::vector<PellorayRow*> PellorayIntegrationView::rows() const
{
    // The stretch at the end of the column has no widget, so the cast gives null and it is
    // skipped.
    std::vector<PellorayRow*> out;
    for (int i = 0; i < listColumn_->count(); ++i)
        if (auto* row = qobject_cast<PellorayRow*>(listColumn_->itemAt(i)->widget()))
            out.push_back(row);
    return out;
}

QPushButton* PellorayIntegrationView::button(const QString& accessibleName) const
{
    // Searches only the page of the current state, since "Refresh" and the settings button exist
    // on pages that may be hidden. Returns null when no name matches exactly.
    for (auto* b : pages_->widget(static_cast<int>(state_))->findChildren<QPushButton*>())
        if (b->accessibleName() == accessibleName)
            return b;
    return nullptr;
}

void PellorayIntegrationView::setShowingOnlyModeInfo(bool showing)
{
    showingOnlyModeInfo_ = showing;
    if (!showing) {
        // Hiding also reaches eventFilter, which clears the flag again with the same value.
        info_->hide();
        return;
    }
    // The size must be settled before the move, because centring uses the popup's width. With the
    // button's centre at x 500 and a popup 300 wide, the left edge goes to 350.
    info_->adjustSize();
    const QPoint below = infoButton_->mapToGlobal(QPoint(infoButton_->width() / 2, infoButton_->height()));
    info_->move(below.x() - info_->width() / 2, below.y());
    info_->show();
}

QWidget* PellorayIntegrationView::makeNotConnected()
{
    const auto colors = currentThemeColors();
    QVBoxLayout* column = nullptr;
    auto* page = promptColumn("puzzlepiece.extension.fill", "Pelloray isn't connected",
                              "Connect Pelloray in Settings → Wyrlo Integrations to choose which docks this preset "
                              "shows. The original bridge is in Settings → Integrations.",
                              colors, column);
    auto* open = textButton("Open Wyrlo Integrations", true);
    connect(open, &QPushButton::clicked, this, [this] { openSettings(settings::SettingsCategory::wyrloIntegrations); });
    column->addWidget(open, 0, Qt::AlignHCenter);
    return page;
}

QWidget* PellorayIntegrationView::makeNoDocks()
{
    const auto colors = currentThemeColors();
    QVBoxLayout* column = nullptr;
    auto* page = promptColumn("antenna.radiowaves.left.and.right.slash", "No docks to show",
                              "Open Pelloray with at least one dock, then refresh. The connection state is in "
                              "Settings → Wyrlo Integrations.",
                              colors, column);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch();
    auto* refresh = textButton("Refresh", true);
    refresh->setIcon(QIcon(actionviews::symbolPixmap("arrow.clockwise", 14, palette().color(QPalette::ButtonText))));
    // The connection has the view as its context object, so Qt drops it when the view is
    // destroyed.
    connect(refresh, &QPushButton::clicked, this, [this] { refreshDocks(); });
    auto* open = textButton("Open Settings", false);
    connect(open, &QPushButton::clicked, this, [this] { openSettings(settings::SettingsCategory::wyrloIntegrations); });
    buttons->addWidget(refresh);
    buttons->addWidget(open);
    buttons->addStretch();
    column->addLayout(buttons);
    return page;
}

QWidget* PellorayIntegrationView::makeDockList()
{
    const auto colors = currentThemeColors();
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 8);
    header->setSpacing(10);
    onlyMode_ = new settings::ToggleSwitch("Pelloray-only mode");
    onlyMode_->setCheckable(true);
    // The switch only reports the wanted value. render later sets it from the preset, so after a
    // failed save it shows the stored mode.
    onlyMode_->onRequest = [this](bool wanted) { setPellorayOnlyMode(wanted); };
    header->addWidget(onlyMode_);
    auto* onlyLabel = actionviews::textLabel("Pelloray-only mode", TextStyle::body, themeColor(colors.textColor), nullptr,
                                             QFont::Medium);
    onlyLabel->setToolTip("Don't modify the macOS dock when applying this preset");
    header->addWidget(onlyLabel);
    infoButton_ = symbolButton("info.circle", 13, themeColor(colors.secondaryTextColor), "Pelloray-only mode info");
    connect(infoButton_, &QPushButton::clicked, this, [this] { setShowingOnlyModeInfo(!showingOnlyModeInfo_); });
    header->addWidget(infoButton_);
    header->addStretch();
    auto* refresh = symbolButton("arrow.clockwise", 14, palette().color(QPalette::ButtonText), "Refresh dock list");
    refresh->setToolTip("Refresh dock list");
    connect(refresh, &QPushButton::clicked, this, [this] { refreshDocks(); });
    header->addWidget(refresh);
    layout->addLayout(header);

    // The explanation under the info button; closing it (a click elsewhere) clears the flag.
    info_ = new QFrame(this, Qt::Popup);
    info_->setAccessibleName("Pelloray-only mode");
    info_->setMaximumWidth(320);
    auto* infoColumn = new QVBoxLayout(info_);
    infoColumn->setContentsMargins(16, 16, 16, 16);
    infoColumn->setSpacing(10);
    auto* infoTitle = actionviews::textLabel("Pelloray-only mode", TextStyle::headline, themeColor(colors.textColor),
                                             nullptr, QFont::DemiBold);
    infoColumn->addWidget(infoTitle);
    infoColumn->addWidget(actionviews::textLabel("When enabled, applying this preset will:", TextStyle::subheadline,
                                                 themeColor(colors.secondaryTextColor)));
    auto* bullets = new QVBoxLayout;
    bullets->setSpacing(6);
    for (const char* text : {"Skip all macOS dock changes", "Only show/hide the selected Pellorays"}) {
        auto* line = new QHBoxLayout;
        line->addWidget(actionviews::symbolLabel("checkmark", 13, themeColor(colors.textColor)));
        line->addWidget(actionviews::textLabel(text, TextStyle::subheadline, themeColor(colors.textColor)));
        line->addStretch();
        bullets->addLayout(line);
    }
    infoColumn->addLayout(bullets);
    // Needed by eventFilter to notice when the popup hides.
    info_->installEventFilter(this);
    info_->hide();

    layout->addWidget(divider());

    auto* scroll = new QScrollArea;
    ui::nameScrollArea(scroll, "Pelloray docks");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    listBody_ = new QWidget;
    listColumn_ = new QVBoxLayout(listBody_);
    listColumn_->setContentsMargins(16, 8, 16, 8);
    listColumn_->setSpacing(12);
    // Takes the spare height below the rows so that a short list stays at the top. It must remain
    // the last item, because renderRows inserts in front of it.
    listColumn_->addStretch();
    // The scroll area takes ownership of the body; listBody_ and listColumn_ are only used to
    // reach into it.
    scroll->setWidget(listBody_);
    // The stretch factor gives the list all spare height, while the header and footer keep theirs.
    layout->addWidget(scroll, 1);

    layout->addWidget(divider());

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 8, 16, 16);
    auto* all = textButton("Select All", false);
    connect(all, &QPushButton::clicked, this, [this] { selectAll(); });
    auto* none = textButton("Deselect All", false);
    connect(none, &QPushButton::clicked, this, [this] { deselectAll(); });
    footer->addWidget(all);
    footer->addWidget(none);
    footer->addStretch();
    // A caption: the secondary colour with the margin small antialiased text needs on the editor.
    count_ = actionviews::textLabel("0 of 0 visible", TextStyle::caption,
                                    ui::readableTint(themeColor(colors.secondaryTextColor),
                                                     themeColor(colors.backgroundColor), ui::kDrawnSmallTextContrast));
    footer->addWidget(count_);
    layout->addLayout(footer);
    return page;
}

void registerPellorayEditorSection()
{
    // Registers a factory, so a view is built only when the editor asks for one. Only the failure
    // callback is filled in; the integration, settings and console use their fallbacks. The widget
    // is returned without a parent, so the caller has to give it one or delete it.
    MainWindowServices::setPelloraySectionFactory(
        [](std::shared_ptr<DockPreset> preset, std::function<void(const std::string&)> showFailure) -> QWidget* {
            PellorayIntegrationView::Services services;
            services.showFailure = std::move(showFailure);
            return new PellorayIntegrationView(std::move(preset), std::move(services));
        });
}

} // namespace tarnwick
