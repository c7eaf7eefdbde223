/*
 * Shows which applications hold a grant to the presets and lets the user look at one or take it
 * back. Every render reads a fresh ProviderViewState from the service, picks one of four displays
 * and swaps the whole body widget, so no panel is patched in place. Changes of the service arrive
 * through an observer that only queues a render. The buttons of a row keep their own copy of the
 * grant and lead to a permission sheet or a removal question, and the service is asked to revoke
 * only from confirmRemove().
 */
#include "app/provider/settings/IncomingAccessSection.h"

#include "app/provider/settings/ProviderViewsSupport.h"
#include "app/provider/WyrloIntegrationService.h"
#include "app/ui/PlainText.h"
#include "app/ui/SettingsBlocks.h"
#include "platform/dispatch/MainQueue.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick::provider {

using settings::SettingsTheme;
using settings::TextStyle;

namespace {

// Returns the widget and hands its layout back through the reference, so callers may pass a null
// pointer and fill the column afterwards. The widget belongs to the parent, the layout to the
// widget.
QWidget* panel(QWidget* parent, int spacing, QVBoxLayout*& column)
{
    auto* w = new QWidget(parent);
    column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return w;
}

void followSurface(QFrame* frame, int radius)
{
    // The number makes each name unique, such as AccessRow1 and AccessRow2. A style sheet also
    // reaches child widgets, so the rule below is tied to this name to keep the fill and the round
    // corners off the labels and buttons inside the row.
    static int serial = 0;
    frame->setObjectName(QString("AccessRow%1").arg(++serial));
    QPointer<QFrame> guard(frame);
    // Rows are thrown away on each render, so the callback holds a guarded pointer and does
    // nothing once its frame has been deleted.
    SettingsTheme::follow(frame, [guard, radius] {
        if (!guard)
            return;
        const QColor fill = SettingsTheme::color(SettingsTheme::instance().colors().surfaceColor);
        // HexArgb writes the alpha as well, so a translucent surface colour stays translucent. A
        // radius of 10 ends the rule with "border-radius: 10px".
        guard->setStyleSheet(QString("#%1 { background: %2; border-radius: %3px; }")
                                 .arg(guard->objectName(), fill.name(QColor::HexArgb))
                                 .arg(radius));
    });
}

} // namespace

// Builds the parts that stay for the life of the section. Only the single widget inside column_ is
// exchanged later.
IncomingAccessSection::IncomingAccessSection(const ProviderViewsEnvironment& environment, QWidget* parent)
    : QWidget(parent), env_(environment.resolved())
{
    setObjectName("IncomingAccessSection");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    section_ = new settings::SettingsSection(
        "Apps with access", "Manage apps you’ve allowed to read or switch your Tarnwick presets.", std::nullopt, this);
    outer->addWidget(section_);
    auto* body = new QWidget(section_);
    column_ = new QVBoxLayout(body);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(16);
    section_->addContent(body);

    QPointer<IncomingAccessSection> guard(this);
    // A button of the display may be what changed the service: rebuild in a later turn.
    observer_ = env_.service->observeChanges([guard] {
        if (guard)
            guard->scheduleRender();
    });
    // The first render runs directly, so the section has its content as soon as it is constructed.
    // column_ must exist by now, because render() adds to it.
    render();
}

IncomingAccessSection::~IncomingAccessSection() = default;

// Folds several changes into one redraw: three notifications before the event loop runs again set
// the flag once and queue one render.
void IncomingAccessSection::scheduleRender()
{
    if (renderQueued_)
        return;
    renderQueued_ = true;
    QPointer<IncomingAccessSection> guard(this);
    QMetaObject::invokeMethod(
        this,
        [guard] {
            if (!guard)
                return;
            // Cleared before rendering, so a change reported while render() runs queues another
            // pass instead of being lost.
            guard->renderQueued_ = false;
            guard->render();
        },
        Qt::QueuedConnection);
}

// Builds the replacement completely before it touches the panel on show. All builders read the
// same state value, so the chosen display and its contents agree.
void IncomingAccessSection::render()
{
    const auto state = ProviderViewState::of(*env_.service);
    shown_ = chooseAccessDisplay(state);
    QWidget* next = nullptr;
    switch (shown_) {
    case AccessDisplay::savedAccessPanel:
        next = buildSavedAccessPanel(state);
        break;
    case AccessDisplay::waitingPanel:
        next = buildWaitingPanel();
        break;
    case AccessDisplay::grantRows:
        next = buildRows(state);
        break;
    case AccessDisplay::emptyState:
        next = buildEmptyState();
        break;
    }
    // Null on the first render. Later the old panel is hidden at once, so two panels are not seen
    // together, but deleted only from the event loop, which keeps a button alive that is still
    // inside its click handler.
    if (current_) {
        column_->removeWidget(current_);
        current_->hide();
        current_->deleteLater();
    }
    current_ = next;
    column_->addWidget(current_);
    current_->show();
}

// Explains the startup error and offers a reload. The button only asks the service; this panel
// goes when a later render picks another display.
QWidget* IncomingAccessSection::buildSavedAccessPanel(const ProviderViewState& state)
{
    QVBoxLayout* column = nullptr;
    QWidget* w = panel(this, 10, column);
    auto* title = new QWidget(w);
    auto* titleLine = new QHBoxLayout(title);
    titleLine->setContentsMargins(0, 0, 0, 0);
    titleLine->setSpacing(6);
    const QColor warning = themeTint(Tint::warning);
    titleLine->addWidget(symbolImage("exclamationmark.triangle.fill", 14, Tint::warning, title));
    auto* heading = styledLabel("Saved access needs attention", TextStyle::headline, false, title, QFont::DemiBold);
    heading->setStyleSheet(settings::colorStyle(settings::readableOnPage(warning)));
    titleLine->addWidget(heading, 1);
    column->addWidget(title);
    column->addWidget(styledLabel(q(savedAccessErrorText(state.startupError)), TextStyle::callout, true, w));
    auto* reload = textButton("Reload Saved Access", false, w);
    reload->setEnabled(reloadEnabled(state));
    QObject::connect(reload, &QPushButton::clicked, this, [this] { env_.service->reloadSavedAccess(); });
    column->addWidget(reload, 0, Qt::AlignLeft);
    return w;
}

// Takes no state because its texts are fixed, and has no button: the user answers in the approval
// window.
QWidget* IncomingAccessSection::buildWaitingPanel()
{
    QVBoxLayout* column = nullptr;
    QWidget* w = panel(this, 10, column);
    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    auto* spinner = new QProgressBar(w);
    // Equal minimum and maximum put a Qt progress bar into its busy mode, which shows activity
    // without a percentage.
    spinner->setRange(0, 0);
    spinner->setFixedSize(16, 16);
    spinner->setTextVisible(false);
    line->addWidget(spinner);
    line->addWidget(styledLabel("Waiting for the other app", TextStyle::headline, false, w, QFont::DemiBold), 1);
    column->addLayout(line);
    column->addWidget(styledLabel("Review this app’s permissions in the approval window.", TextStyle::callout, true, w));
    return w;
}

QWidget* IncomingAccessSection::buildEmptyState()
{
    return styledLabel("No apps have access yet. Choose Tarnwick in another app’s integrations to connect.",
                       TextStyle::callout, true, this);
}

// Whether the buttons act is decided once for the whole list, so all rows are enabled or disabled
// together.
QWidget* IncomingAccessSection::buildRows(const ProviderViewState& state)
{
    QVBoxLayout* column = nullptr;
    QWidget* w = panel(this, 16, column);
    const bool enabled = grantButtonsEnabled(state);
    for (std::size_t i = 0; i < state.integrations.size(); ++i)
        column->addWidget(buildRow(state.integrations[i], i, enabled));
    return w;
}

// Builds one row from one grant. The index goes into the choice of the title along with the grant,
// so it must be the position in the list being shown.
QWidget* IncomingAccessSection::buildRow(const wyrlo::IntegrationStatus& grant, std::size_t index, bool buttonsEnabled)
{
    auto* row = new QFrame(this);
    followSurface(row, 10);
    const QString title = q(grantRowTitle(grant, index));
    row->setAccessibleName(title);
    row->setProperty("grantID", q(grant.id.string()));
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);

    auto* top = new QHBoxLayout;
    top->addWidget(styledLabel(title, TextStyle::headline, false, row, QFont::DemiBold), 1, Qt::AlignBaseline);
    const auto badge = grantBadge(grant.state);
    auto* badgeLabel = styledLabel(q(badge.text), TextStyle::callout, !badge.needsAttention, row);
    badgeLabel->setWordWrap(false);
    if (badge.needsAttention) {
        // The warning colour of the theme and appearance shown now, deepened where it would not read.
        QPointer<QLabel> guard(badgeLabel);
        // The badge sets its colour again through the theme's callback, so it keeps up without a
        // new render. The guard covers a badge already deleted with its row.
        SettingsTheme::follow(badgeLabel, [guard] {
            if (guard)
                guard->setStyleSheet(settings::colorStyle(settings::readableOnPage(themeTint(Tint::warning))));
        });
    }
    top->addWidget(badgeLabel, 0, Qt::AlignBaseline);
    column->addLayout(top);

    column->addWidget(styledLabel(q(scopeLine(grant.scopes)), TextStyle::callout, true, row));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto* permissions = textButton("Permissions…", false, row);
    auto* remove = textButton("Remove…", false, row);
    remove->setProperty("destructive", true);
    permissions->setEnabled(buttonsEnabled);
    remove->setEnabled(buttonsEnabled);
    // Both handlers copy the grant. The state it came from is local to render() and gone by the
    // time of a click, so a reference would dangle.
    QObject::connect(permissions, &QPushButton::clicked, this, [this, grant] { inspect(grant); });
    QObject::connect(remove, &QPushButton::clicked, this, [this, grant] { askToRemove(grant); });
    buttons->addWidget(permissions);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    column->addLayout(buttons);
    return row;
}

// Opens the permission sheet for one grant. An earlier sheet is closed first, so at most one is
// open and inspecting_ belongs to it.
void IncomingAccessSection::inspect(const wyrlo::IntegrationStatus& grant)
{
    closeSheet();
    inspecting_ = grant;
    auto* sheet = new QDialog(this);
    sheet->setWindowTitle(ui::withBidiControlsVisible(q(grantSheetTitle(grant))));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFixedWidth(420);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addWidget(styledLabel(q(grantSheetTitle(grant)), TextStyle::title2, false, sheet, QFont::Bold));
    column->addWidget(styledLabel("This app can", TextStyle::headline, false, sheet, QFont::DemiBold));
    for (const auto& text : scopeTexts(grant.scopes)) {
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        line->addWidget(symbolImage("checkmark.circle", 14, Tint::accent, sheet));
        line->addWidget(styledLabel(q(text), TextStyle::body, false, sheet), 1);
        column->addLayout(line);
    }
    column->addWidget(styledLabel("To change permissions, reconnect from this app’s integrations. You can remove its "
                                  "access below at any time.",
                                  TextStyle::callout, true, sheet));
    auto* buttons = new QHBoxLayout;
    auto* removeAccess = textButton("Remove Access…", false, sheet);
    removeAccess->setProperty("destructive", true);
    auto* done = textButton("Done", true, sheet);
    buttons->addWidget(removeAccess);
    buttons->addStretch(1);
    buttons->addWidget(done);
    column->addLayout(buttons);
    QObject::connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
    // The sheet goes first, so the question does not open on top of a window-modal sheet.
    // closeSheet() deletes it later, not at once, so this button and the grant captured here last
    // until the handler ends.
    QObject::connect(removeAccess, &QPushButton::clicked, this, [this, grant] {
        closeSheet();
        askToRemove(grant);
    });
    // However the sheet goes (Done, Escape, the window's close button), nothing else happens.
    QPointer<QDialog> guard(sheet);
    QObject::connect(sheet, &QDialog::finished, this, [this, guard] {
        // Only the sheet still held in sheet_ may clear the shared state; one that has been
        // replaced must not wipe the grant of its successor.
        if (guard && sheet_ == guard) {
            inspecting_.reset();
            sheet_ = nullptr;
        }
        if (guard)
            guard->deleteLater();
    });
    sheet_ = sheet;
    sheet->open();
}

// Closes the sheet from code. The members are cleared and the finished handler is cut off first,
// so that handler takes no part and the deletion is arranged here.
void IncomingAccessSection::closeSheet()
{
    if (!sheet_)
        return;
    QDialog* sheet = sheet_;
    sheet_ = nullptr;
    inspecting_.reset();
    sheet->disconnect(this);
    sheet->hide();
    sheet->deleteLater();
}

// Asks before removing and changes nothing itself. removing_ holds the grant until an answer
// arrives, and a newer question replaces both the grant and the open box.
void IncomingAccessSection::askToRemove(const wyrlo::IntegrationStatus& grant)
{
    removing_ = grant;
    if (confirmation_) {
        // Without this, a late click in the old box would be applied to the grant just stored for
        // the new one.
        confirmation_->disconnect(this);
        confirmation_->deleteLater();
    }
    const QString title = q(removeConfirmationTitle(removing_));
    auto* box = new QMessageBox(window());
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(title);
    // The title quotes the other app's own name for itself.
    box->setText(title);
    box->setInformativeText(kRemoveConfirmationMessage);
    // QMessageBox detects rich text from the content by default, so a quoted name containing tags
    // could otherwise be drawn as markup.
    ui::makeTextsPlain(box);
    auto* remove = box->addButton("Remove", QMessageBox::DestructiveRole);
    auto* cancel = box->addButton("Cancel", QMessageBox::RejectRole);
    remove->setAccessibleName("Remove");
    cancel->setAccessibleName("Cancel");
    // Return and Escape both lead to Cancel, so removing access takes a deliberate choice.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    QPointer<QMessageBox> guard(box);
    QObject::connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* clicked) {
        if (clicked == remove)
            confirmRemove();
        else
            cancelRemove();
    });
    QObject::connect(box, &QDialog::finished, this, [guard] {
        if (guard)
            guard->deleteLater();
    });
    confirmation_ = box;
    box->open();
}

void IncomingAccessSection::confirmRemove()
{
    // The id is read before the reset below. With no grant waiting, as on a second call, nothing
    // is revoked.
    if (removing_)
        env_.service->revokeAccess(removing_->id);
    removing_.reset();
    confirmation_ = nullptr;
}

// Drops the waiting grant without calling the service, so the access stays as it was.
void IncomingAccessSection::cancelRemove()
{
    removing_.reset();
    confirmation_ = nullptr;
}

} // namespace tarnwick::provider
