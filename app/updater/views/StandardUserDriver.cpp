/*
 * Walks the user through a software update one box at a time. Each call that shows something
 * copies its arguments into work for the main queue; there stepWindow replaces the previous box,
 * addButton ties the updater's callbacks to the buttons through BoxAnswers, and present brings the
 * box forward. Download and extraction progress opens no box of its own: it moves the bar of the
 * current one, and shows nothing if there is no bar. The posted work holds the shared State rather
 * than the driver, so it can still run after the driver is destroyed.
 */
#include "app/updater/views/StandardUserDriver.h"

#include "app/ui/PlainText.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/workspace/Bundle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>

#include <vector>

namespace tarnwick {

// Read and changed only in work posted to the main queue, so it needs no lock. Both pointers are
// QPointers because the user can close a box, which deletes it and its bar; they then read as
// null.
struct StandardUserDriver::State {
    QPointer<QMessageBox> window;
    QPointer<QProgressBar> progress;
    // Bytes the download should bring; 0 means the length is not known, and the bar stays a busy
    // indicator.
    std::uint64_t expected = 0;
    std::uint64_t received = 0;
};

namespace {

// Callers capture by value, since a reference argument may be gone by the time the work runs.
void onMain(std::function<void()> work)
{
    platform::MainQueue::shared().post(std::move(work));
}

// One step's window; the previous step's window closes.
QMessageBox* stepWindow(StandardUserDriver::State& state, const QString& text, const QString& informative)
{
    // Deletion waits for the event loop, because this may run inside a callback of the old box.
    // Deleting a box does not emit finished, so a replaced box gives no answer to its callbacks.
    if (state.window)
        state.window->deleteLater();
    auto* box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(StandardUserDriver::kTitle);
    box->setAccessibleName(StandardUserDriver::kTitle);
    box->setIcon(QMessageBox::Information);
    box->setText(text);
    box->setInformativeText(informative);
    // The feed's version, notes and errors come from outside: shown as they stand.
    ui::makeTextsPlain(box);
    // Setting this explicitly stops QMessageBox from adding its own OK button to a box that has
    // none, as the extracting and installing steps do.
    box->setStandardButtons(QMessageBox::NoButton);
    box->setWindowModality(Qt::NonModal);
    state.window = box;
    // The old bar lives until its box is really deleted; without this reset, progress for the new
    // step could still move it.
    state.progress = nullptr;
    return box;
}

// What a box's buttons answer, given once whenever the box ends: the button pressed, or the
// escape button's answer when the box ends without one (the close box, Ctrl+W, QDialog::reject()),
// so the updater is never left waiting for a box that has gone.
class BoxAnswers final : public QObject {
public:
    explicit BoxAnswers(QMessageBox* box) : QObject(box)
    {
        // Emitted for a button press and for a rejected dialog alike, but not for hide() or
        // deletion, so dismiss() ends a box without running any action.
        QObject::connect(box, &QDialog::finished, this, [this, box] { answer(box->clickedButton()); });
    }
    void add(QAbstractButton* button, std::function<void()> action, bool escape)
    {
        // The copy for Escape is taken before the action is moved into the list below.
        if (escape)
            escape_ = action;
        actions_.emplace_back(button, std::move(action));
    }

private:
    void answer(QAbstractButton* pressed)
    {
        if (answered_)
            return;
        // Set before the action runs, so a second finished signal raised from within it is
        // ignored.
        answered_ = true;
        // Starts from the escape answer and is replaced only if the pressed button is in the list;
        // a null or unknown button therefore counts as Escape.
        std::function<void()> action = escape_;
        for (const auto& [button, own] : actions_)
            if (button == pressed)
                action = own;
        if (action)
            action();
    }

    // The button pointers are only compared, never followed. The box owns the buttons.
    std::vector<std::pair<QAbstractButton*, std::function<void()>>> actions_;
    std::function<void()> escape_;
    bool answered_ = false;
};

// Adds a button and registers its action with the box's single BoxAnswers, made on the first call.
// For "Install Update" then "Later", the first is alone when added and becomes the escape answer
// for the moment; the second has the reject role and takes that place, so closing the box means
// "Later".
QPushButton* addButton(QMessageBox* box, const QString& title, QMessageBox::ButtonRole role, std::function<void()> action)
{
    QPushButton* button = box->addButton(title, role);
    button->setAccessibleName(title);
    BoxAnswers* answers = nullptr;
    // BoxAnswers has no Q_OBJECT macro, so it is found with dynamic_cast rather than qobject_cast.
    for (QObject* child : box->children())
        if (auto* found = dynamic_cast<BoxAnswers*>(child))
            answers = found;
    if (!answers)
        answers = new BoxAnswers(box);
    // A box's only button, or its reject button, is what Escape presses.
    answers->add(button, std::move(action), role == QMessageBox::RejectRole || box->buttons().size() == 1);
    return button;
}

void addProgress(StandardUserDriver::State& state, QMessageBox* box)
{
    auto* bar = new QProgressBar(box);
    // An empty range makes Qt draw a busy indicator, until a known length or an extraction
    // fraction sets a real one.
    bar->setRange(0, 0);
    bar->setAccessibleName("Progress");
    // QMessageBox lays itself out in a grid; rowCount() is the index just past the last row, so
    // the bar gets a new row across all columns.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addWidget(bar, grid->rowCount(), 0, 1, grid->columnCount());
    state.progress = bar;
}

// Takes the current step's window away. close() would be refused by a window without an escape
// button (the progress boxes), which then stayed on screen.
void dismiss(StandardUserDriver::State& state)
{
    if (!state.window)
        return;
    // Hidden at once, since the deletion itself waits for the event loop.
    state.window->hide();
    state.window->deleteLater();
    // The QPointer would clear itself only on deletion; until then showUpdateInFocus could bring
    // the hidden box back.
    state.window = nullptr;
    state.progress = nullptr;
}

// Also used for a box that is already visible, where show() changes nothing and the other two
// calls bring it to the front.
void present(QMessageBox* box)
{
    box->show();
    box->raise();
    box->activateWindow();
}

// Prefers the bundle's short version and falls back to its full version.
QString currentVersion()
{
    const auto bundle = platform::Bundle::main();
    return QString::fromStdString(bundle.shortVersion().value_or(bundle.version().value_or("")));
}

} // namespace

StandardUserDriver::StandardUserDriver() : state_(std::make_shared<State>()) {}

StandardUserDriver::~StandardUserDriver() = default;

void StandardUserDriver::showUpdatePermissionRequest(const update::UpdatePermissionRequest&,
                                                     std::function<void(update::UpdatePermissionResponse)> reply)
{
    onMain([state = state_, reply] {
        QMessageBox* box = stepWindow(*state, "Check for updates automatically?",
                                      "Should Tarnwick automatically check for updates? You can always check for "
                                      "updates manually from the Tarnwick menu.");
        addButton(box, "Check Automatically", QMessageBox::AcceptRole, [reply] { reply({true}); });
        addButton(box, "Don’t Check", QMessageBox::RejectRole, [reply] { reply({false}); });
        present(box);
    });
}

void StandardUserDriver::showUserInitiatedUpdateCheck(Callback cancellation)
{
    onMain([state = state_, cancellation] {
        QMessageBox* box = stepWindow(*state, "Checking for updates…", "");
        addProgress(*state, box);
        addButton(box, "Cancel", QMessageBox::RejectRole, cancellation);
        present(box);
    });
}

void StandardUserDriver::showUpdateFound(const update::AppcastItem& item, const update::UserUpdateState&,
                                         std::function<void(update::UpdateChoice)> reply)
{
    onMain([state = state_, item, reply] {
        // Both values go into one arg() call, which replaces the markers in a single pass; a "%2"
        // inside the feed's version text is then left as it stands.
        QMessageBox* box = stepWindow(
            *state, "A new version of Tarnwick is available!",
            QString("Tarnwick %1 is now available—you have %2. Would you like to install it now?")
                .arg(QString::fromStdString(item.displayVersion()), currentVersion()));
        if (item.itemDescription) {
            // The document serves only to turn the HTML notes into plain text; it is never shown.
            QTextDocument notes;
            notes.setHtml(QString::fromStdString(*item.itemDescription));
            box->setDetailedText(ui::withBidiControlsVisible(notes.toPlainText().trimmed()));
        }
        addButton(box, "Install Update", QMessageBox::AcceptRole, [reply] { reply(update::UpdateChoice::install); });
        addButton(box, "Later", QMessageBox::RejectRole, [reply] { reply(update::UpdateChoice::dismiss); });
        present(box);
    });
}

void StandardUserDriver::showUpdateReleaseNotes(const std::string& data)
{
    onMain([state = state_, data] {
        // Notes may arrive after the user has closed the box, and are then dropped. Otherwise they
        // go to whichever box is current.
        if (!state->window)
            return;
        QTextDocument notes;
        notes.setHtml(QString::fromStdString(data));
        state->window->setDetailedText(ui::withBidiControlsVisible(notes.toPlainText().trimmed()));
    });
}

void StandardUserDriver::showUpdateReleaseNotesFailedToDownload(const update::UpdateError&) {}

void StandardUserDriver::showUpdateNotFound(const update::UpdateError&, Callback acknowledgement)
{
    onMain([state = state_, acknowledgement] {
        QMessageBox* box = stepWindow(*state, "You’re up to date!",
                                      QString("Tarnwick %1 is currently the newest version available.").arg(currentVersion()));
        // As the only button, OK is also the escape answer, so closing the box acknowledges too.
        addButton(box, "OK", QMessageBox::AcceptRole, acknowledgement);
        present(box);
    });
}

void StandardUserDriver::showUpdaterError(const update::UpdateError& error, Callback acknowledgement)
{
    onMain([state = state_, error, acknowledgement] {
        // A copy without a usable feed has nothing to check: say so rather than report a failure.
        const bool unconfigured = error.code == update::UpdateError::Code::configuration;
        QMessageBox* box = stepWindow(*state, unconfigured ? kNoUpdateSourceText : "Update Error!",
                                      QString::fromStdString(error.message));
        box->setIcon(QMessageBox::Warning);
        addButton(box, "OK", QMessageBox::AcceptRole, acknowledgement);
        present(box);
    });
}

void StandardUserDriver::showDownloadInitiated(Callback cancellation)
{
    onMain([state = state_, cancellation] {
        // Both counts start over, or a second download would begin with the bytes of the first.
        state->expected = 0;
        state->received = 0;
        QMessageBox* box = stepWindow(*state, "Downloading update…", "");
        addProgress(*state, box);
        addButton(box, "Cancel", QMessageBox::RejectRole, cancellation);
        present(box);
    });
}

void StandardUserDriver::showDownloadDidReceiveExpectedContentLength(std::uint64_t expectedContentLength)
{
    onMain([state = state_, expectedContentLength] {
        state->expected = expectedContentLength;
        // The bar counts in thousandths, because QProgressBar takes int values and a byte count
        // may not fit one.
        if (state->progress && expectedContentLength > 0)
            state->progress->setRange(0, 1000);
    });
}

void StandardUserDriver::showDownloadDidReceiveData(std::uint64_t length)
{
    onMain([state = state_, length] {
        // Counted even while the length is unknown, so the bar starts at the right place once it
        // arrives.
        state->received += length;
        // With 3,000,000 bytes expected and 1,500,000 received the value is 500. More bytes than
        // announced stop at 1000, and the check for 0 keeps the division valid.
        if (state->progress && state->expected > 0)
            state->progress->setValue(static_cast<int>(std::min<std::uint64_t>(1000, state->received * 1000 / state->expected)));
    });
}

void StandardUserDriver::showDownloadDidStartExtractingUpdate()
{
    onMain([state = state_] {
        QMessageBox* box = stepWindow(*state, "Extracting update…", "");
        addProgress(*state, box);
        present(box);
    });
}

void StandardUserDriver::showExtractionReceivedProgress(double progress)
{
    onMain([state = state_, progress] {
        if (!state->progress)
            return;
        // Replaces the busy indicator at the first report. The progress is a fraction from 0 to 1,
        // so 0.25 sets 250.
        state->progress->setRange(0, 1000);
        state->progress->setValue(static_cast<int>(progress * 1000));
    });
}

void StandardUserDriver::showReadyToInstallAndRelaunch(std::function<void(update::UpdateChoice)> reply)
{
    onMain([state = state_, reply] {
        QMessageBox* box = stepWindow(*state, "Ready to Install", "The update is ready to be installed.");
        addButton(box, "Install and Relaunch", QMessageBox::AcceptRole, [reply] { reply(update::UpdateChoice::install); });
        addButton(box, "Later", QMessageBox::RejectRole, [reply] { reply(update::UpdateChoice::dismiss); });
        present(box);
    });
}

void StandardUserDriver::showInstallingUpdate(bool, Callback)
{
    onMain([state = state_] {
        QMessageBox* box = stepWindow(*state, "Installing update…", "");
        addProgress(*state, box);
        present(box);
    });
}

void StandardUserDriver::showUpdateInstalled(bool, Callback acknowledgement)
{
    onMain([state = state_, acknowledgement] {
        // There is no box to press here: the window goes first, then the updater is answered at
        // once. Unlike a button's action, this callback is not checked for being empty.
        dismiss(*state);
        acknowledgement();
    });
}

void StandardUserDriver::showUpdateInFocus()
{
    onMain([state = state_] {
        if (state->window)
            present(state->window);
    });
}

void StandardUserDriver::dismissUpdateInstallation()
{
    onMain([state = state_] { dismiss(*state); });
}

} // namespace tarnwick
