/*
 * Presents the Mivorel integration as one large button with a live status, and opens a sheet where
 * the user picks permissions and connects. The card owns the switch values and makes the calls
 * that connect, cancel and check availability, while the sheet draws from the card and the service
 * and sends its buttons back to the card. A change of the service runs the card's refresh(), which
 * passes it on to an open sheet. Application events, folder changes and the first showing each ask
 * the service to look for the installed copy again. Closing the sheet by any route also ends a
 * pending connection.
 */
#include "app/provider/settings/MivorelIntegrationCard.h"

#include "app/provider/settings/ProviderViewsSupport.h"
#include "app/provider/WyrloIntegrationService.h"
#include "app/ui/SettingsBlocks.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/paths/Paths.h"

#include <QCheckBox>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace tarnwick::provider {

using settings::TextStyle;

// Lays out the card as child widgets inside a push button, then hooks up the sources of change.
// The labels must exist before refresh() at the end fills them.
MivorelIntegrationCard::MivorelIntegrationCard(const ProviderViewsEnvironment& environment, QWidget* parent)
    : QPushButton(parent), env_(environment.resolved())
{
    setObjectName("MivorelIntegrationCard");
    setFlat(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setCursor(Qt::PointingHandCursor);
    setAccessibleDescription("Show integration details");
    setStyleSheet("#MivorelIntegrationCard { border: none; text-align: left; }");

    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(16, 16, 16, 16);
    line->setSpacing(16);

    auto* tile = iconTile("MivorelIconTile", "menubar.rectangle", 56, 28, this);
    tile->setProperty("symbolName", "menubar.rectangle");
    line->addWidget(tile);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    texts->addWidget(styledLabel("Mivorel", TextStyle::headline, false, this, QFont::DemiBold));
    texts->addWidget(styledLabel("Switch Tarnwick presets right from your bar.", TextStyle::callout, true, this));
    status_ = styledLabel(QString(), TextStyle::caption, true, this);
    texts->addWidget(status_);
    line->addLayout(texts, 1);
    line->addSpacing(8);
    auto* chevron = symbolImage("chevron.right", 14, Tint::secondary, this);
    line->addWidget(chevron);
    // The whole card acts as one button: clicks on the labels and icons fall through to it. This
    // has to follow the creation of the last child, since only widgets that exist now are found.
    for (auto* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);

    // Written with QObject:: because this class has its own connect(), which hides the inherited
    // one.
    QObject::connect(this, &QPushButton::clicked, this, [this] { openDetails(); });

    QPointer<MivorelIntegrationCard> guard(this);
    observers_.push_back(env_.service->observeChanges([guard] {
        if (guard)
            guard->refresh();
    }));
    recheckOnApplicationChanges(this, env_.workspaceCenter, observers_, [this] { refreshAvailability(); });
    watchApplicationFolders();
    refresh();
}

// A copy dragged into or out of an application folder launches nothing: the folders themselves
// are watched, so the card follows without the page being left and opened again.
void MivorelIntegrationCard::watchApplicationFolders()
{
    folders_ = new QFileSystemWatcher(this);
    // Adds whichever of the two folders exists and is not watched yet, so it can be called again
    // at no cost. The error code overload keeps a failed lookup from throwing.
    const auto watch = [this] {
        for (const auto& folder : {platform::paths::systemPath("/Applications"), platform::paths::home() / "Applications"}) {
            const QString path = QString::fromStdString(folder.string());
            std::error_code missing;
            // A folder that does not exist yet is tried again at the next change.
            if (!folders_->directories().contains(path) && std::filesystem::is_directory(folder, missing))
                folders_->addPath(path);
        }
    };
    watch();
    QObject::connect(folders_, &QFileSystemWatcher::directoryChanged, this, [this, watch] {
        // Runs for each change, even when a recheck is already queued, so a folder that has just
        // appeared or was dropped by the watcher is picked up.
        watch();
        // One look for a burst of changes (a copy writes many entries).
        if (std::exchange(folderRecheckQueued_, true))
            return;
        // The card may be gone before the queue reaches this task, hence the guard. Of 200 changes
        // that arrive before it runs, the first posts the task and the other 199 return above.
        QPointer<MivorelIntegrationCard> guard(this);
        env_.queue->post([guard] {
            if (!guard)
                return;
            // Reset before the check, so a folder change from here on can queue a new one.
            guard->folderRecheckQueued_ = false;
            guard->refreshAvailability();
        });
    });
}

// Takes the sheet down while the card's members are still alive. Left to the QObject base class,
// the child would be deleted only after they had been destroyed.
MivorelIntegrationCard::~MivorelIntegrationCard()
{
    // The sheet goes with the card; it disappearing still ends a pending connection.
    if (sheet_) {
        // Keeps the finished handler from running during the deletion. The cancel it would have
        // made follows explicitly below.
        sheet_->disconnect(this);
        delete sheet_.data();
        cancelConnection();
    }
}

// Checks availability on the first showing only. Posting the check lets the show event finish
// first; later rechecks come from the application and folder watches.
void MivorelIntegrationCard::showEvent(QShowEvent* event)
{
    QPushButton::showEvent(event);
    if (shownOnce_)
        return;
    shownOnce_ = true;
    QPointer<MivorelIntegrationCard> guard(this);
    env_.queue->post([guard] {
        if (guard)
            guard->refreshAvailability();
    });
}

// A push button works out its size from its own text and icon, which are unset here, so the layout
// of the children has to supply it.
QSize MivorelIntegrationCard::sizeHint() const { return layout()->sizeHint(); }

QSize MivorelIntegrationCard::minimumSizeHint() const { return layout()->minimumSize(); }

QString MivorelIntegrationCard::statusText() const
{
    return q(mivorelStatusText(ProviderViewState::of(*env_.service)));
}

// Only reads the service and redraws, which makes it fit to run from the service's own change
// notification. It must not start a check or a change itself, or a notification could set off the
// next.
void MivorelIntegrationCard::refresh()
{
    const auto state = ProviderViewState::of(*env_.service);
    setLabelText(status_, q(mivorelStatusText(state)));
    setAccessibleName(q(mivorelAccessibleLabel(state)));
    if (sheet_)
        sheet_->refresh();
}

// Stores the choice and redraws the sheet. The service learns of it only when connect() is called.
void MivorelIntegrationCard::setToggles(DetailToggles toggles)
{
    toggles_ = toggles;
    if (sheet_)
        sheet_->refresh();
}

void MivorelIntegrationCard::openDetails()
{
    // Settled before the sheet is built, because the sheet's constructor already reads the toggles
    // through its refresh().
    toggles_ = togglesOnOpening(ProviderViewState::of(*env_.service), toggles_);
    // An open sheet is brought forward instead of a second one being created.
    if (sheet_) {
        sheet_->refresh();
        sheet_->raise();
        return;
    }
    sheet_ = new MivorelDetailsSheet(this);
    QObject::connect(sheet_, &QDialog::finished, this, [this] {
        // The sheet itself is emitting this signal, so it may only be deleted later.
        if (sheet_)
            sheet_->deleteLater();
        // Cleared before the cancel, so a refresh() caused by the cancel finds no sheet and leaves
        // the closing one alone.
        sheet_ = nullptr;
        cancelConnection();
    });
    sheet_->open();
}

// Goes through reject() so that the finished handler does the clean-up, just as it does for Escape
// or the window's close button.
void MivorelIntegrationCard::closeDetails()
{
    if (sheet_)
        sheet_->reject();
}

// Serves both Connect and Save Permissions. With a grant in place its id is passed as the one to
// replace; without one, replacing stays empty and the request is for a first connection.
void MivorelIntegrationCard::connect()
{
    std::optional<platform::Uuid> replacing;
    if (auto grant = mivorelGrant(ProviderViewState::of(*env_.service)))
        replacing = grant->id;
    env_.service->connectMivorel(toggles_.allowApply, toggles_.allowObserve, replacing);
}

void MivorelIntegrationCard::cancelConnection()
{
    // Each closing of the sheet ends up here, so without this test closing it with nothing to
    // cancel would still announce a cancelled connection.
    if (!cancelsConnection(ProviderViewState::of(*env_.service)))
        return;
    env_.service->cancelMivorelConnection();
    // Set after the cancel, so this text replaces a status the cancel may have left.
    env_.service->setStatus("Connection cancelled.");
}

void MivorelIntegrationCard::refreshAvailability() { env_.service->refreshMivorelAvailability(); }

// An address that does not parse opens nothing.
void MivorelIntegrationCard::openWebsite()
{
    if (auto url = platform::Url::parse(kMivorelWebsite))
        env_.openURL(*url);
}

// ---- The details sheet -------------------------------------------------------------------------

MivorelDetailsSheet::MivorelDetailsSheet(MivorelIntegrationCard* card) : QDialog(card), card_(card)
{
    setWindowTitle("Mivorel");
    setWindowModality(Qt::WindowModal);
    setFixedWidth(440);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    titles->addWidget(styledLabel("Mivorel", TextStyle::title2, false, this, QFont::Bold));
    status_ = styledLabel(QString(), TextStyle::callout, true, this);
    titles->addWidget(status_);
    header->addLayout(titles, 1);
    auto* close = closeDetailsButton(this);
    QObject::connect(close, &QPushButton::clicked, this, [this] { card_->closeDetails(); });
    header->addWidget(close, 0, Qt::AlignVCenter);
    column->addLayout(header);

    column->addWidget(styledLabel(
        "Add the Tarnwick widget in Mivorel to see your active preset and switch workspaces in one click.",
        TextStyle::body, false, this));
    column->addWidget(settings::divider(this));
    column->addWidget(styledLabel("Mivorel can", TextStyle::headline, false, this, QFont::DemiBold));

    auto* required = new QWidget(this);
    auto* requiredLine = new QHBoxLayout(required);
    requiredLine->setContentsMargins(0, 0, 0, 0);
    addGrantedLine(requiredLine, "Read your presets and active preset · Required", required);
    column->addWidget(required);

    // Each box is given the card and the toggle field it stands for, so the values live in the
    // card and outlast this sheet.
    apply_ = toggleBox("Switch presets", card_, &DetailToggles::allowApply, this);
    observe_ = toggleBox("Receive live preset updates", card_, &DetailToggles::allowObserve, this);
    column->addWidget(apply_);
    column->addWidget(observe_);
    column->addWidget(styledLabel("This lets Mivorel use Tarnwick. It does not give Tarnwick control of your bar.",
                                  TextStyle::caption, false, this));

    progressLine_ = new QWidget(this);
    auto* progress = new QHBoxLayout(progressLine_);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(8);
    spinner_ = spinner(progressLine_);
    progress->addWidget(spinner_);
    progressText_ = styledLabel(QString(), TextStyle::callout, true, progressLine_);
    progress->addWidget(progressText_, 1);
    column->addWidget(progressLine_);

    serviceStatus_ = styledLabel(QString(), TextStyle::callout, false, this);
    column->addWidget(serviceStatus_);
    column->addWidget(settings::divider(this));

    auto* actions = new QHBoxLayout;
    actions->setSpacing(12);
    cancel_ = textButton("Cancel", false, this);
    reload_ = textButton("Reload Saved Access", false, this);
    getLink_ = linkButton("Get Mivorel", this);
    updateLink_ = linkButton("Update Mivorel", this);
    accessSaved_ = styledLabel("Access saved", TextStyle::callout, true, this);
    actions->addWidget(cancel_);
    actions->addWidget(reload_);
    actions->addWidget(getLink_);
    actions->addWidget(updateLink_);
    actions->addWidget(accessSaved_);
    actions->addStretch(1);
    done_ = textButton("Done", true, this);
    save_ = textButton("Save Permissions", true, this);
    connect_ = textButton("Connect", true, this);
    actions->addWidget(done_);
    actions->addWidget(save_);
    actions->addWidget(connect_);
    column->addLayout(actions);

    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { card_->cancelConnection(); });
    QObject::connect(reload_, &QPushButton::clicked, this, [this] { card_->service()->reloadSavedAccess(); });
    QObject::connect(getLink_, &QPushButton::clicked, this, [this] { card_->openWebsite(); });
    QObject::connect(updateLink_, &QPushButton::clicked, this, [this] { card_->openWebsite(); });
    QObject::connect(done_, &QPushButton::clicked, this, [this] { card_->closeDetails(); });
    QObject::connect(save_, &QPushButton::clicked, this, [this] { card_->connect(); });
    QObject::connect(connect_, &QPushButton::clicked, this, [this] { card_->connect(); });
    // Must come last, since refresh() touches all the widgets created above without checking them
    // for null.
    refresh();
}

// Redraws everything from the current service state and the card's toggles. It keeps no earlier
// state to compare with, so it can be called at any time and repeated freely.
void MivorelDetailsSheet::refresh()
{
    const auto state = ProviderViewState::of(*card_->service());
    const auto toggles = card_->toggles();
    setLabelText(status_, q(mivorelStatusText(state)));

    // The blockers last to the end of the method. Without them setChecked() would emit signals as
    // if the user had clicked, and a redraw could feed back into the toggles.
    const QSignalBlocker a(apply_), o(observe_);
    apply_->setChecked(toggles.allowApply);
    observe_->setChecked(toggles.allowObserve);
    apply_->setEnabled(togglesEnabled(state));
    observe_->setEnabled(togglesEnabled(state));

    // The spinner belongs to connecting alone; an availability message uses the same line without
    // it. When the line is hidden its old text may stay, because it is not seen.
    const auto line = progressLine(state);
    progressLine_->setVisible(line != ProgressLine::none);
    spinner_->setVisible(line == ProgressLine::connecting);
    if (line == ProgressLine::connecting)
        setLabelText(progressText_, "Connecting securely…");
    else if (line == ProgressLine::availability)
        setLabelText(progressText_, q(availabilitySentence(state.mivorelAvailability).value_or("")));

    const auto& text = card_->service()->status();
    setLabelText(serviceStatus_, q(text));
    serviceStatus_->setVisible(!text.empty());

    // One action decides the whole row. For getMivorel, for example, the link and Done are visible
    // and all the others hidden. The enabled flag governs Cancel, Reload, Save and Connect, while
    // the links and Done are left clickable.
    row_ = mivorelActionRow(state, toggles);
    using A = MivorelAction;
    const A act = row_.action;
    cancel_->setVisible(act == A::cancel);
    cancel_->setEnabled(row_.enabled);
    reload_->setVisible(act == A::reloadSavedAccess);
    reload_->setEnabled(row_.enabled);
    getLink_->setVisible(act == A::getMivorel);
    updateLink_->setVisible(act == A::updateMivorel);
    accessSaved_->setVisible(act == A::accessSaved);
    done_->setVisible(act == A::getMivorel || act == A::updateMivorel || act == A::accessSaved);
    // Done answers the Return key only when access is saved and nothing else is offered.
    done_->setDefault(act == A::accessSaved);
    save_->setVisible(act == A::savePermissions);
    save_->setEnabled(row_.enabled);
    connect_->setVisible(act == A::connect);
    connect_->setEnabled(row_.enabled);
    // Lines come and go: the sheet grows or shrinks with them (wrapped text included).
    layout()->activate();
    // Wrapped labels need more height the narrower they are, so the height is asked for the fixed
    // width of 440. If that gives 510 and the layout's minimum is 480, the sheet becomes 510 high.
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width()) : layout()->sizeHint().height();
    resize(width(), std::max(height, layout()->minimumSize().height()));
}

} // namespace tarnwick::provider
