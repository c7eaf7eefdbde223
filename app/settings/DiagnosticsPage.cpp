/*
 * Runs a log export and shows its progress and result. A click calls the model's exportLogs(),
 * which queues the stored action on the main thread; the action's callback turns the outcome into
 * a phase, and the changed hook makes the page redraw itself from the model. The page keeps no
 * state of its own about the export, so refresh() can be called at any time after build(). The
 * model must be owned by a shared_ptr, since a running export holds a reference to it and may
 * finish after the page is gone.
 */
#include "app/settings/DiagnosticsPage.h"

#include "app/ui/ReadableColors.h"
#include "app/ui/SettingsBlocks.h"
#include "app/ui/SettingsControls.h"
#include "app/ui/SettingsStyle.h"
#include "app/settings/TarnwickLogExport.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Url.h"
#include "platform/log/Logger.h"
#include "platform/workspace/Workspace.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <sdbus-c++/sdbus-c++.h>

namespace tarnwick::settings {

namespace {

const QColor kSystemRed(255, 59, 48);
// Shown when the error text says nothing useful; exportFailureMessage() decides when that is.
constexpr const char* kFallback =
    "macOS did not report why the export failed. Quit and reopen Tarnwick, then try again.";

// Works byte by byte and serves only the search in exportFailureMessage(). The cast to unsigned
// char is needed because tolower() is undefined for negative values, which bytes beyond ASCII can
// have.
std::string lowercase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const platform::Logger& logger()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static const platform::NoDestructor<platform::Logger> log("com.ovrin.tarnwick", "Diagnostics");
    return *log;
}

} // namespace

DiagnosticsExportModel::DiagnosticsExportModel(Action exportLogsAction) : action_(std::move(exportLogsAction)) {}

DiagnosticsExportModel::Action DiagnosticsExportModel::logExportAction(QWidget* parent)
{
    // The action can outlive the widget, so it keeps a guarded pointer; if the widget is gone when
    // the export starts, the parent is null.
    QPointer<QWidget> window(parent);
    return [window](std::function<void(Outcome)> done) {
        LogExportEnvironment env;
        env.parent = window.data();
        exportRecentLogs(LogExportRequest::diagnostics(), std::move(env), [done](LogExportResult result) {
            // Errors become plain text here, which keeps the model free of the export's own error
            // type. A successful result may still hold no path, which means the user cancelled.
            if (result)
                done(Outcome(std::move(result.value())));
            else
                done(makeUnexpected(description(result.error())));
        });
    };
}

void DiagnosticsExportModel::announce()
{
    if (changed)
        changed();
}

// The flag is set before the task is queued, so a second click in between is ignored as well.
// Clearing the phase removes the previous result from the page while the new export runs.
void DiagnosticsExportModel::exportLogs()
{
    if (exporting_)
        return;
    exporting_ = true;
    phase_ = {};
    announce();
    // Weak until the task starts, strong while the export runs.
    std::weak_ptr<DiagnosticsExportModel> weak = weak_from_this();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
            // If the page and its model went away before this turn of the event loop, no export
            // starts and no save dialog appears.
            auto self = weak.lock();
            if (!self)
                return;
            // The callback's copy of self keeps the model alive until the export has reported. An
            // error gives failed, a path gives saved, and a cancelled export goes back to idle
            // with no message.
            self->action_([self](Outcome outcome) {
                if (!outcome)
                    self->phase_ = {Phase::Kind::failed, {}, exportFailureMessage(outcome.error())};
                else if (outcome.value())
                    self->phase_ = {Phase::Kind::saved, *outcome.value(), {}};
                else
                    self->phase_ = {};
                // Cleared before announce(), because refresh() reads the flag to enable the button
                // and hide the busy row.
                self->exporting_ = false;
                self->announce();
            });
        },
        Qt::QueuedConnection);
}

// Trims the text and replaces it when it is blank or mentions "nilerror" in any letter case. "
// Disk full " becomes "Disk full", while "NilError (0)" gives the fallback. Other text keeps its
// own capitals.
std::string exportFailureMessage(const std::string& description)
{
    const QString trimmed = QString::fromStdString(description).trimmed();
    const std::string text = trimmed.toStdString();
    if (text.empty() || lowercase(text).find("nilerror") != std::string::npos)
        return kFallback;
    return text;
}

void revealInFileViewer(const std::filesystem::path& file)
{
    auto& workspace = platform::Workspace::shared();
    const platform::Url url = platform::Url::fileURL(file, false);
    // A missing bundle and a failed open both fall through to the desktop's file manager below.
    if (auto finder = workspace.urlForApplication("com.apple.finder")) {
        if (workspace.open({url}, *finder))
            return;
    }
    // ShowItems takes a list of URIs, hence the vector of one. Any bus error, including a failure
    // to connect, is only logged: the file is already saved and just the display of it is lost.
    try {
        auto connection = sdbus::createSessionBusConnection();
        auto proxy = sdbus::createProxy(*connection, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1");
        proxy->callMethod("ShowItems")
            .onInterface("org.freedesktop.FileManager1")
            .withArguments(std::vector<std::string>{url.string()}, std::string());
    } catch (const sdbus::Error& error) {
        logger().error("Could not show the exported log file: {}", platform::Public(error.getMessage()));
    }
}

DiagnosticsPage::DiagnosticsPage(const SettingsPageContext&, QWidget* parent) : QWidget(parent)
{
    // Made in the body because the action needs this page as its parent, and before build(), which
    // already uses the model.
    model_ = std::make_shared<DiagnosticsExportModel>(DiagnosticsExportModel::logExportAction(this));
    build();
}

// The model must not be null, since build() dereferences it at once.
DiagnosticsPage::DiagnosticsPage(std::shared_ptr<DiagnosticsExportModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model))
{
    build();
}

// Creates the busy, saved and failed rows once, all in the same section; refresh() later only
// shows or hides them and sets their text.
void DiagnosticsPage::build()
{
    PageFrame frame = makePageFrame(this);
    frame.column->addWidget(new SettingsPageHeader(
        "Diagnostics", "Export what Tarnwick support needs to understand a problem on your Mac.", frame.body));
    auto* logs = new SettingsSection("Logs",
                                     "Recent Tarnwick log messages: preset switches, the Pelloray connection and Focus "
                                     "filters. Attach the file to a bug report.");
    export_ = new QPushButton("Export Logs…");
    export_->setAccessibleName("Export Logs…");
    logs->addContent(new SettingsRow("Export logs", "Saves the last five hours of Tarnwick's own log messages as a text file.",
                                     export_));
    busy_ = new QWidget;
    auto* busyRow = new QHBoxLayout(busy_);
    busyRow->setContentsMargins(0, 0, 0, 0);
    busyRow->setSpacing(8);
    auto* spinner = new QProgressBar;
    // Equal limits make the bar an endless busy indicator, as the export reports no percentage.
    spinner->setRange(0, 0);
    spinner->setFixedSize(16, 16);
    spinner->setTextVisible(false);
    spinner->setAccessibleName("Collecting logs");
    auto* busyText = new QLabel("Collecting logs…");
    busyText->setFont(textFont(TextStyle::caption));
    busyText->setAccessibleName("Collecting logs…");
    busyRow->addWidget(spinner);
    busyRow->addWidget(busyText);
    busyRow->addStretch(1);
    logs->addContent(busy_);
    saved_ = new QWidget;
    auto* savedRow = new QHBoxLayout(saved_);
    savedRow->setContentsMargins(0, 0, 0, 0);
    savedRow->setSpacing(12);
    auto* savedIcon = symbolLabel("checkmark.circle.fill", 12, saved_);
    setSymbol(savedIcon, "checkmark.circle.fill", readableOnPage(successColour(), ui::kDrawnMarkContrast), 12);
    savedText_ = new QLabel;
    savedText_->setFont(textFont(TextStyle::caption));
    savedText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    savedText_->setWordWrap(true);
    SettingsTheme::follow(savedText_, [text = savedText_] { text->setStyleSheet(colorStyle(readableOnPage(successColour()))); });
    showInFinder_ = new QPushButton("Show in Finder");
    showInFinder_->setAccessibleName("Show in Finder");
    savedRow->addWidget(savedIcon);
    savedRow->addWidget(savedText_, 1);
    savedRow->addWidget(showInFinder_);
    logs->addContent(saved_);
    auto* failedRow = new QWidget;
    auto* failedLayout = new QHBoxLayout(failedRow);
    failedLayout->setContentsMargins(0, 0, 0, 0);
    failedLayout->setSpacing(6);
    auto* failedIcon = symbolLabel("exclamationmark.triangle.fill", 12, failedRow);
    setSymbol(failedIcon, "exclamationmark.triangle.fill", kSystemRed, 12);
    failedLayout->addWidget(failedIcon, 0, Qt::AlignTop);
    failed_ = new QLabel;
    failedLayout->addWidget(failed_, 1);
    failed_->setFont(textFont(TextStyle::caption));
    failed_->setWordWrap(true);
    failed_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // This red is a fixed colour, so the label needs no theme callback.
    failed_->setStyleSheet(colorStyle(kSystemRed));
    failedRow_ = failedRow;
    logs->addContent(failedRow);
    frame.column->addWidget(logs);
    auto* note = wrappingLabel("Exports are saved where you choose and are never sent anywhere automatically.");
    note->setFont(textFont(TextStyle::caption));
    note->setAccessibleName(note->text());
    SettingsTheme::follow(note, [note, busyText] {
        const QColor secondary = SettingsTheme::color(SettingsTheme::instance().colors().secondaryTextColor);
        note->setStyleSheet(colorStyle(secondary));
        busyText->setStyleSheet(colorStyle(secondary));
    });
    frame.column->addWidget(note);
    frame.column->addStretch(1);

    QObject::connect(export_, &QPushButton::clicked, this, [this] { model_->exportLogs(); });
    QObject::connect(showInFinder_, &QPushButton::clicked, this, [this] {
        // The path is filled only in the saved phase, so the kind is tested before it is used.
        if (model_->logsPhase().kind == DiagnosticsExportModel::Phase::Kind::saved)
            revealInFileViewer(model_->logsPhase().url);
    });
    QPointer<DiagnosticsPage> guard(this);
    // An export may finish after the page is destroyed, so the hook checks the guard. There is one
    // hook per model: a second page built on the same model would take over the updates.
    model_->changed = [guard] {
        if (guard)
            guard->refresh();
    };
    // Brings the rows in line with the model from the start; an idle model hides all three.
    refresh();
}

// Derives every visible part from the flag and the phase. When an export starts, the phase is
// idle, so only the busy row shows. After a save to /tmp/a.txt the button is enabled again and the
// saved row reads "Saved to /tmp/a.txt".
void DiagnosticsPage::refresh()
{
    const auto& phase = model_->logsPhase();
    export_->setEnabled(!model_->isExportingLogs());
    busy_->setVisible(model_->isExportingLogs());
    const bool saved = phase.kind == DiagnosticsExportModel::Phase::Kind::saved;
    saved_->setVisible(saved);
    if (saved) {
        savedText_->setText("Saved to " + QString::fromStdString(phase.url.string()));
        // The accessible name is a separate copy, so it must be set again with each new text.
        savedText_->setAccessibleName(savedText_->text());
    }
    const bool failed = phase.kind == DiagnosticsExportModel::Phase::Kind::failed;
    failedRow_->setVisible(failed);
    if (failed) {
        failed_->setText("Export failed: " + QString::fromStdString(phase.message));
        failed_->setAccessibleName(failed_->text());
    }
}

} // namespace tarnwick::settings
