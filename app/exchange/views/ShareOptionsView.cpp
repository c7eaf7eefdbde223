/*
 * Lets the user upload a preset to Quenlo or save it as a JSON file, in one dialog with an
 * options, a success and an error page. The handlers for upload and export record the outcome in
 * flags and strings and then call refresh(), which derives the visible page, texts and enabled
 * states from them. The success page is rebuilt before that refresh, since its buttons depend on
 * the outcome. Reaching outside the dialog goes through services_, with defaults filled in by the
 * constructor. Asynchronous replies test alive_, which turns false when the dialog is done or
 * destroyed.
 */
#include "app/exchange/views/ShareOptionsView.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/exchange/PresetManager.h"
#include "app/exchange/ShareLinks.h"
#include "app/exchange/views/Controls.h"
#include "app/exchange/views/PaletteColors.h"
#include "app/ui/ReadableColors.h"
#include "core/model/DockPreset.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "platform/workspace/Workspace.h"

namespace tarnwick {

using namespace exchange_views;
using namespace std::chrono_literals;

namespace {

const char* kWelcomeMessage = "Welcome to Quenlo! Your preset has been uploaded successfully. Click the 'Open Quenlo' "
                              "button below to access your dashboard.";
const char* kUploadedMessage = "Your preset has been uploaded successfully! Click the 'Open Quenlo' button below to "
                               "access your dashboard.";

// Prominent buttons take the theme's primary colour as their tint and a label that reads on it
// (a light primary in dark mode would leave the light text colour unreadable).
void makeProminent(QPushButton* b, const QPalette& palette, bool fullWidth)
{
    const auto colors = paletteColors(palette);
    const QColor label = ui::readableTextOn(colors.primary);
    // The disabled rule changes just the background, to a 40% lighter primary, so the label keeps
    // the colour chosen for the normal state.
    b->setStyleSheet(QString("QPushButton { background: %1; color: %2; border-radius: 8px; padding: 10px 18px;"
                             " font-size: 14pt; font-weight: 500; }"
                             "QPushButton:disabled { background: %3; }")
                         .arg(colors.primary.name(), label.name(), colors.primary.lighter(140).name()));
    b->setMinimumHeight(44);
    // Full-width buttons stand alone in a column; the error page passes false because its button
    // shares a row with "Cancel".
    if (fullWidth)
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QLabel* symbol(const QString& glyph, int size, const QColor& colour, QWidget* parent)
{
    auto* l = new QLabel(glyph, parent);
    l->setAlignment(Qt::AlignCenter);
    // The theme's colour, deepened where it would not stand out from the sheet.
    const QColor ground = ui::over(parent->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Window));
    // The two arg() calls fill %1 and %2 in turn: the size is a point size, the colour a #rrggbb
    // name.
    l->setStyleSheet(QString("font-size: %1pt; color: %2;")
                         .arg(size)
                         .arg(ui::readableTint(colour, ground, ui::kDrawnMarkContrast).name()));
    return l;
}

// Returns the label it was given, so a call can wrap label() directly inside addWidget().
QLabel* centred(QLabel* l)
{
    l->setAlignment(Qt::AlignCenter);
    return l;
}

} // namespace

// Passes on empty services, so the other constructor fills in the application's own for all of
// them.
ShareOptionsView::ShareOptionsView(std::shared_ptr<DockPreset> preset, std::optional<Metadata> appMetadata,
                                   QWidget* parent)
    : ShareOptionsView(std::move(preset), std::move(appMetadata), Services{}, parent)
{
}

// The preset must not be null: its name is read below without a test, and upload and export
// dereference it as well. PresetShareButton checks for this before it creates the sheet. Services
// that the caller does set are kept, and a client or chooser passed in as a pointer stays the
// caller's, so it has to outlive the dialog's use of it.
ShareOptionsView::ShareOptionsView(std::shared_ptr<DockPreset> preset, std::optional<Metadata> appMetadata,
                                   Services services, QWidget* parent)
    : QDialog(parent), preset_(std::move(preset)), appMetadata_(std::move(appMetadata)), services_(std::move(services))
{
    if (!services_.apiClient)
        services_.apiClient = &TarnwickAPIClient::shared();
    if (!services_.chooser) {
        // services_.chooser is a plain pointer, so ownChooser_ holds the default chooser for as
        // long as the dialog lives.
        ownChooser_ = std::make_unique<QtFileChooser>();
        services_.chooser = ownChooser_.get();
    }
    if (!services_.openAddress)
        services_.openAddress = [](const std::string& address) {
            // An address that does not parse is dropped without opening anything.
            if (auto url = platform::Url::parse(address))
                (void)platform::Workspace::shared().openURL(*url);
        };
    if (!services_.revealFile)
        services_.revealFile = [](const std::filesystem::path& file) {
            // Runs on the pool so that a slow file manager does not hold up the dialog. The path
            // is captured by value, since the caller's reference may be gone by then.
            platform::ThreadPool::shared().post([file] { revealInFileManager(file); });
        };
    if (!services_.copyText)
        services_.copyText = [](const std::string& text) {
            QApplication::clipboard()->clear();
            QApplication::clipboard()->setText(QString::fromStdString(text));
        };

    setWindowTitle("Share Preset");
    setAccessibleName("Share Preset");
    setFixedSize(500, 550);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setAutoFillBackground(true);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(20, 20, 20, 20);
    headerColumn->setSpacing(16);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(label("Share Preset", header, "font-size: 17pt; font-weight: 600;"));
    titleRow->addStretch();
    auto* cancel = button("Cancel", header, true);
    // The failed upload's page has a "Cancel" too: this one is read with what it cancels.
    cancel->setAccessibleName("Cancel Share Preset");
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    titleRow->addWidget(cancel);
    headerColumn->addLayout(titleRow);
    // A preset without a name, or with an empty one, gets no name line in the header.
    const std::string name = preset_->name().value_or("");
    if (!name.empty())
        headerColumn->addWidget(label("\"" + QString::fromStdString(name) + "\"", header,
                                      "font-weight: 600; " + *kSecondary));
    column->addWidget(header);
    column->addWidget(divider(this, true));

    // The stack has to exist before the pages are built, because they take it as their parent.
    stack_ = new QStackedWidget(this);
    options_ = buildOptions();
    // An empty page holds index 1 until the first success, when rebuildSuccessView() swaps in a
    // real one.
    successView_ = new QWidget(stack_);
    errorView_ = buildErrorView();
    stack_->addWidget(options_);
    stack_->addWidget(successView_);
    stack_->addWidget(errorView_);
    column->addWidget(stack_, 1);
    // The export section sits below the stack and not on a page, so refresh() has to hide it
    // separately on the success and error pages.
    exportSection_ = buildExportSection();
    column->addWidget(exportSection_);
    // Must come last: refresh() uses the buttons and labels that the build methods above create.
    refresh();
}

// Covers a dialog destroyed without passing through done(), for instance along with its parent.
ShareOptionsView::~ShareOptionsView() { *alive_ = false; }

QWidget* ShareOptionsView::buildOptions()
{
    auto* page = new QWidget(stack_);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(32, 0, 32, 0);
    column->setSpacing(20);
    // This stretch and the one at the end share the spare height, which centres the page's content
    // vertically.
    column->addStretch();
    const auto colors = paletteColors(palette());
    // The primary colour where it reads on the sheet, else a deeper shade of it.
    const QColor tint = ui::readableTint(colors.primary, colors.background, ui::kLargeTextContrast);
    // Small link text: with the margin its antialiased strokes need.
    const QColor linkTint = ui::readableTint(colors.primary, colors.background, ui::kDrawnSmallTextContrast);
    column->addWidget(symbol("⊕", 40, tint, page));
    column->addWidget(centred(label("Share on Quenlo", page, "font-size: 17pt; font-weight: 600;")));
    column->addWidget(centred(label("Upload your preset to the community platform and get a shareable link that "
                                    "others can use to download and try your configuration.",
                                    page, *kSecondary)));
    // Counts the records marked as Safari web apps, not the whole map: three records of which two
    // are Safari give "Includes 2 Safari Web Apps", one gives the singular, and none leaves the
    // badge out.
    int webApps = 0;
    if (appMetadata_)
        for (const auto& [entry, record] : *appMetadata_)
            webApps += record.appType == SafariWebAppMetadata::AppType::safari ? 1 : 0;
    if (webApps > 0) {
        QString text = QString("Includes %1 Safari Web App%2").arg(webApps).arg(webApps == 1 ? "" : "s");
        // The theme's primary colour on its own wash, deepened until the small text reads there.
        const QColor wash = washOf(chosenTint());
        auto* badge = label("✦ " + text, page, "font-size: 9pt;");
        // The font size comes from the style sheet, and font() reflects it once the label is
        // polished. Without this the contrast below could be chosen for the wrong text size.
        badge->ensurePolished();
        // Setting a style sheet replaces the earlier one, so the font size has to be repeated
        // here.
        badge->setStyleSheet("color: " + readableOnWindow(chosenTint(), ui::drawnTextContrast(badge->font()), {wash}) +
                             "; background: " + settings::cssRgba(wash) + "; border-radius: 8px;"
                             " padding: 4px 12px; font-size: 9pt;");
        // Gives assistive tools the sentence without the ornament in front of it.
        badge->setAccessibleName(text);
        badge->setWordWrap(false);
        auto* row = new QHBoxLayout;
        row->addStretch();
        row->addWidget(badge);
        row->addStretch();
        column->addLayout(row);
    }
    uploadButton_ = button("☁ Upload to Quenlo", page);
    uploadButton_->setAccessibleName("Upload to Quenlo");
    makeProminent(uploadButton_, palette(), true);
    connect(uploadButton_, &QPushButton::clicked, this, [this] { startUpload(); });
    column->addWidget(uploadButton_);
    auto* terms = new QHBoxLayout;
    terms->setSpacing(4);
    terms->addStretch();
    auto* agree = label("By uploading, you agree to the", page, "font-size: 9pt; " + *kSecondary);
    // The sentence and the link share one row between two stretches; with wrapping off, the text
    // keeps its full width on one line.
    agree->setWordWrap(false);
    terms->addWidget(agree);
    auto* link = button("Terms of Service", page, true);
    link->setStyleSheet(QString("QPushButton { color: %1; font-size: 9pt; border: none; padding: 0; }")
                            .arg(linkTint.name()));
    link->setCursor(Qt::PointingHandCursor);
    connect(link, &QPushButton::clicked, this, [this] { services_.openAddress(quenloTermsURL()); });
    terms->addWidget(link);
    terms->addStretch();
    column->addLayout(terms);
    column->addStretch();
    return page;
}

QWidget* ShareOptionsView::buildExportSection()
{
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(32, 20, 32, 20);
    column->setSpacing(12);
    auto* separator = new QHBoxLayout;
    // Both dividers have stretch 1, so they grow equally and keep "Or" in the middle.
    separator->addWidget(divider(section, true), 1);
    auto* orLabel = label("Or", section, *kSecondary);
    orLabel->setWordWrap(false);
    orLabel->setContentsMargins(16, 0, 16, 0);
    separator->addWidget(orLabel);
    separator->addWidget(divider(section, true), 1);
    column->addLayout(separator);
    column->addWidget(centred(label("Export as JSON File", section, "font-weight: 600; " + *kSecondary)));
    column->addWidget(centred(label("Save your preset as a local file for manual sharing or backup.", section,
                                    *kSecondary)));
    exportButton_ = button("Export as JSON", section);
    connect(exportButton_, &QPushButton::clicked, this, [this] { exportToJSONFile(); });
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(exportButton_);
    row->addStretch();
    column->addLayout(row);
    return section;
}

// One page serves failed uploads and failed exports. The title and button text set here are
// starting values; refresh() replaces them, along with the empty message, according to
// isExportError_.
QWidget* ShareOptionsView::buildErrorView()
{
    auto* page = new QWidget(stack_);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(32, 0, 32, 0);
    column->setSpacing(20);
    column->addStretch();
    column->addWidget(symbol("⚠", 48, warningTint(), page));
    errorTitle_ = centred(label("Upload Failed", page, "font-size: 22pt; font-weight: bold;"));
    column->addWidget(errorTitle_);
    errorText_ = centred(label("", page, *kSecondary));
    column->addWidget(errorText_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch();
    errorAction_ = button("Try Again", page);
    makeProminent(errorAction_, palette(), false);
    // The flag is read at the time of the press, so a single connection does for both meanings:
    // "Back" returns to the options after a failed export, "Try Again" repeats a failed upload.
    connect(errorAction_, &QPushButton::clicked, this, [this] {
        if (isExportError_)
            leaveErrorView();
        else
            retryUpload();
    });
    buttons->addWidget(errorAction_);
    auto* cancel = button("Cancel", page);
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    buttons->addWidget(cancel);
    buttons->addStretch();
    column->addLayout(buttons);
    column->addStretch();
    return page;
}

void ShareOptionsView::rebuildSuccessView()
{
    // Built afresh for each success: which buttons it holds depends on the outcome.
    auto* old = successView_;
    // The new page goes in at index 1 before the old one is taken out, so the error page stays
    // after it. The old page is deleted from the event loop, not while a signal may still be
    // running.
    successView_ = new QWidget(stack_);
    stack_->insertWidget(1, successView_);
    stack_->removeWidget(old);
    old->deleteLater();
    // The old button went with the old page. It stays null after an export, and refresh() tests
    // for that.
    copyButton_ = nullptr;

    auto* column = new QVBoxLayout(successView_);
    column->setContentsMargins(32, 0, 32, 0);
    column->setSpacing(20);
    column->addStretch();
    column->addWidget(symbol("✔", 48, successTint(), successView_));
    column->addWidget(centred(label(exportedFile_ ? "Export Successful!" : "Upload Successful!", successView_,
                                    "font-size: 22pt; font-weight: bold;")));
    column->addWidget(centred(label(QString::fromStdString(successMessage_), successView_, *kSecondary)));
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(16);
    // The success handlers keep these two exclusive by resetting the other one. If neither is set,
    // "Done" is the only button on the page.
    if (exportedFile_) {
        auto* reveal = button("▤ Reveal in Finder", successView_);
        reveal->setAccessibleName("Reveal in Finder");
        makeProminent(reveal, palette(), true);
        // Copied into the handler, so the button goes on pointing to this file whatever
        // exportedFile_ holds later.
        auto file = *exportedFile_;
        connect(reveal, &QPushButton::clicked, this, [this, file] { services_.revealFile(file); });
        buttons->addWidget(reveal);
    } else if (successURL_) {
        auto* links = new QVBoxLayout;
        links->setSpacing(12);
        auto* open = button("➚ Open Quenlo", successView_);
        open->setAccessibleName("Open Quenlo");
        makeProminent(open, palette(), true);
        const std::string address = *successURL_;
        // Holds the reason when the address may not be opened. In that case the button is disabled
        // and the reason is shown beneath it; an empty result leaves the button enabled and adds
        // no text.
        auto refusal = dashboardAddressRefusal(address);
        open->setEnabled(!refusal);
        connect(open, &QPushButton::clicked, this, [this, address] {
            // The test is repeated at the press, so opening does not depend on the button's
            // enabled state alone.
            if (!dashboardAddressRefusal(address))
                services_.openAddress(address);
        });
        links->addWidget(open);
        if (refusal) {
            const QColor refusalTint = ui::readableTint(warningTint(), paletteColors(palette()).background,
                                                        ui::kDrawnSmallTextContrast);
            auto* why = centred(label(QString::fromStdString(*refusal), successView_,
                                      "font-size: 9pt; color: " + refusalTint.name() + ";"));
            why->setObjectName("openRefusal");
            links->addWidget(why);
        }
        // Created without a text: refresh() writes "Copy Link" or "Copied!", so a call to
        // refresh() has to follow this method.
        copyButton_ = button("", successView_);
        copyButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(copyButton_, &QPushButton::clicked, this, [this, address] { copyLink(address); });
        links->addWidget(copyButton_);
        buttons->addLayout(links);
    }
    auto* doneButton = button("Done", successView_);
    connect(doneButton, &QPushButton::clicked, this, [this] { accept(); });
    buttons->addWidget(doneButton);
    column->addLayout(buttons);
    column->addStretch();
}

void ShareOptionsView::refresh()
{
    // Success takes precedence over an error. No handler clears showingSuccessView_, so a success
    // page stays until the dialog closes.
    if (showingSuccessView_)
        stack_->setCurrentWidget(successView_);
    else if (showingErrorView_)
        stack_->setCurrentWidget(errorView_);
    else
        stack_->setCurrentWidget(options_);
    exportSection_->setVisible(!showingSuccessView_ && !showingErrorView_);

    const QString uploadText = isUploading_ ? "Uploading..." : "Upload to Quenlo";
    // The glyph goes into the visible text alone; the accessible name below gets just the words.
    uploadButton_->setText((isUploading_ ? "⟳ " : "☁ ") + uploadText);
    uploadButton_->setAccessibleName(uploadText);
    // Both actions are off during an upload, so neither a second upload nor an export can be
    // started from the page.
    uploadButton_->setEnabled(!isUploading_);
    exportButton_->setEnabled(!isUploading_);

    errorTitle_->setText(isExportError_ ? "Export Failed" : "Upload Failed");
    errorTitle_->setAccessibleName(errorTitle_->text());
    // The message can carry text from the upload reply or the file system, so it is set as plain
    // text.
    ui::setPlainText(errorText_, QString::fromStdString(errorMessage_));
    errorText_->setAccessibleName(QString::fromStdString(errorMessage_));
    errorAction_->setText(isExportError_ ? "Back" : "Try Again");
    errorAction_->setAccessibleName(errorAction_->text());

    if (copyButton_) {
        const QString text = showCopiedConfirmation_ ? "Copied!" : "Copy Link";
        copyButton_->setText((showCopiedConfirmation_ ? "✓ " : "❐ ") + text);
        copyButton_->setAccessibleName(text);
    }
}

void ShareOptionsView::startUpload()
{
    // Set and shown before the request goes out, so even a callback that came straight back would
    // find the state in order.
    isUploading_ = true;
    refresh();
    std::weak_ptr<bool> alive = alive_;
    // The two guards cover different moments: the flag turns false as soon as the dialog is done,
    // while the pointer goes null when the object is destroyed.
    QPointer<ShareOptionsView> self(this);
    services_.apiClient->uploadPreset(*preset_, appMetadata_, [alive, self](const TarnwickAPIClient::Outcome& outcome) {
        auto flag = alive.lock();
        if (!flag || !*flag || !self)
            return;
        self->handleUploadOutcome(outcome);
    });
}

void ShareOptionsView::handleUploadOutcome(const TarnwickAPIClient::Outcome& outcome)
{
    isUploading_ = false;
    // The presence of a response decides success. Without one the error page shows the reported
    // error, or "Upload failed" if there is none.
    if (outcome.response) {
        successURL_ = outcome.response->tempLoginUrl;
        // A reply that does not say whether the user is new counts as an existing user and gets
        // the shorter message.
        successMessage_ = outcome.response->isNewUser.value_or(false) ? kWelcomeMessage : kUploadedMessage;
        exportedFile_.reset();
        showingSuccessView_ = true;
        // Has to precede refresh(), which brings successView_ to the front and labels its copy
        // button.
        rebuildSuccessView();
    } else {
        errorMessage_ = outcome.error.value_or("Upload failed");
        // Cleared in case an earlier export failed; otherwise the page would be titled "Export
        // Failed" and offer "Back".
        isExportError_ = false;
        showingErrorView_ = true;
    }
    refresh();
}

void ShareOptionsView::retryUpload()
{
    // With the flag cleared, refresh() returns to the options page, where startUpload() shows the
    // progress on the upload button.
    showingErrorView_ = false;
    refresh();
    startUpload();
}

void ShareOptionsView::leaveErrorView()
{
    showingErrorView_ = false;
    isExportError_ = false;
    refresh();
}

void ShareOptionsView::exportToJSONFile()
{
    const std::string name = preset_->name().value_or("");
    FileChooser::Request request;
    request.mode = FileChooser::Mode::save;
    request.title = "Export Preset";
    // The name comes from data (an import, a link, a paired app): the file takes a safe form of it.
    request.proposedName = platform::fileNameFromName(name, ".json", "DockPreset");
    std::weak_ptr<bool> alive = alive_;
    QPointer<ShareOptionsView> self(this);
    // The answer arrives through a callback, possibly after the dialog has closed, so it is
    // guarded in the same way as the upload's reply.
    services_.chooser->choose(this, request, [alive, self](const FileChooser::Answer& answer) {
        auto flag = alive.lock();
        if (!flag || !*flag || !self)
            return;
        self->handleSaveAnswer(answer);
    });
}

// The answer has three forms: an error when it holds no value, an empty list for a cancelled
// panel, and otherwise a list whose first path is the target.
void ShareOptionsView::handleSaveAnswer(const FileChooser::Answer& answer)
{
    // A cancelled panel changes nothing.
    if (answer && answer->empty())
        return;
    std::weak_ptr<bool> alive = alive_;
    // Hands the outcome to the main queue, so the page changes after the chooser's callback has
    // returned. The lambda keeps a plain this, which is used only once the flag shows that the
    // dialog is still open.
    auto post = [alive, this](std::function<void()> step) {
        platform::MainQueue::shared().post([alive, step = std::move(step)] {
            if (auto flag = alive.lock(); flag && *flag)
                step();
        });
    };
    if (!answer) {
        post([this, error = answer.error()] { handleExportFailure(error); });
        return;
    }
    // front() is valid here, since errors and empty lists have returned above.
    const auto file = answer->front();
    // The file is written before this method goes on, and a preset without metadata is exported
    // with an empty map.
    auto written = PresetManager::exportPresetToFile(*preset_, file, appMetadata_.value_or(Metadata{}));
    if (written)
        post([this, file] { handleExportSuccess(file); });
    else
        post([this, error = written.error()] { handleExportFailure(error); });
}

void ShareOptionsView::handleExportSuccess(const std::filesystem::path& file)
{
    exportedFile_ = file;
    successURL_.reset();
    // Shows the file name without its folder: /tmp/Work.json gives "Your preset has been saved to
    // Work.json.", with the note on metadata before the full stop when the map is not empty.
    successMessage_ = "Your preset has been saved to " + file.filename().string()
        + (appMetadata_ && !appMetadata_->empty() ? " (including Safari Web App metadata)" : "") + ".";
    showingSuccessView_ = true;
    rebuildSuccessView();
    refresh();
}

void ShareOptionsView::handleExportFailure(const std::string& description)
{
    // Makes refresh() title the page "Export Failed" and turn its button into "Back".
    isExportError_ = true;
    errorMessage_ = "Failed to export preset: " + description;
    showingErrorView_ = true;
    refresh();
}

void ShareOptionsView::copyLink(const std::string& address)
{
    services_.copyText(address);
    showCopiedConfirmation_ = true;
    refresh();
    // Each press schedules its own reset, so the first press's reset ends the confirmation.
    std::weak_ptr<bool> alive = alive_;
    // Pressed at 0 s and again at 1.5 s, the text returns to "Copy Link" at 2 s; the second reset
    // at 3.5 s finds nothing left to change.
    platform::MainQueue::shared().postAfter(2000ms, [alive, this] {
        if (auto flag = alive.lock(); flag && *flag) {
            showCopiedConfirmation_ = false;
            refresh();
        }
    });
}

// Accepting and rejecting both end here. The flag is cleared before the base class closes the
// dialog, so replies still on their way are ignored from this point on. It is not set again, so a
// closed dialog cannot be reopened for another share; PresetShareButton creates a new one each
// time.
void ShareOptionsView::done(int result)
{
    *alive_ = false;
    QDialog::done(result);
}

} // namespace tarnwick
