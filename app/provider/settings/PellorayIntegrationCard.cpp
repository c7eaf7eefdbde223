/*
 * Builds the settings row for one Pelloray copy and the details sheet it opens, and turns their
 * buttons into calls on the Pelloray service. Neither widget stores the connection state: state()
 * computes it anew from the service, the settings and the dock list, and both refresh methods draw
 * from that. Announced changes reach the row through scheduleRefresh, which posts one redraw to
 * the main queue, and the row then redraws an open sheet. Asynchronous service work goes through
 * runTask, which can put an error on the card. The sheet and the forget box belong to the window,
 * so the card deletes them itself.
 */
#include "app/provider/settings/PellorayIntegrationCard.h"

#include "app/pelloray/PellorayWyrloService.h"
#include "app/provider/settings/ProviderViewsSupport.h"
#include "app/ui/ReadableColors.h"
#include "app/ui/SettingsBlocks.h"
#include "app/appsettings/AppSettings.h"
#include "core/pelloray/TarnwickIntegration.h"
#include "platform/dispatch/Executors.h"
#include "platform/dispatch/MainQueue.h"
#include "wyrlo/transport/WyrloRuntime.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <asio/co_spawn.hpp>

namespace tarnwick::provider {

using settings::SettingsTheme;
using settings::TextStyle;

namespace {

// Serves as the box's window title, its accessible name and its visible heading, so a change here
// alters all three.
constexpr const char* kForgetTitle = "Forget this connection?";
constexpr const char* kForgetMessage =
    "Tarnwick will stop using this connection. You can also remove Tarnwick's access in Pelloray.";

// A status in its colour where that reads on the page, else in a deeper shade of it.
void setColor(QLabel* label, const QColor& color)
{
    label->setStyleSheet(settings::colorStyle(settings::readableOnPage(color)));
}

} // namespace

// Works on a copy, so the caller's environment stays as it was, and a member the caller did set is
// kept. The card calls resolved() once while it is constructed and afterwards dereferences the
// service, integration, settings and queue without checking them for null.
PellorayCardEnvironment PellorayCardEnvironment::resolved() const
{
    PellorayCardEnvironment env = *this;
    if (!env.service)
        env.service = PellorayWyrloService::shared();
    if (!env.integration)
        env.integration = TarnwickIntegration::shared();
    if (!env.settings)
        env.settings = &AppSettings::shared();
    resolveWorkspaceDefaults(env.workspaceCenter, env.openURL, env.queue);
    return env;
}

// ---- The card ----------------------------------------------------------------------------------

PellorayIntegrationCard::PellorayIntegrationCard(std::string providerBundleID,
                                                 const PellorayCardEnvironment& environment, QWidget* parent)
    : QWidget(parent), providerBundleID_(std::move(providerBundleID)), env_(environment.resolved())
{
    setObjectName("PellorayIntegrationCard");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    // The whole row is the button.
    header_ = new QPushButton(this);
    header_->setObjectName("PellorayCardHeader");
    header_->setFlat(true);
    header_->setCursor(Qt::PointingHandCursor);
    header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The theme callback is not tied to the button's lifetime, so it holds a QPointer and does
    // nothing once the button is gone.
    SettingsTheme::follow(header_, [guard = QPointer<QPushButton>(header_)] {
        if (!guard)
            return;
        const auto surface = SettingsTheme::color(SettingsTheme::instance().colors().surfaceColor);
        guard->setStyleSheet(QString("#PellorayCardHeader { border: none; text-align: left; background: %1; "
                                     "border-radius: 14px; }")
                                 .arg(surface.name(QColor::HexArgb)));
    });
    auto* line = new QHBoxLayout(header_);
    line->setContentsMargins(16, 16, 16, 16);
    line->setSpacing(16);
    line->addWidget(iconTile("PellorayIconTile", "dock.rectangle", 58, 27, header_));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    texts->addWidget(styledLabel(q(pellorayAppName(providerBundleID_)), TextStyle::headline, false, header_, QFont::DemiBold));
    texts->addWidget(styledLabel("Make your docks part of every preset.", TextStyle::callout, true, header_));
    auto* statusLine = new QHBoxLayout;
    statusLine->setSpacing(4);
    statusSymbol_ = new QLabel(header_);
    statusLine->addWidget(statusSymbol_);
    status_ = styledLabel(QString(), TextStyle::caption, false, header_);
    statusLine->addWidget(status_, 1);
    texts->addLayout(statusLine);
    line->addLayout(texts, 1);
    line->addSpacing(8);
    line->addWidget(symbolImage("chevron.right", 14, Tint::secondary, header_));
    // The labels lie on top of the button and would otherwise be the widgets under the pointer.
    // Letting mouse events pass through them makes the whole row clickable. The search is
    // recursive but finds just the children that exist now, so anything added to the header has to
    // be created above this loop.
    for (auto* child : header_->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(header_);

    // Created with its final text; refresh() decides whether it shows.
    legacy_ = styledLabel("Your presets currently use the original Pelloray connection. Connecting here switches them "
                          "to Wyrlo.",
                          TextStyle::caption, true, this);
    column->addWidget(legacy_);
    error_ = styledLabel(QString(), TextStyle::callout, false, this);
    error_->setVisible(false);
    column->addWidget(error_);

    QObject::connect(header_, &QPushButton::clicked, this, [this] { openDetails(); });

    QPointer<PellorayIntegrationCard> guard(this);
    // The observers ask for a scheduled redraw instead of drawing at once, because an announcement
    // can come before the new value is readable.
    auto redraw = [guard](const platform::Notification&) {
        if (guard)
            guard->scheduleRefresh();
    };
    observers_.push_back(env_.service->changes().addObserver(std::nullopt, redraw));
    observers_.push_back(env_.integration->changes().addObserver(std::nullopt, redraw));
    observers_.push_back(env_.settings->changes().addObserver(std::nullopt, redraw));
    // Installed copies are looked up again when applications change. This goes to the service
    // directly, and the row is redrawn when the service announces a change.
    recheckOnApplicationChanges(this, env_.workspaceCenter, observers_, [this] { refreshInstallations(); });
    // The status colours are the theme's: drawn again on a theme or appearance change.
    SettingsTheme::follow(this, [this] { refresh(); });
}

// Clears alive_ before anything else. A QPointer to the card still reads as set while this body
// runs, so the flag is what stops a finishing task from calling showError on a card that is being
// torn down.
PellorayIntegrationCard::~PellorayIntegrationCard()
{
    *alive_ = false;
    if (sheet_) {
        // Cuts the sheet's finished signal from the card, so that its handler cannot run during
        // destruction. The part of that handler that still matters, ending a running attempt, is
        // repeated below.
        sheet_->disconnect(this);
        // The sheet's parent is the window and it keeps a plain pointer to this card, so it must
        // not outlive the card.
        delete sheet_.data();
        if (isPairingThisProvider(state()))
            env_.service->cancelConnect();
    }
    if (confirmation_)
        delete confirmation_.data();
}

// Show events come again each time the page is shown; shownOnce_ limits the automatic lookup to
// the first.
void PellorayIntegrationCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (shownOnce_)
        return;
    shownOnce_ = true;
    QPointer<PellorayIntegrationCard> guard(this);
    // Posted so that the lookup runs after the show event has been handled. The card may be
    // deleted before the queue gets to it, hence the guard.
    env_.queue->post([guard] {
        if (guard)
            guard->refreshInstallations();
    });
}

// Nothing is cached, so two calls around a service change can differ. Methods that make several
// decisions take one snapshot and use it throughout.
PellorayCardState PellorayIntegrationCard::state() const
{
    return PellorayCardState::of(*env_.service, providerBundleID_, env_.settings->integrateWithPelloray(),
                                 env_.integration->availableDocks().size());
}

void PellorayIntegrationCard::scheduleRefresh()
{
    // Settings announce before they change: draw once the change is in.
    if (refreshPending_)
        return;
    // Merges a burst of announcements: if the service, the settings and the dock list all announce
    // before the queue runs, the first posts a redraw, the other two return early, and refresh()
    // runs once.
    refreshPending_ = true;
    QPointer<PellorayIntegrationCard> guard(this);
    env_.queue->post([guard] {
        if (!guard)
            return;
        // Cleared before drawing, so a change announced during refresh() posts a new redraw
        // instead of being dropped.
        guard->refreshPending_ = false;
        guard->refresh();
    });
}

// Brings every changing part of the row in line with one snapshot of the state, then has an open
// sheet do the same with its own.
void PellorayIntegrationCard::refresh()
{
    const auto s = state();
    const bool connected = isConnected(s);
    setLabelText(status_, q(pellorayStatusText(s)));
    setColor(status_, connected ? themeTint(Tint::success)
                                : themeTint(Tint::secondary));
    const char* symbol = connected ? "checkmark.circle.fill" : "circle.dashed";
    // The symbol tells the state beside its text: the same colour, deepened until it stands out.
    const QColor symbolColor = settings::readableOnPage(
        connected ? themeTint(Tint::success) : themeTint(Tint::secondary),
        ui::kDrawnMarkContrast);
    statusSymbol_->setPixmap(settings::symbolIcon(symbol, symbolColor, 12).pixmap(12, 12));
    // A pixmap cannot tell which symbol it was drawn from, so the name is kept beside it as a
    // property.
    statusSymbol_->setProperty("symbolName", symbol);
    header_->setAccessibleName(q(pellorayAccessibleLabel(s)));
    legacy_->setVisible(showsLegacyNote(s));
    error_->setVisible(errorMessage_.has_value());
    setColor(error_, themeTint(Tint::warning));
    if (errorMessage_)
        setLabelText(error_, q(*errorMessage_));
    if (sheet_)
        sheet_->refresh();
}

// Changes the choice held by the card and nothing at the service; the toggles take effect when
// primaryAction reads them. The sheet is redrawn because its action row and read-only note depend
// on them.
void PellorayIntegrationCard::setToggles(PellorayCardToggles toggles)
{
    toggles_ = toggles;
    if (sheet_)
        sheet_->refresh();
}

void PellorayIntegrationCard::openDetails()
{
    // Every opening starts from toggles derived from the current state. This also happens when the
    // sheet is already up, so choices not yet acted on are replaced.
    toggles_ = pellorayTogglesOnOpening(state());
    if (sheet_) {
        sheet_->refresh();
        sheet_->raise();
        return;
    }
    // The constructor already fills the sheet from the card, so toggles_ has to be set before
    // this.
    sheet_ = new PellorayDetailsSheet(this);
    // Runs however the sheet ends, since closeDetails also goes through reject(). The signal is
    // emitted from inside the sheet's own code, so the sheet is deleted later and not on the spot.
    QObject::connect(sheet_, &QDialog::finished, this, [this] {
        if (sheet_)
            sheet_->deleteLater();
        // Cleared at once, without waiting for the deferred deletion, so that redraws skip the
        // closed sheet and the next opening creates a new one.
        sheet_ = nullptr;
        // Closing the sheet while this copy's attempt runs ends the attempt.
        if (isPairingThisProvider(state()))
            env_.service->cancelConnect();
    });
    // Returns immediately; the result arrives through finished.
    sheet_->open();
}

// The finished handler runs within reject(), so sheet_ is already null when this returns. Without
// an open sheet it does nothing.
void PellorayIntegrationCard::closeDetails()
{
    if (sheet_)
        sheet_->reject();
}

// Starts the coroutine made by work on the main queue's executor and returns without waiting. The
// work function itself is gone once this returns, so the awaitable must hold whatever it needs;
// callers wrap it in keepingAlive together with the service. With reportsErrors false a failure is
// dropped silently.
void PellorayIntegrationCard::runTask(std::function<asio::awaitable<void>()> work, bool reportsErrors)
{
    QPointer<PellorayIntegrationCard> guard(this);
    auto alive = alive_;
    asio::co_spawn(platform::mainQueueExecutor(*env_.queue), work(),
                   [guard, alive, reportsErrors](std::exception_ptr error) {
                       // The error is null on success. Both lifetime checks are needed: alive
                       // covers the time the destructor is running, guard the time after it.
                       if (!error || !reportsErrors || !*alive || !guard)
                           return;
                       guard->showError(PellorayWyrloService::message(error));
                   });
}

// Draws directly instead of scheduling, as the message is already stored when refresh() reads it.
void PellorayIntegrationCard::showError(std::string text)
{
    errorMessage_ = std::move(text);
    refresh();
}

// Takes one of two routes. If the saved grant is enough for the chosen toggles, the service just
// switches to this copy, and a failure appears on the card. Otherwise a connection attempt starts
// with the scopes the toggles ask for. The sheet handles its Done case itself and does not come
// here.
void PellorayIntegrationCard::primaryAction()
{
    const auto s = state();
    if (primaryUsesSavedGrant(s, toggles_)) {
        // The task captures copies of the service and the identifier, not the card, so it can
        // finish after the card is gone.
        auto service = env_.service;
        auto id = providerBundleID_;
        runTask([service, id] { return wyrlo::keepingAlive(service, service->useProvider(id)); }, true);
        return;
    }
    // A plain call with no result to wait for; how the attempt goes is read back from the service
    // through state().
    env_.service->connect(providerBundleID_, requestedScopes(toggles_));
}

void PellorayIntegrationCard::cancelConnect()
{
    env_.service->cancelConnect();
}

void PellorayIntegrationCard::refreshInstallations()
{
    env_.service->refreshInstallations();
}

// Hides QObject::disconnect within this class, so an unqualified disconnect() here ends the
// Pelloray connection and not a signal connection. Errors from the task are not shown on the card.
void PellorayIntegrationCard::disconnect()
{
    auto service = env_.service;
    runTask([service] { return wyrlo::keepingAlive(service, service->disconnect()); }, false);
}

// A failure of this call is not shown on the card. The attention text in the sheet comes from the
// state's storageError instead.
void PellorayIntegrationCard::reloadSavedAccess()
{
    auto service = env_.service;
    runTask([service] { return wyrlo::keepingAlive(service, service->reloadSavedAccess()); }, false);
}

void PellorayIntegrationCard::openWebsite()
{
    // An address that does not parse opens nothing.
    if (auto url = platform::Url::parse(kPellorayWebsite))
        env_.openURL(*url);
}

void PellorayIntegrationCard::askToForget()
{
    // Closing the sheet first also ends a connection attempt of this copy, through the finished
    // handler.
    closeDetails();
    // Remembers which copy the question is about; forget() takes it from here, and every other way
    // out of the box clears it.
    forgetting_ = providerBundleID_;
    // A box that is still up is reused, so repeated requests never stack a second one.
    if (confirmation_)
        return;
    // The title is the box's own bold text and the message sits under it, as an alert lays them
    // out: a window manager's title bar may not be there to show the title.
    auto* box = new QMessageBox(window());
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(kForgetTitle);
    box->setAccessibleName(kForgetTitle);
    box->setTextFormat(Qt::PlainText);
    box->setText(kForgetTitle);
    box->setInformativeText(kForgetMessage);
    // This is the object name Qt gives the label inside its own message box. If the label is not
    // found, the title just stays in the normal weight.
    if (auto* title = box->findChild<QLabel*>("qt_msgbox_label")) {
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
    }
    box->setObjectName("PellorayForgetConfirmation");
    box->setWindowModality(Qt::WindowModal);
    auto* forgetButton = box->addButton("Forget", QMessageBox::DestructiveRole);
    forgetButton->setAccessibleName("Forget");
    auto* cancel = box->addButton("Cancel", QMessageBox::RejectRole);
    cancel->setAccessibleName("Cancel");
    // Cancel is both the default and the escape button, so Return, Escape and closing the window
    // all leave the connection in place.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // The box deletes itself when it closes, which sets the QPointer confirmation_ back to null
    // and lets a later request create a new one.
    box->setAttribute(Qt::WA_DeleteOnClose);
    confirmation_ = box;
    QPointer<PellorayIntegrationCard> guard(this);
    // The message box emits this before it finishes, so forget() still finds the remembered
    // identifier.
    QObject::connect(box, &QMessageBox::buttonClicked, this, [this, forgetButton](QAbstractButton* button) {
        if (button == forgetButton)
            forget();
        else
            forgetting_.reset();
    });
    // Also covers a box that ends without a button press, so no identifier is left behind.
    QObject::connect(box, &QDialog::finished, this, [this] { forgetting_.reset(); });
    box->open();
}

void PellorayIntegrationCard::forget()
{
    // Read before the box is closed, because closing it runs the finished handler, which empties
    // forgetting_. When called without a preceding question, it falls back to the card's own
    // identifier.
    auto id = forgetting_.value_or(providerBundleID_);
    forgetting_.reset();
    if (confirmation_)
        confirmation_->close();
    auto service = env_.service;
    runTask([service, id] { return wyrlo::keepingAlive(service, service->forgetConnection(id)); }, true);
}

// ---- The details sheet -------------------------------------------------------------------------

PellorayDetailsSheet::PellorayDetailsSheet(PellorayIntegrationCard* card) : QDialog(card->window()), card_(card)
{
    // All parts are created here once and kept for the sheet's lifetime. Later state changes just
    // alter their text, visibility or enabled state in refresh().
    const auto appName = q(pellorayAppName(card->providerBundleID()));
    setObjectName("PellorayDetailsSheet");
    setWindowTitle(appName);
    setWindowModality(Qt::WindowModal);
    // The fixed width is what refresh() computes the height for, as wrapped texts need a known
    // width.
    setFixedWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(symbolImage("dock.rectangle", 32, Tint::accent, this));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->addWidget(styledLabel(appName, TextStyle::title2, false, this, QFont::Bold));
    status_ = styledLabel(QString(), TextStyle::callout, false, this);
    titles->addWidget(status_);
    header->addLayout(titles, 1);
    auto* close = closeDetailsButton(this);
    // Goes through the card so that this button ends the sheet the same way as every other route.
    QObject::connect(close, &QPushButton::clicked, this, [this] { card_->closeDetails(); });
    header->addWidget(close, 0, Qt::AlignVCenter);
    column->addLayout(header);

    column->addWidget(styledLabel("Switch your Tarnwick preset and your extra docks follow along. Choose which docks "
                                  "show for Work, Focus, or any preset.",
                                  TextStyle::callout, true, this));
    column->addWidget(settings::divider(this));

    // One container for the whole group, so a single setEnabled locks or frees both toggles.
    permissions_ = new QWidget(this);
    auto* perms = new QVBoxLayout(permissions_);
    perms->setContentsMargins(0, 0, 0, 0);
    perms->setSpacing(12);
    perms->addWidget(styledLabel("Tarnwick can", TextStyle::headline, false, permissions_, QFont::DemiBold));
    // Reading the docks is a fixed line without a checkbox; just the two permissions below are the
    // user's to choose.
    auto* read = new QHBoxLayout;
    addGrantedLine(read, "See your docks and whether they’re showing", permissions_);
    perms->addLayout(read);
    // Each box is tied to one field of the card's toggles by a member pointer, so the choice lives
    // in the card and not in the sheet.
    control_ = toggleBox("Show and hide your docks with presets", card_, &PellorayCardToggles::allowControl, permissions_);
    observe_ = toggleBox("Keep the dock list up to date", card_, &PellorayCardToggles::allowObserve, permissions_);
    perms->addWidget(control_);
    perms->addWidget(observe_);
    column->addWidget(permissions_);
    column->addWidget(styledLabel("Connect shares only these permissions. You can remove access in either app’s "
                                  "integration settings.",
                                  TextStyle::caption, true, this));
    column->addWidget(styledLabel("Presets use one Pelloray version at a time. Connecting here selects " + appName + ".",
                                  TextStyle::caption, true, this));

    // The status block: one of these parts at a time.
    attention_ = new QWidget(this);
    auto* attention = new QVBoxLayout(attention_);
    attention->setContentsMargins(0, 0, 0, 0);
    attention->setSpacing(6);
    auto* attentionTitle = new QHBoxLayout;
    attentionTitle->addWidget(symbolImage("exclamationmark.triangle", 14, Tint::warning, attention_));
    attentionTitle->addWidget(styledLabel("Saved access needs attention", TextStyle::callout, false, attention_), 1);
    attention->addLayout(attentionTitle);
    attentionText_ = styledLabel(QString(), TextStyle::caption, true, attention_);
    attention->addWidget(attentionText_);
    reload_ = textButton("Reload Saved Access", false, attention_);
    attention->addWidget(reload_, 0, Qt::AlignLeft);
    column->addWidget(attention_);

    connecting_ = new QWidget(this);
    auto* connecting = new QHBoxLayout(connecting_);
    connecting->setContentsMargins(0, 0, 0, 0);
    connecting->setSpacing(10);
    connecting->addWidget(spinner(connecting_));
    connecting->addWidget(styledLabel("Connecting securely…", TextStyle::callout, false, connecting_), 1);
    column->addWidget(connecting_);

    // One label serves three of the status blocks, failure, availability and connected; refresh()
    // sets both its text and its colour for the current one.
    blockText_ = styledLabel(QString(), TextStyle::callout, false, this);
    column->addWidget(blockText_);
    readOnly_ = styledLabel("Read-only access keeps your dock list available. Turn on show and hide to use preset "
                            "automation.",
                            TextStyle::caption, true, this);
    column->addWidget(readOnly_);
    column->addWidget(settings::divider(this));

    auto* actions = new QHBoxLayout;
    actions->setSpacing(12);
    // A plain button that pops its menu up without waiting on it: a screen reader presses it like
    // any button, and the press returns while the menu is open for its items to be pressed (a
    // button that owns its menu opens it in a nested loop, or not at all through accessibility).
    manage_ = textButton("Manage", false, this);
    manage_->setIcon(settings::symbolIcon("chevron.down", palette().color(QPalette::ButtonText), 10));
    // Mirrors the button's layout so that the chevron stands after the text.
    manage_->setLayoutDirection(Qt::RightToLeft);
    menu_ = new QMenu(manage_);
    menu_->setObjectName("PellorayManageMenu");
    menu_->setAccessibleName("Manage");
    // Kept in a member because refresh() hides it when there is nothing to disconnect; the forget
    // entry stays in the menu throughout.
    disconnect_ = menu_->addAction("Disconnect");
    auto* forgetAction = menu_->addAction("Forget Connection…");
    // An item pressed through accessibility is triggered without the menu closing itself.
    QObject::connect(menu_, &QMenu::triggered, menu_, [this] { menu_->hide(); });
    QObject::connect(manage_, &QPushButton::clicked, this, [this] {
        menu_->popup(manage_->mapToGlobal(QPoint(0, manage_->height())));
    });
    refresh_ = textButton("Refresh", false, this);
    cancel_ = textButton("Cancel", false, this);
    actions->addWidget(cancel_);
    actions->addWidget(manage_);
    actions->addWidget(refresh_);
    actions->addStretch(1);
    link_ = provider::linkButton(QString(), this);
    actions->addWidget(link_);
    primary_ = textButton(QString(), true, this);
    primary_->setDefault(true);
    actions->addWidget(primary_);
    column->addLayout(actions);

    QObject::connect(reload_, &QPushButton::clicked, this, [this] { card_->reloadSavedAccess(); });
    QObject::connect(disconnect_, &QAction::triggered, this, [this] { card_->disconnect(); });
    QObject::connect(forgetAction, &QAction::triggered, this, [this] { card_->askToForget(); });
    QObject::connect(refresh_, &QPushButton::clicked, this, [this] { card_->refreshInstallations(); });
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { card_->cancelConnect(); });
    QObject::connect(link_, &QPushButton::clicked, this, [this] { card_->openWebsite(); });
    // Decides by the row that was last drawn, so the press matches the title the user saw: Done
    // closes the sheet, anything else goes to the card.
    QObject::connect(primary_, &QPushButton::clicked, this, [this] {
        if (row_.primary == PellorayPrimary::done)
            card_->closeDetails();
        else
            card_->primaryAction();
    });
    // Has to come last, as refresh() dereferences nearly all the parts created above.
    refresh();
}

// Pulls the state and the toggles from the card and redraws everything from them. It may be called
// at any time and as often as needed, since it changes nothing outside the sheet.
void PellorayDetailsSheet::refresh()
{
    const auto s = card_->state();
    const auto toggles = card_->toggles();
    const bool connected = isConnected(s);
    setLabelText(status_, q(pellorayStatusText(s)));
    setColor(status_, connected ? themeTint(Tint::success)
                                : themeTint(Tint::secondary));

    // setChecked would emit the same signals as a click, and this redraw would be taken for a
    // user's choice. The blockers last until the end of the method.
    const QSignalBlocker a(control_), o(observe_);
    control_->setChecked(toggles.allowControl);
    observe_->setChecked(toggles.allowObserve);
    permissions_->setEnabled(pellorayPermissionsEnabled(s));

    // A single value picks the block, so attention, connecting and the shared text can never show
    // together.
    block_ = pellorayStatusBlock(s);
    attention_->setVisible(block_ == PellorayStatusBlock::savedAccessAttention);
    if (s.storageError)
        setLabelText(attentionText_, q(*s.storageError));
    reload_->setEnabled(reloadEnabled(s));
    connecting_->setVisible(block_ == PellorayStatusBlock::connecting);
    blockText_->setVisible(block_ == PellorayStatusBlock::failure || block_ == PellorayStatusBlock::availability
                           || block_ == PellorayStatusBlock::connected);
    if (block_ == PellorayStatusBlock::failure) {
        setLabelText(blockText_, q(s.failureText));
        setColor(blockText_, themeTint(Tint::warning));
    } else if (block_ == PellorayStatusBlock::availability) {
        setLabelText(blockText_, q(PellorayWyrloService::availabilityMessage(s.availability, s.providerBundleID)));
        setColor(blockText_, themeTint(Tint::secondary));
    } else if (block_ == PellorayStatusBlock::connected) {
        setLabelText(blockText_, q(dockCountText(s.dockCount)));
        setColor(blockText_, themeTint(Tint::success));
    }
    readOnly_->setVisible(showsReadOnlyNote(s, toggles));

    // The row is worked out from the same snapshot as the parts above and kept for the primary
    // button's handler.
    row_ = pellorayActionRow(s, toggles);
    cancel_->setVisible(row_.cancelOnly);
    manage_->setVisible(row_.manage);
    disconnect_->setVisible(row_.disconnect);
    refresh_->setVisible(!row_.cancelOnly);
    // Getting or updating Pelloray leads to the website, so these two cases use the link and not
    // the push button.
    const bool isLink = row_.primary == PellorayPrimary::getPelloray || row_.primary == PellorayPrimary::updatePelloray;
    // At most one of link and button shows. For getPelloray without cancelOnly, isLink is true and
    // isButton false, so the link appears and the button hides. With cancelOnly set, both hide, as
    // does Refresh. With none, both hide but Refresh stays.
    const bool isButton = !row_.cancelOnly && row_.primary != PellorayPrimary::none && !isLink;
    link_->setVisible(!row_.cancelOnly && isLink);
    if (isLink) {
        link_->setText(q(primaryTitle(row_.primary)));
        link_->setAccessibleName(link_->text());
    }
    primary_->setVisible(isButton);
    if (isButton) {
        primary_->setText(q(primaryTitle(row_.primary)));
        primary_->setAccessibleName(primary_->text());
        primary_->setEnabled(row_.primaryEnabled);
    }
    // The hidden button gives up its default role, so that Return is not bound to an action the
    // user cannot see.
    primary_->setDefault(isButton);
    // Parts come and go with the state (the count, Manage, a note): the sheet takes the height its
    // content needs at its width, wrapped texts included, instead of squeezing them over each other.
    if (QLayout* column = layout(); column && column->hasHeightForWidth())
        setFixedHeight(column->totalHeightForWidth(width()));
}

} // namespace tarnwick::provider
