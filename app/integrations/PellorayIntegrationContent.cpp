/*
 * Draws the Pelloray section and carries out its buttons. What it shows depends on the app
 * settings, the shared integration object and the view's own state_; render() gathers these, has
 * choosePellorayDisplay() pick one of four displays, and swaps the widget under the brand header
 * if anything it draws has changed. Settings and integration changes arrive through observers,
 * which queue a render rather than drawing at once. Connecting and launching finish in delayed
 * steps that share state_ instead of holding the view, so they can still run after the view is
 * gone.
 */
#include "app/integrations/PellorayIntegrationContent.h"

#include "app/integrations/IntegrationViewsSupport.h"
#include "app/ui/SettingsBlocks.h"
#include "app/ui/SettingsControls.h"
#include "app/ui/SettingsStyle.h"
#include "app/appsettings/AppSettings.h"
#include "core/pelloray/SharedConstants.h"
#include "platform/dispatch/MainQueue.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick::integrations {

using namespace settings;
using Status = TarnwickIntegration::ConnectionStatus;

namespace {

// Sets the picture again with a default QColor, which is invalid and so names no tint. The asset's
// name serves as the accessible name.
QLabel* imageLabel(const std::string& asset, int size, QWidget* parent)
{
    auto* label = symbolLabel(asset, size, parent);
    setSymbol(label, asset, QColor(), size);
    label->setAccessibleName(QString::fromStdString(asset));
    return label;
}

// Lines the buttons up from the left. Adding them to this layout makes the new row their parent,
// whatever parent they were created with.
QWidget* buttonRow(std::initializer_list<QWidget*> buttons, int spacing, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(spacing);
    for (QWidget* b : buttons)
        line->addWidget(b);
    line->addStretch(1);
    return row;
}

} // namespace

PellorayBrandHeader::PellorayBrandHeader(QWidget* parent) : QFrame(parent)
{
    // Named before followSurface(), which uses the name in its style selector and makes one up for
    // a frame that has none.
    setObjectName("PellorayBrandHeader");
    followSurface(this, &ThemeColors::surfaceColor, 14);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(14, 14, 14, 14);
    line->setSpacing(14);
    auto* logo = imageLabel("PellorayBrandLogo", 64, this);
    auto* shadow = new QGraphicsDropShadowEffect(logo);
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 2);
    // The shadow is black in both schemes and differs in strength: alpha 64 of 255 is about 25% in
    // dark, 20 of 255 about 8% in light.
    SettingsTheme::follow(logo, [shadow] {
        const bool dark = SettingsTheme::instance().colorScheme() == ColorScheme::dark;
        shadow->setColor(QColor(0, 0, 0, dark ? 64 : 20));
    });
    // Hands the effect over to the logo, which deletes it along with itself.
    logo->setGraphicsEffect(shadow);
    line->addWidget(logo);
    auto* texts = new QVBoxLayout;
    auto* title = textLabel("Pelloray", this);
    QFont font = title->font();
    font.setPointSize(24);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    followTextColor(title, &ThemeColors::textColor);
    auto* subtitle = wrappingLabel("Show and hide extra docks automatically when Tarnwick switches presets.", this);
    subtitle->setAccessibleName(subtitle->text());
    subtitle->setFont(textFont(TextStyle::subheadline));
    followTextColor(subtitle, &ThemeColors::secondaryTextColor);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    line->addLayout(texts, 1);
}

// `settings` may be null, in which case both switches read as off and nothing is written. The
// environment is resolved here, so later calls through env_ need no checks.
PellorayIntegrationContent::PellorayIntegrationContent(AppSettings* settings, const IntegrationsEnvironment& environment,
                                                       QWidget* parent)
    : QWidget(parent), settings_(settings), env_(environment.resolved()), state_(std::make_shared<State>())
{
    // The way back from a delayed step to this view; recheck() tests it before using it.
    state_->view = this;
    // Asked before the first render(), so that the section does not open on a display chosen for
    // the wrong answer.
    state_->isPellorayInstalled = env_.isPellorayInstalled();
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(16);
    column_->addWidget(new PellorayBrandHeader(this));
    // With the header at index 0 and this stretch behind it, render() can insert its panel at
    // index 1, between the two.
    column_->addStretch(1);

    // Observers hear of a change before it happens: draw in a later turn.
    QPointer<PellorayIntegrationContent> guard(this);
    auto later = [guard](const platform::Notification&) {
        if (guard)
            guard->scheduleRender();
    };
    if (settings_) {
        // These are the two settings that render() reads. Another setting that affects the display
        // has to be observed here as well.
        for (auto key : {AppSettings::Key::integrateWithPelloray, AppSettings::Key::pellorayWyrloEnabled})
            observers_.push_back(settings_->changes().addObserver(std::string(AppSettings::keyName(key)), later));
    }
    observers_.push_back(env_.integration->changes().addObserver(std::nullopt, later));
    // The first drawing is done directly, so the section already has its panel when the
    // constructor returns.
    render();
}

// Pelloray may have been installed or removed while the page was hidden, so each showing asks
// again.
void PellorayIntegrationContent::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    recheckInstallation();
}

// Merges a burst of changes into one drawing: if the status and the dock list change in the same
// turn, the first call queues a render and the second returns at the flag.
void PellorayIntegrationContent::scheduleRender()
{
    if (renderQueued_)
        return;
    renderQueued_ = true;
    QPointer<PellorayIntegrationContent> guard(this);
    QMetaObject::invokeMethod(
        this,
        [guard] {
            if (!guard)
                return;
            // Cleared before drawing, so that a change reported during render() queues a new turn
            // instead of being lost.
            guard->renderQueued_ = false;
            guard->render();
        },
        Qt::QueuedConnection);
}

// Works on its arguments alone, without a view object, so the delayed steps can call it after the
// view has been destroyed.
void PellorayIntegrationContent::recheck(State& state, TarnwickIntegration& integration,
                                         const std::function<bool()>& installed)
{
    state.isPellorayInstalled = installed();
    // Without Pelloray, an earlier status or dock list would be stale, so both are reset. If it is
    // installed, they stay as they are; asking for them again is the job of loadAvailableDocks().
    if (!state.isPellorayInstalled) {
        integration.setConnectionStatus(Status::disconnected);
        integration.setAvailableDocks({});
    }
    if (state.view)
        state.view->scheduleRender();
}

// recheck() just queues a render, so this one draws at once. The queued one then finds nothing
// changed and returns early, unless something did change in between.
void PellorayIntegrationContent::recheckInstallation()
{
    recheck(*state_, *env_.integration, env_.isPellorayInstalled);
    render();
}

void PellorayIntegrationContent::refreshConnection()
{
    // Loading comes first, so that if Pelloray is missing, the reset in recheck() is made after
    // the load call and not before it.
    env_.integration->loadAvailableDocks();
    recheckInstallation();
}

// Runs in two steps: the first shows the waiting state, the second, after kConnectStepDelay, loads
// the docks and clears it.
void PellorayIntegrationContent::connectToPelloray()
{
    // Both flags are set before recheckInstallation(), because its render() reads them; that is
    // how "Connecting..." can appear at once.
    state_->showIntegrationUI = true;
    state_->isCheckingInstallation = true;
    recheckInstallation();
    // The delayed step gets its own copies of the shared pointers and the check instead of `this`,
    // which may be destroyed during the wait.
    std::shared_ptr<State> state = state_;
    auto integration = env_.integration;
    auto installed = env_.isPellorayInstalled;
    env_.queue->postAfter(kConnectStepDelay, [state, integration, installed] {
        integration->loadAvailableDocks();
        // Cleared before recheck(), which queues the drawing, so that the next render sees the
        // wait as over.
        state->isCheckingInstallation = false;
        recheck(*state, *integration, installed);
    });
}

// Does nothing if no application is found for the bundle identifier. Otherwise the installation is
// checked again after kLaunchRecheckDelay; that step does not load docks, which is what Retry does
// through refreshConnection().
void PellorayIntegrationContent::launchPelloray()
{
    auto url = env_.applicationURL(SharedConstants::pellorayBundleIdentifier);
    if (!url)
        return;
    env_.openApplication(*url);
    std::shared_ptr<State> state = state_;
    auto integration = env_.integration;
    auto installed = env_.isPellorayInstalled;
    env_.queue->postAfter(kLaunchRecheckDelay,
                          [state, integration, installed] { recheck(*state, *integration, installed); });
}

// Turns the setting on before asking for docks, then draws at once. The setting's observer queues
// a render too, which ends early if nothing more has changed.
void PellorayIntegrationContent::useThisBridge()
{
    if (settings_)
        settings_->setIntegrateWithPelloray(true);
    env_.integration->loadAvailableDocks();
    render();
}

void PellorayIntegrationContent::openPellorayWebsite()
{
    // An address that does not parse gives no URL, and the click then does nothing; the guide
    // button below works the same way.
    if (auto url = platform::Url::parse(kPellorayWebsite))
        env_.openURL(*url);
}

void PellorayIntegrationContent::openIntegrationGuide()
{
    if (auto url = platform::Url::parse(kIntegrationGuide))
        env_.openURL(*url);
}

// Takes back the request to show the integration UI and lets render() choose again. The settings
// and the connection status are left untouched.
void PellorayIntegrationContent::cancel()
{
    state_->showIntegrationUI = false;
    render();
}

// Safe to call often: it builds new widgets only when the values on display differ from those last
// drawn.
void PellorayIntegrationContent::render()
{
    PellorayDisplayInputs in;
    in.isPellorayInstalled = state_->isPellorayInstalled;
    in.integrateWithPelloray = settings_ && settings_->integrateWithPelloray();
    in.pellorayWyrloEnabled = settings_ && settings_->pellorayWyrloEnabled();
    in.connectionStatus = env_.integration->connectionStatus();
    in.hasPreviouslyConnected = env_.integration->hasPreviouslyConnected();
    in.showIntegrationUI = state_->showIntegrationUI;
    in.isCheckingInstallation = state_->isCheckingInstallation;
    shown_ = choosePellorayDisplay(in);
    // Holds the values the panels draw. The dock list is compared by size because just the number
    // is shown: going from 2 docks to 3 redraws, swapping one dock for another does not. A new
    // value used by one of the build methods must be added here, or its changes will not appear.
    const Drawn drawn{shown_, in.integrateWithPelloray, in.pellorayWyrloEnabled, in.connectionStatus,
                      env_.integration->availableDocks().size(), in.isCheckingInstallation};
    // The test of current_ makes the first call build a panel even if the values happen to equal
    // the initial drawn_.
    if (current_ && drawn_ == drawn)
        return;
    drawn_ = drawn;

    QWidget* next = nullptr;
    // Each display needs a case that sets `next`, since it is inserted below without a null check.
    switch (shown_) {
    case PellorayDisplay::integrationPanel: next = buildIntegrationPanel(); break;
    case PellorayDisplay::connectionFailedPanel: next = buildConnectionFailedPanel(); break;
    case PellorayDisplay::connectPromptCard: next = buildConnectPromptCard(); break;
    case PellorayDisplay::pellorayRequiredCard: next = buildPellorayRequiredCard(); break;
    }
    if (current_) {
        // Hidden at once, so that the old and new panels are not seen together while the deletion
        // is pending.
        current_->hide();
        // render() can run inside a click on a button of this very panel, as with Cancel or Retry.
        // Deleting it directly would destroy the button while it is still sending its signal.
        current_->deleteLater();
    }
    current_ = next;
    // Index 1 is just below the header. The old panel may still be in the layout until it is
    // deleted, but being hidden it takes up no room.
    column_->insertWidget(1, current_);
}

// integrationPanelLayout() decides which parts appear, and this method just builds them in order,
// so a rule about when a part is shown belongs there.
QWidget* PellorayIntegrationContent::buildIntegrationPanel()
{
    auto* panel = new QWidget(this);
    panel->setObjectName("integrationPanel");
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const bool integrate = settings_ && settings_->integrateWithPelloray();
    const bool wyrlo = settings_ && settings_->pellorayWyrloEnabled();
    const Status status = env_.integration->connectionStatus();
    const std::size_t docks = env_.integration->availableDocks().size();
    const IntegrationPanelLayout layout = integrationPanelLayout(integrate, wyrlo, status, docks);

    if (layout.wyrloCard) {
        column->addWidget(new InfoCard("arrow.left.arrow.right", "Controlled through Wyrlo",
                                       "Your presets control Pelloray through Wyrlo (Settings → Wyrlo Integrations). "
                                       "This bridge is off.",
                                       InfoCard::Style::info, panel));
        auto* use = symbolButton("", "Use This Bridge Instead", false, panel);
        QObject::connect(use, &QPushButton::clicked, this, [this] { useThisBridge(); });
        column->addWidget(buttonRow({use}, 8, panel));
    }
    if (layout.enableSwitch) {
        auto* toggle = new ToggleSwitch("Enable Integration");
        toggle->setChecked(integrate);
        // The switch passes on the wanted value, which is written to the settings. A rebuilt panel
        // takes the switch's position from the setting again, so the setting has the last word.
        toggle->onRequest = [this](bool wanted) {
            if (settings_)
                settings_->setIntegrateWithPelloray(wanted);
            scheduleRender();
        };
        column->addWidget(
            new SettingsRow("Enable Integration", "Allow Tarnwick to control Pelloray docks when switching presets", toggle,
                            panel));
    }
    if (layout.statusRow) {
        column->addWidget(divider(panel));
        auto* row = new QWidget(panel);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* dot = statusDot(row);
        // The dot is new with each panel, so this first call also registers it with the theme.
        showStatusDot(dot, connectionStatusDot(status));
        line->addWidget(dot, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        auto* title = textLabel(QString::fromStdString(statusTitle(status)), row);
        title->setFont(textFont(TextStyle::body, QFont::Medium));
        auto* detail = textLabel(QString::fromStdString(statusDetail(status, docks)), row);
        detail->setFont(textFont(TextStyle::caption));
        followTextColor(detail, &ThemeColors::secondaryTextColor);
        texts->addWidget(title);
        texts->addWidget(detail);
        line->addLayout(texts);
        line->addStretch(1);
        auto* refresh = symbolButton("arrow.clockwise", "Refresh", false, row);
        QObject::connect(refresh, &QPushButton::clicked, this, [this] { refreshConnection(); });
        line->addWidget(refresh);
        column->addWidget(row);
        // Nested in the status row, so the dock buttons cannot appear without it even if the
        // layout asks for them.
        if (layout.dockButtons) {
            column->addWidget(divider(panel));
            auto* show = symbolButton("", "Show All Docks", false, panel);
            auto* hide = symbolButton("", "Hide All Docks", false, panel);
            // The handlers hold their own shared pointer to the integration, so they do not reach
            // through the view's env_ when clicked.
            auto integration = env_.integration;
            QObject::connect(show, &QPushButton::clicked, this, [integration] { integration->showAllDocks(); });
            QObject::connect(hide, &QPushButton::clicked, this, [integration] { integration->hideAllDocks(); });
            column->addWidget(buttonRow({show, hide}, 8, panel));
        }
    }
    if (layout.permissionsNote) {
        column->addSpacing(12);
        column->addWidget(divider(panel));
        column->addSpacing(12);
        column->addWidget(new InfoCard("exclamationmark.shield.fill", "About macOS Permissions",
                                       "When you enable this integration, macOS may show a security dialog asking if "
                                       "you want to allow Tarnwick to access other app data. This is a standard macOS "
                                       "security feature.",
                                       InfoCard::Style::info, panel));
    }
    return panel;
}

// Uses fixed text and reads no state. Retry loads the docks again and rechecks, Launch opens the
// app and rechecks later, and Cancel merely withdraws the integration UI.
QWidget* PellorayIntegrationContent::buildConnectionFailedPanel()
{
    auto* panel = new QWidget(this);
    panel->setObjectName("connectionFailedPanel");
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new InfoCard("exclamationmark.triangle.fill", "Connection Failed",
                                   "Pelloray is installed but not responding. Make sure it's running with at least one "
                                   "dock created.",
                                   InfoCard::Style::warning, panel));
    auto* launch = symbolButton("play.circle.fill", "Launch Pelloray", true, panel);
    auto* retry = symbolButton("arrow.clockwise", "Retry", false, panel);
    auto* cancelButton = symbolButton("", "Cancel", false, panel);
    QObject::connect(launch, &QPushButton::clicked, this, [this] { launchPelloray(); });
    QObject::connect(retry, &QPushButton::clicked, this, [this] { refreshConnection(); });
    QObject::connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    column->addWidget(buttonRow({launch, retry, cancelButton}, 8, panel));
    return panel;
}

// Has two forms, chosen by isCheckingInstallation: a button ready to connect, or a disabled
// "Connecting..." one with a spinner. render() compares that flag, so the card is rebuilt when it
// flips.
QWidget* PellorayIntegrationContent::buildConnectPromptCard()
{
    auto* panel = new QWidget(this);
    panel->setObjectName("connectPromptCard");
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new InfoCard("link.circle.fill", "Connect to Pelloray",
                                   "Connect Tarnwick with Pelloray to control additional docks from your presets.",
                                   InfoCard::Style::info, panel));
    const bool checking = state_->isCheckingInstallation;
    auto* connect = symbolButton(checking ? "" : "link.circle.fill", checking ? "Connecting..." : "Connect to Pelloray",
                                 true, panel);
    // Disabled during the wait, so that a second click cannot start another delayed step alongside
    // the first.
    connect->setEnabled(!checking);
    if (checking) {
        auto* progress = new QProgressBar(connect);
        // Equal minimum and maximum make Qt show a busy indicator instead of a percentage, as the
        // length of the wait is not measured.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedSize(12, 12);
        // The bar is a child of the button and in no layout, so it is placed by hand, 6 pixels
        // from the top left. The button has an empty symbol in this form.
        progress->move(6, 6);
    }
    QObject::connect(connect, &QPushButton::clicked, this, [this] { connectToPelloray(); });
    column->addWidget(buttonRow({connect}, 8, panel));
    return panel;
}

// Fixed content that reads neither settings nor connection status; its two buttons lead to web
// pages, and nothing here starts a connection.
QWidget* PellorayIntegrationContent::buildPellorayRequiredCard()
{
    auto* card = new QFrame(this);
    card->setObjectName("pellorayRequiredCard");
    followSurface(card, &ThemeColors::surfaceColor, 16);
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2);
    // Unlike the brand logo's fixed black, this shadow takes its colour from the theme, so it is
    // set again when the theme changes.
    SettingsTheme::follow(card, [shadow] {
        shadow->setColor(SettingsTheme::color(SettingsTheme::instance().colors().shadowColor));
    });
    // The card takes ownership of the effect, so the shadow lasts as long as the card does.
    card->setGraphicsEffect(shadow);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(20);

    auto* header = new QHBoxLayout;
    header->addWidget(imageLabel("Pelloray", 44, card), 0, Qt::AlignTop);
    auto* headerTexts = new QVBoxLayout;
    auto* title = textLabel("Pelloray Required", card);
    title->setFont(textFont(TextStyle::title3, QFont::DemiBold));
    followTextColor(title, &ThemeColors::textColor);
    auto* subtitle = wrappingLabel(
        "Install Pelloray to let Tarnwick show and hide your custom docks automatically when switching presets.", card);
    subtitle->setAccessibleName(subtitle->text());
    followTextColor(subtitle, &ThemeColors::secondaryTextColor);
    headerTexts->addWidget(title);
    headerTexts->addWidget(subtitle);
    header->addLayout(headerTexts, 1);
    column->addLayout(header);
    column->addWidget(divider(card));

    auto* get = textLabel("What you'll get", card);
    get->setFont(textFont(TextStyle::headline));
    followTextColor(get, &ThemeColors::textColor);
    column->addWidget(get);
    // Each pair is a symbol name and its text; a further pair adds a line without other changes.
    const std::pair<const char*, const char*> features[] = {
        {"rectangle.on.rectangle", "Manage multiple docks from one place"},
        {"arrow.2.circlepath", "Sync dock visibility with every preset"},
        {"lock.shield", "Keep everything private on your Mac"},
    };
    for (const auto& [symbol, text] : features) {
        auto* line = new QHBoxLayout;
        auto* icon = symbolLabel(symbol, 14, card);
        setSymbol(icon, symbol, SettingsTheme::color(SettingsTheme::instance().colors().secondaryTextColor), 14);
        auto* label = textLabel(text, card);
        label->setFont(textFont(TextStyle::callout));
        followTextColor(label, &ThemeColors::secondaryTextColor);
        line->addWidget(icon);
        // The stretch of 1 gives the spare width to the text, which keeps the icons together at
        // the left edge.
        line->addWidget(label, 1);
        column->addLayout(line);
    }
    column->addWidget(divider(card));

    auto* start = textLabel("Get started", card);
    start->setFont(textFont(TextStyle::headline));
    followTextColor(start, &ThemeColors::textColor);
    column->addWidget(start);
    auto* startText =
        wrappingLabel("Download Pelloray and follow the quick setup guide to connect it with Tarnwick.", card);
    startText->setAccessibleName(startText->text());
    startText->setFont(textFont(TextStyle::callout));
    followTextColor(startText, &ThemeColors::secondaryTextColor);
    column->addWidget(startText);
    auto* website = symbolButton("safari.fill", "Visit Pelloray Website", true, card);
    auto* guide = symbolButton("play.rectangle.fill", "Watch Integration Guide", false, card);
    // The view is the context object and both handlers use its env_, so these connections end with
    // the view or with the card, whichever goes first.
    QObject::connect(website, &QPushButton::clicked, this, [this] { openPellorayWebsite(); });
    QObject::connect(guide, &QPushButton::clicked, this, [this] { openIntegrationGuide(); });
    column->addWidget(buttonRow({website, guide}, 12, card));
    return card;
}

} // namespace tarnwick::integrations
