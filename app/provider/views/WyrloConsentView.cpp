/*
 * Shows the service's current consent request and passes the user's answer back to it. Nearly all
 * visible state is derived in refresh(), which runs on each change the service announces and
 * whenever arming starts or ends. A new request or a show event goes through arm(), which disables
 * Allow and starts a delay; when that ends, a task on the main queue enables it if the view is
 * visible. The view holds the service weakly and leaves hiding the window to others.
 */
#include "app/provider/views/WyrloConsentView.h"

#include "app/ui/PlainText.h"
#include "app/ui/ReadableColors.h"
#include "app/ui/SettingsStyle.h"
#include "app/ui/ThemePalette.h"
#include "platform/dispatch/MainQueue.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <vector>

namespace tarnwick {

namespace {

QLabel* secondaryLabel(const QString& text, QWidget* parent)
{
    // The asking app's name, identity and scopes are its own words: shown as they stand.
    auto* label = new QLabel(parent);
    ui::setPlainText(label, text);
    label->setWordWrap(true);
    // The text is drawn in the PlaceholderText role, so tintIdentityLines() has to change that
    // role, not WindowText, to recolour the identity lines.
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setAccessibleName(text);
    return label;
}

// Scales the widget's current size, so a second call multiplies again: 10 points with a factor of
// 1.4 becomes 14, and then 19.6. The weight is set on each call, so leaving out `bold` clears it.
void setPointSize(QWidget* widget, double factor, bool bold = false)
{
    auto font = widget->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    widget->setFont(font);
}

QString identityToggleText(bool open)
{
    return QString::fromUtf8(open ? "▾ App identity" : "▸ App identity");
}

} // namespace

WyrloConsentView::WyrloConsentView(std::shared_ptr<WyrloIntegrationService> service, std::shared_ptr<platform::Clock> clock,
                                   QWidget* parent)
    : QWidget(parent), service_(service), clock_(clock ? std::move(clock) : platform::Clock::shared())
{
    setFixedSize(460, 430);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 24, 24, 24);
    root->setSpacing(16);

    auto* title = new QLabel("Allow this app to use your presets?", this);
    title->setAccessibleName(title->text());
    title->setWordWrap(true);
    setPointSize(title, 1.4, true);
    root->addWidget(title);

    waiting_ = secondaryLabel("Waiting for a connection request…", this);
    root->addWidget(waiting_);

    // What depends on a request sits in this box, so refresh() can swap it for the waiting line
    // with two visibility calls.
    requestBox_ = new QWidget(this);
    auto* request = new QVBoxLayout(requestBox_);
    request->setContentsMargins(0, 0, 0, 0);
    request->setSpacing(16);
    requestLabel_ = secondaryLabel(QString(), requestBox_);
    request->addWidget(requestLabel_);
    // In the main text, not in the collapsible identity: who really signed an app posing as another.
    warning_ = new QLabel(requestBox_);
    warning_->setTextFormat(Qt::PlainText);
    warning_->setWordWrap(true);
    setPointSize(warning_, 1.0, true);
    warning_->setVisible(false);
    request->addWidget(warning_);

    auto* identity = new QVBoxLayout;
    identity->setSpacing(3);
    identityToggle_ = new QToolButton(requestBox_);
    // The disclosure arrow is part of the words, so it takes their colour on the toggle's fill in
    // either state (the style's own arrow kept one colour, dark on the accent's fill when open).
    identityToggle_->setText(identityToggleText(false));
    identityToggle_->setAccessibleName("App identity");
    identityToggle_->setCheckable(true);
    identityToggle_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    identityToggle_->setAutoRaise(true);
    setPointSize(identityToggle_, 0.85);
    identity->addWidget(identityToggle_);
    identityBox_ = new QWidget(requestBox_);
    auto* identityLines = new QVBoxLayout(identityBox_);
    identityLines->setContentsMargins(16, 0, 0, 0);
    identityLines->setSpacing(3);
    bundleLabel_ = secondaryLabel(QString(), identityBox_);
    teamLabel_ = secondaryLabel(QString(), identityBox_);
    for (auto* label : {bundleLabel_, teamLabel_}) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        setPointSize(label, 0.85);
        identityLines->addWidget(label);
    }
    identityBox_->setVisible(false);
    // Comes after the labels have their final fonts, because the contrast asked for depends on the
    // font.
    tintIdentityLines();
    identity->addWidget(identityBox_);
    request->addLayout(identity);
    // Fires for the user's click and also when refresh() changes the checked state, so the arrow
    // and the box stay in step on both routes.
    QObject::connect(identityToggle_, &QToolButton::toggled, this, [this](bool open) {
        identityToggle_->setText(identityToggleText(open));
        identityBox_->setVisible(open);
    });

    auto* permissionBlock = new QVBoxLayout;
    permissionBlock->setSpacing(4);
    auto* headline = new QLabel("It will be able to:", requestBox_);
    headline->setAccessibleName(headline->text());
    setPointSize(headline, 1.0, true);
    permissionBlock->addWidget(headline);
    permissions_ = new QVBoxLayout;
    permissions_->setSpacing(4);
    permissionBlock->addLayout(permissions_);
    request->addLayout(permissionBlock);
    root->addWidget(requestBox_);

    root->addStretch(1);
    root->addWidget(secondaryLabel("Only these permissions are shared. You can remove access in Wyrlo Integrations.", this));

    auto* buttons = new QHBoxLayout;
    dontAllow_ = new QPushButton("Don't Allow", this);
    dontAllow_->setAccessibleName("Don't Allow");
    allow_ = new QPushButton("Allow", this);
    allow_->setAccessibleName("Allow");
    allow_->setDefault(true);
    buttons->addWidget(dontAllow_);
    buttons->addStretch(1);
    buttons->addWidget(allow_);
    root->addLayout(buttons);
    QObject::connect(dontAllow_, &QPushButton::clicked, this, [this] { dontAllow(); });
    QObject::connect(allow_, &QPushButton::clicked, this, [this] { allow(); });

    installThemePalette(this);
    // refresh() touches the widgets made above, so observing and the first refresh come last.
    // Without a service there is nothing to observe and the waiting line is shown.
    if (service)
        observer_ = service->observeChanges([this] { refresh(); });
    refresh();
}

// The delay may already have run and posted its task, which cancelling cannot take back. That task
// holds only a weak pointer to armToken_, finds it expired and does not touch the view.
WyrloConsentView::~WyrloConsentView() { armTimer_.cancel(); }

void WyrloConsentView::dontAllow()
{
    if (auto service = service_.lock())
        service->answerConsent(false);
}

// A disabled button sends no clicks, but Return arrives here through answerDefault(), so the check
// has to be repeated.
void WyrloConsentView::allow()
{
    if (!allowEnabled())
        return;
    if (auto service = service_.lock())
        service->answerConsent(true);
}

bool WyrloConsentView::allowEnabled() const { return allow_->isEnabled(); }

// This is a plain widget, not a dialog, so Qt does not press the default button on Return by
// itself. Reading the default flag here keeps the key in line with what refresh() chose.
void WyrloConsentView::answerDefault()
{
    if (dontAllow_->isDefault())
        dontAllow();
    else
        allow();
}

// isHidden() looks at the label's own flag, not at whether the window is on screen, so the result
// is the same before the window is shown.
QString WyrloConsentView::warningText() const { return warning_->isHidden() ? QString() : warning_->text(); }

// Setting a label's palette in tintIdentityLines() sends the change event to that label and not to
// this view, so the handler does not trigger itself.
void WyrloConsentView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        tintIdentityLines();
}

// Both starting colours come from outside the labels, the secondary one from the view's palette
// and the destructive one from the theme. Repeated calls therefore start afresh and do not deepen
// an already deepened colour. The null checks let a palette change arrive while the constructor is
// still building.
void WyrloConsentView::tintIdentityLines()
{
    const QColor ground = palette().color(QPalette::Window);
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    // The impostor warning in the theme's destructive colour, deepened until it reads here.
    if (warning_) {
        QPalette p = warning_->palette();
        const QColor destructive = settings::SettingsTheme::color(settings::SettingsTheme::instance().colors().destructiveColor);
        p.setColor(QPalette::WindowText, ui::readableTint(destructive, ground, ui::drawnTextContrast(warning_->font())));
        warning_->setPalette(p);
    }
    for (auto* label : {bundleLabel_, teamLabel_}) {
        if (!label)
            continue;
        QPalette p = label->palette();
        p.setColor(QPalette::PlaceholderText, ui::readableTint(secondary, ground, ui::drawnTextContrast(label->font())));
        label->setPalette(p);
    }
}

bool WyrloConsentView::identityShown() const { return identityToggle_->isChecked(); }

// Reads the labels back from the layout, so the order is the one refresh() added them in.
QStringList WyrloConsentView::permissionLines() const
{
    QStringList lines;
    for (int i = 0; i < permissions_->count(); ++i)
        if (auto* label = qobject_cast<QLabel*>(permissions_->itemAt(i)->widget()))
            lines << label->text();
    return lines;
}

QString WyrloConsentView::requestText() const { return requestBox_->isHidden() ? waiting_->text() : requestLabel_->text(); }

void WyrloConsentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    arm();
}

// Starts the delay again from zero. Cancelling may come too late for a task already posted, so
// each arming also takes a new token: if token 3 is waiting and a new request raises it to 4, the
// old task sees 4, not 3, and returns, and Allow waits the full second from the new request.
void WyrloConsentView::arm()
{
    armed_ = false;
    armTimer_.cancel();
    const auto token = ++*armToken_;
    std::weak_ptr<int> alive = armToken_;
    auto* self = this;
    const auto delay = std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(kArmingSeconds));
    armTimer_ = clock_->scheduleAfter(delay, [alive, token, self] {
        // The clock's callback only posts; the widgets are touched from the main queue.
        platform::MainQueue::shared().post([alive, token, self] {
            auto current = alive.lock();
            if (!current || *current != token)
                return;
            // A view hidden when the delay ends stays unarmed, and the next show event starts a
            // new delay.
            self->armed_ = self->isVisible();
            self->refresh();
        });
    });
    // Shows the disarmed state at once, so Allow is disabled from the start of the delay.
    refresh();
}

void WyrloConsentView::refresh()
{
    auto service = service_.lock();
    const auto request = service ? service->consentRequest() : std::nullopt;
    // Only a new id counts as a new request. A change announced for the same id updates the texts
    // below without restarting the delay.
    if (request && (!shownRequest_ || *shownRequest_ != request->id)) {
        // Must be stored before arm(), which calls refresh() again: the inner call then finds the
        // id known and goes on to fill the view, where otherwise the two would call each other
        // without end. That is also why this call returns straight after arm().
        shownRequest_ = request->id;
        // An impostor's identity is open from the start; the user may still fold it.
        identityToggle_->setChecked(request->impersonatedApp.has_value());
        arm();
        return;
    }
    // Forgetting the id makes a later request count as new, even one with the same id.
    if (!request)
        shownRequest_.reset();
    waiting_->setVisible(!request);
    requestBox_->setVisible(request.has_value());
    allow_->setEnabled(request.has_value() && armed_);
    const bool impostor = request && request->impersonatedApp;
    allow_->setDefault(!impostor);
    dontAllow_->setDefault(impostor);
    if (!request)
        return;

    const auto text = QString::fromUtf8("“") + QString::fromStdString(request->label) +
                      QString::fromUtf8(request->isReplacement ? "” is asking to change its permissions"
                                                               : "” wants to connect to Tarnwick");
    ui::setPlainText(requestLabel_, text);
    requestLabel_->setAccessibleName(text);
    warning_->setVisible(impostor);
    if (impostor) {
        const auto name = QString::fromStdString(*request->impersonatedApp);
        const auto warning = "This app is not " + name + ". It uses " + name +
                             QString::fromUtf8("’s identifier, but it was signed by another developer (team ") +
                             QString::fromStdString(request->verifiedTeamID.value_or("")) +
                             QString::fromUtf8("). Don’t allow it unless you trust that developer.");
        ui::setPlainText(warning_, warning);
        warning_->setAccessibleName(warning);
    }
    // An absent identifier or team gives an empty value, so nothing from an earlier request is
    // left standing.
    const QString bundle = QString::fromStdString(request->verifiedBundleID.value_or(""));
    ui::setPlainText(bundleLabel_, bundle);
    bundleLabel_->setAccessibleName(bundle);
    const QString team = "Signing team: " + QString::fromStdString(request->verifiedTeamID.value_or(""));
    ui::setPlainText(teamLabel_, team);
    teamLabel_->setAccessibleName(team);

    // takeAt() only detaches the item. The label still belongs to requestBox_ and would stay on
    // screen, so the label and the item are both deleted here.
    while (auto* item = permissions_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Sorted by the scope's own string, not by the description shown, so the lines keep one order
    // whatever order the request lists them in.
    std::vector<std::string> scopes(request->scopes.begin(), request->scopes.end());
    std::sort(scopes.begin(), scopes.end());
    for (const auto& scope : scopes) {
        auto* line = new QLabel(requestBox_);
        line->setTextFormat(Qt::PlainText);
        line->setText(QString::fromUtf8("•  ") + QString::fromStdString(WyrloIntegrationService::scopeDescription(scope)));
        line->setAccessibleName(line->text());
        line->setWordWrap(true);
        permissions_->addWidget(line);
    }
}

} // namespace tarnwick
