/*
 * Builds a settings page whose dockutil switch is only a view of the stored setting: a request
 * writes AppSettings, and refresh() then reads the value back into the switch and its note.
 * Turning on is written at once, while turning off waits for a message box whose answer arrives
 * later in a signal handler. A change made elsewhere reaches the same refresh() through an
 * observer on that one key. The note keeps its own copy of the state, so a theme change can redraw
 * it without asking the page.
 */
#include "app/settings/AdvancedSettingsDetailView.h"

#include "app/ui/ReadableColors.h"
#include "app/ui/SettingsBlocks.h"
#include "app/ui/SettingsControls.h"
#include "app/ui/SettingsStyle.h"
#include "app/appsettings/AppSettings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick::settings {

namespace {
constexpr const char* kNoteText = "Tarnwick uses dockutil for the most reliable dock changes. Turn this off only if "
                                  "dock changes stop working on your version of macOS.";
} // namespace

CompactDockutilNote::CompactDockutilNote(QWidget* parent) : QFrame(parent)
{
    setObjectName("CompactDockutilNote");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    icon_ = symbolLabel("checkmark.circle.fill", 14, this);
    icon_->setContentsMargins(0, 1, 0, 0);
    row->addWidget(icon_, 0, Qt::AlignTop);
    text_ = wrappingLabel(kNoteText, this);
    text_->setFont(textFont(TextStyle::callout));
    row->addWidget(text_, 1, Qt::AlignTop);
    // Comes after both labels are made, because recolour() uses them and the header gives those
    // pointers no initial value.
    SettingsTheme::follow(this, [this] { recolour(); });
}

void CompactDockutilNote::setEnabledState(bool isEnabled)
{
    isEnabled_ = isEnabled;
    recolour();
}

void CompactDockutilNote::recolour()
{
    const auto colors = SettingsTheme::instance().colors();
    const QColor surface = SettingsTheme::color(colors.surfaceColor);
    // The selector names this object, so the background stays off the child labels. A surface of
    // red 30, green 32, blue 40 at half opacity fills in as rgba(30, 32, 40, 0.5).
    setStyleSheet(QString("#CompactDockutilNote { background: rgba(%1, %2, %3, %4); border-radius: 8px; }")
                      .arg(surface.red())
                      .arg(surface.green())
                      .arg(surface.blue())
                      .arg(surface.alphaF()));
    if (isEnabled_)
        setSymbol(icon_, "checkmark.circle.fill", readableOnPage(successColour(), ui::kDrawnMarkContrast), 14);
    else
        setSymbol(icon_, "exclamationmark.triangle.fill", SettingsTheme::color(colors.warningColor), 14);
    text_->setStyleSheet(colorStyle(SettingsTheme::color(colors.secondaryTextColor)));
}

AdvancedSettingsDetailView::AdvancedSettingsDetailView(const SettingsPageContext& context, QWidget* parent)
    : QWidget(parent), context_(context)
{
    PageFrame frame = makePageFrame(this);
    frame.column->addWidget(new SettingsPageHeader(
        "Advanced", "Low-level Tarnwick tools and troubleshooting options.", frame.body));

    auto* dock = new SettingsSection(
        "Dock Control",
        "Change this only if Tarnwick support asks you to or Tarnwick cannot manage the dock on your Mac.");
    useDockutil_ = new ToggleSwitch("Use dockutil");
    useDockutil_->onRequest = [this](bool wanted) { requestUseDockutil(wanted); };
    dock->addContent(
        new SettingsRow("Use dockutil", "Use Tarnwick's recommended helper for managing the macOS dock.", useDockutil_));
    note_ = new CompactDockutilNote;
    dock->addContent(note_);
    frame.column->addWidget(dock);

    auto* cli = new SettingsSection("Command Line Tool", "Run Tarnwick from Terminal, scripts, and shell workflows.");
    // The registry may return null here; the placeholder then fills the section.
    QWidget* content = SettingsPageRegistry::shared().makeEmbed(SettingsEmbed::cliIntegrationContent, context_);
    cli->addContent(content ? content : placeholderEmbed("Command Line Tool"));
    frame.column->addWidget(cli);
    frame.column->addStretch(1);

    QPointer<AdvancedSettingsDetailView> guard(this);
    // The refresh is queued, so it runs in a later turn of the event loop and not inside the code
    // that changed the setting. The page may be gone by then, hence the second test of guard.
    settingChanges_ = context_.settings->changes().addObserver(
        std::string(AppSettings::keyName(AppSettings::Key::useDockutil)), [guard](const platform::Notification&) {
            QMetaObject::invokeMethod(
                guard.data(), [guard] { if (guard) guard->refresh(); }, Qt::QueuedConnection);
        });
    refresh();
}

void AdvancedSettingsDetailView::refresh()
{
    const bool on = context_.settings->useDockutil();
    useDockutil_->setChecked(on);
    note_->setEnabledState(on);
}

void AdvancedSettingsDetailView::requestUseDockutil(bool wanted)
{
    if (wanted) {
        context_.settings->setUseDockutil(true);
        refresh();
        return;
    }
    // The pointer clears itself when the box is deleted, so a further request is ignored only
    // while the first question still exists.
    if (confirmation_)
        return;
    // The switch stays on until "Turn Off" is chosen.
    auto* box = new QMessageBox(window());
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle("Turn Off dockutil?");
    box->setAccessibleName("Turn Off dockutil?");
    box->setText("Turn Off dockutil?");
    box->setInformativeText("Turn this off only if dock changes stop working on your version of macOS.");
    QPushButton* turnOff = box->addButton("Turn Off", QMessageBox::DestructiveRole);
    turnOff->setAccessibleName("Turn Off");
    QPushButton* keepOn = box->addButton("Keep On", QMessageBox::RejectRole);
    keepOn->setAccessibleName("Keep On");
    // Return and Escape both answer "Keep On", so leaving the setting off takes a deliberate
    // choice.
    box->setDefaultButton(keepOn);
    box->setEscapeButton(keepOn);
    QPointer<AdvancedSettingsDetailView> guard(this);
    // The box is a child of the window and can outlive the page, so guard is tested before the
    // page is touched. Any answer but "Turn Off" writes nothing.
    QObject::connect(box, &QMessageBox::finished, box, [guard, box, turnOff] {
        if (guard && box->clickedButton() == turnOff) {
            guard->context_.settings->setUseDockutil(false);
            guard->refresh();
        }
    });
    confirmation_ = box;
    // open() returns at once, so the answer is known only in the finished handler above.
    box->open();
}

} // namespace tarnwick::settings
