/*
 * Builds the settings page for preset switching and keeps it in step with the settings store and
 * the live preset list. The constructor makes a fixed frame of sections; refresh() sets the
 * switches, hides blocks that do not apply and rebuilds a list only when its visible content has
 * changed. User actions write to the settings first, and the controls are then set from what is
 * stored. Changes from elsewhere go through scheduleRefresh(), which merges them into one queued
 * refresh. Application icons are loaded on a thread pool and handed back through the event loop.
 */
#include "app/settings/PresetSwitchingSettingsDetailView.h"

#include "app/settings/PresetSwitchingRules.h"
#include "app/ui/PlainText.h"
#include "app/ui/SettingsBlocks.h"
#include "app/ui/SettingsControls.h"
#include "app/ui/SettingsFileChooser.h"
#include "app/ui/SettingsStyle.h"
#include "app/lastcontext/LastContextWindowManager.h"
#include "app/appsettings/AppSettings.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/workspaceicon/WorkspaceIcon.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <iostream>

namespace tarnwick::settings {

namespace {

using Key = AppSettings::Key;
// Not owned, and null until a presenter is installed. The Edit buttons read it at click time, so a
// later install also affects rows that already exist.
LastContextEditorPresenter* lastContextEditor = nullptr;

// Reads the theme's current colour on each call. A result put into a style sheet or an icon goes
// stale on a theme change, so the callbacks given to SettingsTheme::follow call this again.
QColor secondaryText()
{
    return SettingsTheme::color(SettingsTheme::instance().colors().secondaryTextColor);
}

// The accessible name is the text given here, so code that changes such a label's text later must
// set the name again as well.
QLabel* styledLabel(const QString& text, TextStyle style, QFont::Weight weight, bool secondary, QWidget* parent = nullptr)
{
    auto* label = wrappingLabel(text, parent);
    label->setFont(textFont(style, weight));
    label->setAccessibleName(text);
    followTextColor(label, secondary);
    return label;
}

// Empties a layout for a rebuild but leaves the layout itself in place. Widgets are deleted at
// once, not through deleteLater, so plain pointers kept to them elsewhere dangle unless they are
// cleared.
void clearLayout(QLayout* layout)
{
    // takeAt removes the item from the layout and returns null once nothing is left, which ends
    // the loop.
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Deleting a layout item does not delete the widget it holds, so the widget goes first.
        // Spacers have neither widget nor layout and fall through to the delete below.
        if (QWidget* w = item->widget())
            delete w;
        else if (QLayout* inner = item->layout())
            clearLayout(inner);
        // For a nested layout the item is the layout itself, so this also frees the layout emptied
        // by the recursive call.
        delete item;
    }
}

} // namespace

// Keeps the bare pointer and takes no ownership: whoever installs a presenter must install
// another, or null, before destroying it. With null, the Edit buttons fall back to
// LastContextWindowManager.
void LastContextEditorPresenter::install(LastContextEditorPresenter* presenter)
{
    lastContextEditor = presenter;
}

LastContextEditorPresenter* LastContextEditorPresenter::installed()
{
    return lastContextEditor;
}

// Called from a pool thread by ExcludedAppRow, so it yields a QImage; a QPixmap belongs to the GUI
// thread.
QImage applicationIcon(const std::string& appPath)
{
    return platform::workspaceIconForFile(appPath);
}

// ---- Always Keep Open ----

ExcludedAppRow::ExcludedAppRow(std::string appPath, std::function<void()> onRemove, QWidget* parent)
    : QWidget(parent), appPath_(std::move(appPath))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(12);
    // This symbol stands in until startLookup delivers the application's icon, and stays if none
    // is found.
    icon_ = symbolLabel("app.fill", 32, this);
    icon_->setFixedSize(32, 32);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    // One line, elided: an application's name never widens the page.
    name_ = new ui::ElidingLabel(this);
    name_->setFont(textFont(TextStyle::subheadline, QFont::Medium));
    followTextColor(name_);
    path_ = ui::plainTextLabel(QString(), this);
    path_->setFont(textFont(TextStyle::caption));
    // The accessible name and the tooltip carry the full path, because the visible text is cut in
    // the middle.
    path_->setAccessibleName(QString::fromStdString(appPath_));
    ui::setPlainToolTip(path_, QString::fromStdString(appPath_));
    path_->setMinimumWidth(40);
    // Ignored takes the label's text out of the width calculation, so a long path cannot widen the
    // page; the minimum set above keeps part of it visible.
    path_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    text->addWidget(name_);
    text->addWidget(path_);
    row->addLayout(text, 1);
    remove_ = new QPushButton(this);
    remove_->setFlat(true);
    // The theme's destructive colour, deepened where it would not stand out from the page, its
    // cards, or the button held down.
    remove_->setIcon(symbolIcon("minus.circle.fill", destructiveMark(), 18));
    remove_->setToolTip("Remove from exclusion list");
    remove_->setAccessibleName("Remove from exclusion list");
    QObject::connect(remove_, &QPushButton::clicked, this, [onRemove = std::move(onRemove)] {
        // Calling an empty std::function throws, so a row built without a handler ignores the
        // click. The handler given by rebuildKeepOpenList only queues the rebuild, which leaves
        // this button alive until the signal has returned.
        if (onRemove)
            onRemove();
    });
    row->addWidget(remove_, 0, Qt::AlignVCenter);
    // The icon is an image with its colour already drawn in, so a theme change needs a new one; a
    // style sheet would not recolour it.
    SettingsTheme::follow(this, [this] {
        remove_->setIcon(symbolIcon("minus.circle.fill", destructiveMark(), 18));
        path_->setStyleSheet(colorStyle(secondaryText()));
        // Once the application's own icon is in place, a theme change must not put the symbol back
        // over it.
        if (!hasIcon_)
            setSymbol(icon_, "app.fill", secondaryText(), 32);
    });
    // Comes last because it fills in the labels and the button created above.
    startLookup();
}

// Fills in the name at once and the icon later. The pool thread works on a copy of the path and
// leaves the row alone; only the queued step on the main thread touches it, after checking that
// the row still exists, since a rebuild of the list may have deleted it meanwhile.
void ExcludedAppRow::startLookup()
{
    name_->setFullText(excludedAppDisplayName(appPath_));
    // Every row has the button: its name says which application it removes.
    remove_->setAccessibleName("Remove " + name_->fullText() + " from exclusion list");
    // The lookup reads the bundle and decodes its image off the main thread.
    QPointer<ExcludedAppRow> guard(this);
    platform::ThreadPool::shared().post([guard, path = appPath_] {
        QImage image = applicationIcon(path);
        // The receiver is qApp and not the row, because the row may be gone by now while qApp can
        // still carry the call to the main thread.
        QMetaObject::invokeMethod(
            qApp,
            [guard, image = std::move(image)] {
                // A null image leaves the placeholder symbol, and hasIcon_, as they are.
                if (!guard || image.isNull())
                    return;
                // Fits the image inside 32 by 32 with its proportions kept: 64 by 32 becomes 32 by
                // 16.
                guard->icon_->setPixmap(QPixmap::fromImage(image).scaled(32, 32, Qt::KeepAspectRatio,
                                                                        Qt::SmoothTransformation));
                guard->hasIcon_ = true;
            },
            Qt::QueuedConnection);
    });
    // Middle truncation of the path on one line.
    path_->setText(path_->fontMetrics().elidedText(ui::withBidiControlsVisible(QString::fromStdString(appPath_)),
                                                   Qt::ElideMiddle, 360));
}

// ---- Preset exclusions ----

PresetExclusionRow::PresetExclusionRow(const std::shared_ptr<DockPreset>& preset, bool isExcluded,
                                       std::function<void()> onToggle, QWidget* parent)
    : QFrame(parent), onToggle_(std::move(onToggle))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* folder = symbolLabel("folder.fill", 20, this);
    folder->setFixedSize(24, 24);
    folder->setAlignment(Qt::AlignCenter);
    row->addWidget(folder, 0, Qt::AlignVCenter);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    // Only a missing name becomes "Unnamed"; an empty one is shown as it is, and
    // exclusionSignature keeps the two apart.
    const QString title = preset->name() ? QString::fromStdString(*preset->name()) : QStringLiteral("Unnamed");
    // A long name is elided so the row, and the checkbox at its end, stay within the page.
    name_ = new ui::ElidingLabel(title, this);
    name_->setFont(textFont(TextStyle::body, QFont::Medium));
    text->addWidget(name_);
    // No label is made when the stored apps cannot be read as a list of strings, which is why the
    // theme callback below tests count_ first.
    if (auto count = presetAppsCountLine(preset->apps())) {
        count_ = ui::plainTextLabel(*count, this);
        count_->setFont(textFont(TextStyle::caption));
        count_->setAccessibleName(*count);
        text->addWidget(count_);
    }
    row->addLayout(text, 1);
    check_ = new QCheckBox(this);
    // The initial state goes in before the toggled handler is connected, so building a row asks
    // the page for nothing.
    check_->setChecked(isExcluded);
    check_->setAccessibleName(title);
    // A click and a toggle through assistive technology both change the checkbox: either one asks
    // the page, and the stored list then decides what the checkbox shows (setExcluded).
    QObject::connect(check_, &QCheckBox::toggled, this, [this](bool) {
        // syncing_ is true only while setExcluded copies the stored state into the checkbox, which
        // must not count as a request.
        if (!syncing_ && onToggle_)
            onToggle_();
    });
    row->addWidget(check_, 0, Qt::AlignVCenter);
    // The hand cursor covers the whole row, since mouseReleaseEvent takes clicks outside the
    // checkbox too.
    setCursor(Qt::PointingHandCursor);
    SettingsTheme::follow(this, [this, folder] {
        const auto colors = SettingsTheme::instance().colors();
        setSymbol(folder, "folder.fill", SettingsTheme::color(colors.accentColor), 20);
        name_->setStyleSheet(colorStyle(SettingsTheme::color(colors.textColor)));
        if (count_)
            count_->setStyleSheet(colorStyle(SettingsTheme::color(colors.secondaryTextColor)));
    });
}

// Shows the stored state without asking the page for a change. After a click on the checkbox
// itself the box already matches and nothing happens; after a click elsewhere on the row this is
// what changes it.
void PresetExclusionRow::setExcluded(bool excluded)
{
    if (check_->isChecked() == excluded)
        return;
    // setChecked emits toggled before it returns. Without the flag, ticking the box for a preset
    // just added to the excluded list would call onToggle_ and take it out again.
    syncing_ = true;
    check_->setChecked(excluded);
    syncing_ = false;
}

// Takes clicks on the parts of the row that do not handle the mouse themselves, such as the
// labels. It asks the page and leaves the checkbox alone; the refresh that follows sets it.
void PresetExclusionRow::mouseReleaseEvent(QMouseEvent* event)
{
    // A release outside the row cancels the click. onToggle_ must not delete the row at once, as
    // the base class is still called below; the page's handler only queues its refresh.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onToggle_)
        onToggle_();
    QFrame::mouseReleaseEvent(event);
}

// ---- Saved Context ----

PresetHandoffNoteRow::PresetHandoffNoteRow(const std::shared_ptr<DockPreset>& preset, bool isEditingEnabled,
                                           QWidget* parent)
    : QFrame(parent)
{
    // The style sheet selects by this name, so the background and radius apply to the frame and
    // not to the labels and button inside it.
    setObjectName("PresetHandoffNoteRow");
    setStyleSheet("#PresetHandoffNoteRow { background: rgba(128, 128, 128, 0.08); border-radius: 10px; }");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(16);
    auto* text = new QVBoxLayout;
    text->setSpacing(6);
    const QString title = preset->name() ? QString::fromStdString(*preset->name()) : QStringLiteral("Unnamed Preset");
    name_ = new ui::ElidingLabel(title, this);
    name_->setFont(textFont(TextStyle::title3, QFont::DemiBold));
    followTextColor(name_);
    const QString status = savedContextStatusLine(preset->lastContextStatus());
    status_ = ui::plainTextLabel(QString(), this);
    status_->setFont(textFont(TextStyle::body));
    status_->setWordWrap(true);
    // A note without spaces wraps anywhere rather than widening the page.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_->setMinimumWidth(120);
    status_->setAccessibleName(status);
    // At most two lines: the first two of the text, the rest cut with an ellipsis.
    QStringList lines = status.split('\n');
    // The cut counts line breaks in the text, not wrapped lines: "a", "b" and "c" on three lines
    // become "a" and "b…", while one long paragraph is kept whole and wraps.
    QString shown = lines.mid(0, 2).join('\n');
    if (lines.size() > 2)
        shown += QStringLiteral("…");
    status_->setText(ui::withBidiControlsVisible(shown));
    // Keeps the uncut status with the label, whose own text may have been shortened.
    status_->setProperty("fullText", status);
    text->addWidget(name_);
    text->addWidget(status_);
    row->addLayout(text, 1);
    edit_ = new QPushButton("Edit", this);
    // Every row has the button: its name says whose note it opens.
    edit_->setAccessibleName("Edit saved context for " + title);
    // This is the starting state only: refresh() enables or disables the buttons of existing rows
    // when Last Context is switched and the rows are kept.
    edit_->setEnabled(isEditingEnabled);
    // The lambda holds a shared pointer, so the preset object lives as long as the button can be
    // clicked. An installed presenter takes precedence over the window manager.
    QObject::connect(edit_, &QPushButton::clicked, this, [preset] {
        if (auto* editor = LastContextEditorPresenter::installed())
            editor->presentEditor(preset);
        else
            LastContextWindowManager::shared().presentEditor(*preset);
    });
    row->addWidget(edit_, 0, Qt::AlignTop);
    SettingsTheme::follow(this, [this] { status_->setStyleSheet(colorStyle(secondaryText())); });
}

// ---- The page ----

PresetSwitchingSettingsDetailView::PresetSwitchingSettingsDetailView(const SettingsPageContext& context,
                                                                     QWidget* parent)
    : QWidget(parent), context_(context)
{
    // What is built here stays for the life of the page, apart from the contents of keepOpenList_,
    // exclusionsList_ and savedContextList_. Those start empty and are filled by the rebuild
    // methods.
    PageFrame frame = makePageFrame(this);
    frame.column->addWidget(new SettingsPageHeader(
        "Presets & Switching", "Choose what Tarnwick does before, during, and after you switch presets.", frame.body));

    auto* switching = new SettingsSection("Switching Behavior", "Control how Tarnwick applies the preset you choose.");
    switching->setContentSpacing(16);
    // c is reused for the content column of whichever section is being built, so it must point at
    // the new section before that section's first switch is added.
    QVBoxLayout* c = switching->contentLayout();
    // The key travels as an int, and the setting behind it must hold a bool, since refresh() reads
    // it as one.
    addSwitch(c, "Auto-save current dock before switching",
              "Save your current dock back to the last applied preset before switching away.",
              int(Key::autoSaveCurrentDockToLastPreset));
    c->addWidget(divider());
    addSwitch(c, "Skip reapplying the current preset", "Avoid re-running a preset that is already active.",
              int(Key::skipApplyIfSamePreset));
    c->addWidget(divider());
    addSwitch(c, "Ask before switching", "Show a confirmation popup before a preset hotkey changes your dock.",
              int(Key::askBeforeSwitchingPresetsWithHotkeys));
    frame.column->addWidget(switching);

    auto* closing = new SettingsSection("Closing Apps", "Decide which apps stay open when the next preset is applied.");
    closing->setContentSpacing(16);
    c = closing->contentLayout();
    addSwitch(c, "Close apps that aren't in the preset",
              "Close open apps that do not belong to the preset you switch to.", int(Key::closeOtherApps));
    // Holds what matters only while other apps are closed on a switch. Its leading divider is
    // inside, so hiding the block leaves no stray line under the switch.
    closingBlock_ = new QWidget;
    auto* closingColumn = new QVBoxLayout(closingBlock_);
    closingColumn->setContentsMargins(0, 0, 0, 0);
    closingColumn->setSpacing(16);
    closingColumn->addWidget(divider());
    auto* keepOpen = new QVBoxLayout;
    keepOpen->setSpacing(12);
    keepOpen->addWidget(styledLabel("Always Keep Open", TextStyle::headline, QFont::DemiBold, false));
    keepOpen->addWidget(styledLabel("These apps stay open even when they are not part of the destination preset.",
                                    TextStyle::subheadline, QFont::Normal, true));
    // rebuildKeepOpenList empties and refills this widget's layout and casts it to QVBoxLayout, so
    // the layout type here must match. The same goes for the containers of the other two lists.
    keepOpenList_ = new QWidget;
    auto* keepOpenColumn = new QVBoxLayout(keepOpenList_);
    keepOpenColumn->setContentsMargins(0, 0, 0, 0);
    keepOpen->addWidget(keepOpenList_);
    closingColumn->addLayout(keepOpen);
    closingColumn->addWidget(divider());
    // Preset exclusions.
    auto* exclusions = new QVBoxLayout;
    exclusions->setSpacing(16);
    auto* exclusionTitles = new QVBoxLayout;
    exclusionTitles->setSpacing(6);
    exclusionTitles->addWidget(styledLabel("Preset Exclusions", TextStyle::headline, QFont::DemiBold, false));
    exclusionTitles->addWidget(
        styledLabel("Select presets whose apps should remain open when switching to other presets",
                    TextStyle::subheadline, QFont::Normal, true));
    exclusions->addLayout(exclusionTitles);
    exclusions->addWidget(new InfoCard(
        "info.circle", "How this works",
        "When you switch FROM an excluded preset TO another preset, apps from the excluded preset will NOT be closed "
        "automatically. This is useful for 'base' presets with communication or essential apps.",
        InfoCard::Style::info));
    exclusionsList_ = new QFrame;
    // This name is the selector in the style sheet that rebuildExclusions sets, so the two must
    // change together.
    exclusionsList_->setObjectName("PresetExclusionsList");
    auto* exclusionColumn = new QVBoxLayout(exclusionsList_);
    exclusionColumn->setContentsMargins(16, 16, 16, 16);
    exclusionColumn->setSpacing(8);
    exclusions->addWidget(exclusionsList_);
    closingColumn->addLayout(exclusions);
    c->addWidget(closingBlock_);
    frame.column->addWidget(closing);

    auto* browsers = new SettingsSection("Browser Profiles", "Choose how browser profiles are launched when presets open them.");
    browsers->setContentSpacing(16);
    c = browsers->contentLayout();
    addSwitch(c, "Launch browser profiles without extra permissions",
              "Use the recommended browser-launching mode that works without App Management access.",
              int(Key::useLightweightBrowserLaunching));
    // Visible while the switch above is off, the reverse of the other blocks, as its contents
    // concern the mode that needs the permission.
    browserBlock_ = new QWidget;
    auto* browserColumn = new QVBoxLayout(browserBlock_);
    browserColumn->setContentsMargins(0, 0, 0, 0);
    browserColumn->setSpacing(16);
    browserColumn->addWidget(divider());
    addSwitch(browserColumn, "Close browsers before switching",
              "Close running browser windows before reopening a browser with a different profile.",
              int(Key::closeBrowsersBeforeSwitching));
    browserColumn->addWidget(new InfoCard(
        "exclamationmark.triangle", "Permission Required",
        "This browser mode needs App Management permission so Tarnwick can fully control existing browser windows.",
        InfoCard::Style::warning));
    c->addWidget(browserBlock_);
    frame.column->addWidget(browsers);

    auto* lastContext = new SettingsSection(
        "Last Context", "Save context when you switch away and quickly pick up where you left off when you return.");
    lastContext->setContentSpacing(16);
    c = lastContext->contentLayout();
    addSwitch(c, "Show Last Context when switching presets", "Show the Last Context popup when you move between presets.",
              int(Key::lastContextEnabled));
    // Holds the Last Context options but not the main switch, which must stay reachable to bring
    // the block back.
    lastContextBlock_ = new QWidget;
    auto* lc = new QVBoxLayout(lastContextBlock_);
    lc->setContentsMargins(0, 0, 0, 0);
    lc->setSpacing(16);
    lc->addWidget(divider());
    addSwitch(lc, "Ask for a status before leaving a preset", "Prompt you to leave a short update before switching away.",
              int(Key::lastContextPromptOnSwitch));
    lc->addWidget(divider());
    addSwitch(lc, "Show saved Last Context when arriving",
              "Display the last saved context for the preset you just switched to.",
              int(Key::lastContextShowIncomingContext));
    lc->addWidget(divider());
    addSwitch(lc, "Auto-close Last Context popup", "Close the popup automatically after a short delay.",
              int(Key::lastContextAutoCloseEnabled));
    // Sits inside lastContextBlock_ but has its own visibility, so it can go while the options
    // around it stay.
    autoCloseRow_ = new QWidget;
    auto* autoCloseColumn = new QVBoxLayout(autoCloseRow_);
    autoCloseColumn->setContentsMargins(0, 0, 0, 0);
    autoCloseColumn->setSpacing(16);
    autoCloseColumn->addWidget(divider());
    auto* sliderBox = new QWidget;
    auto* sliderRow = new QHBoxLayout(sliderBox);
    sliderRow->setContentsMargins(0, 0, 0, 0);
    sliderRow->setSpacing(12);
    slider_ = new QSlider(Qt::Horizontal);
    slider_->setFixedWidth(160);
    // The range matches the 5 to 60 to which autoCloseSliderPosition and autoCloseSecondsForSlider
    // clamp. The steps below cover the keyboard; a drag can still stop at any whole number and is
    // snapped in the valueChanged handler.
    slider_->setRange(5, 60);
    slider_->setSingleStep(5);
    slider_->setPageStep(5);
    slider_->setTickInterval(5);
    slider_->setAccessibleName("Auto-close after");
    secondsLabel_ = new QLabel;
    secondsLabel_->setFont(textFont(TextStyle::body, QFont::Normal, /*monospaced=*/true));
    secondsLabel_->setMinimumWidth(40);
    sliderRow->addWidget(slider_, 0, Qt::AlignVCenter);
    sliderRow->addWidget(secondsLabel_, 0, Qt::AlignVCenter);
    autoCloseColumn->addWidget(new SettingsRow("Auto-close after", "Choose how long the popup stays open.", sliderBox));
    lc->addWidget(autoCloseRow_);
    lc->addWidget(divider());
    addSwitch(lc, "Auto-focus status field", "Place the cursor in the status field when the popup opens.",
              int(Key::lastContextAutoFocusStatus));
    lc->addWidget(divider());
    auto* saved = new QVBoxLayout;
    saved->setSpacing(12);
    saved->addWidget(styledLabel("Saved Context", TextStyle::headline, QFont::DemiBold, false));
    saved->addWidget(styledLabel("Review and edit the Last Context saved for each preset.", TextStyle::subheadline,
                                 QFont::Normal, true));
    savedContextList_ = new QWidget;
    auto* savedColumn = new QVBoxLayout(savedContextList_);
    savedColumn->setContentsMargins(0, 0, 0, 0);
    savedColumn->setSpacing(12);
    saved->addWidget(savedContextList_);
    lc->addLayout(saved);
    c->addWidget(lastContextBlock_);
    frame.column->addWidget(lastContext);
    frame.column->addStretch(1);

    // Runs for moves made by the user; refresh() blocks the signal when it places the slider
    // itself.
    QObject::connect(slider_, &QSlider::valueChanged, this, [this](int position) {
        const double seconds = autoCloseSecondsForSlider(position);
        // A drag to 12 gives 10 seconds, so the handle is pulled back to 10.
        if (int(seconds) != position) {
            // The correction must not enter this handler again. blockSignals returns the earlier
            // state, which is put back afterwards.
            const bool blocked = slider_->blockSignals(true);
            slider_->setValue(int(seconds));
            slider_->blockSignals(blocked);
        }
        // Several positions share one step, so a drag across 11 and 12 stays at 10 seconds and
        // does not write the same value again.
        if (context_.settings->lastContextAutoCloseSeconds() != seconds)
            context_.settings->setLastContextAutoCloseSeconds(seconds);
        // Set here directly so that the label keeps up with the drag without waiting for a
        // refresh.
        secondsLabel_->setText(autoCloseSecondsLabel(seconds));
    });
    SettingsTheme::follow(secondsLabel_, [this] { secondsLabel_->setStyleSheet(colorStyle(secondaryText())); });

    // Must exist before the refresh() below, which reads the presets for two of the lists.
    presets_ = std::make_unique<LivePresetFetch>(context_.context, this, [this] { scheduleRefresh(); });
    QPointer<PresetSwitchingSettingsDetailView> guard(this);
    // Changes to the settings made outside this page arrive here. The handler only queues
    // scheduleRefresh, so the stored values are read in a later turn and not in the middle of a
    // change.
    settingChanges_ = context_.settings->changes().addObserver(std::nullopt, [guard](const platform::Notification&) {
        QMetaObject::invokeMethod(
            guard.data(), [guard] { if (guard) guard->scheduleRefresh(); }, Qt::QueuedConnection);
    });
    // Called directly and not queued, so the page has its contents when the constructor returns.
    refresh();
}

// Adds one row and registers its switch in switches_, from which refresh() updates it and toggle()
// finds it. The switch gets its state from refresh(), not here.
ToggleSwitch* PresetSwitchingSettingsDetailView::addSwitch(QVBoxLayout* column, const QString& title,
                                                           const QString& subtitle, int key)
{
    auto* toggle = new ToggleSwitch(title);
    // The request carries the state the user wants. It is stored first, and refresh() then sets
    // the switch from the stored value and shows or hides the blocks that depend on it.
    toggle->onRequest = [this, key](bool wanted) {
        context_.settings->assign(static_cast<Key>(key), wanted);
        refresh();
    };
    column->addWidget(new SettingsRow(title, subtitle, toggle));
    switches_.emplace_back(key, toggle);
    return toggle;
}

// Returns the first switch whose accessible name equals the title exactly, or null if there is
// none.
ToggleSwitch* PresetSwitchingSettingsDetailView::toggle(const QString& title) const
{
    for (const auto& [key, toggle] : switches_)
        if (toggle->accessibleName() == title)
            return toggle;
    return nullptr;
}

// Queues one refresh for a later turn of the event loop; further calls before it runs are dropped,
// so a burst of changes costs one pass. Use this instead of refresh() where a rebuild would delete
// the widget whose signal is being handled.
void PresetSwitchingSettingsDetailView::scheduleRefresh()
{
    if (refreshQueued_)
        return;
    refreshQueued_ = true;
    QPointer<PresetSwitchingSettingsDetailView> guard(this);
    QMetaObject::invokeMethod(
        this, [guard] { if (guard) guard->refresh(); }, Qt::QueuedConnection);
}

// Brings the whole page in line with the stored settings and the fetched presets. It reads
// everything afresh, so an extra call only repeats the comparison work.
void PresetSwitchingSettingsDetailView::refresh()
{
    // Cleared before the work starts, so a change reported during this pass can queue another one.
    refreshQueued_ = false;
    const AppSettings& s = *context_.settings;
    // std::get throws if the stored value is not a bool, so only keys of bool settings may be
    // passed to addSwitch.
    for (const auto& [key, toggle] : switches_)
        toggle->setChecked(std::get<bool>(s.value(static_cast<Key>(key))));
    // Blocks are hidden whole and not rebuilt, so the widgets inside them survive being switched
    // off and on.
    closingBlock_->setVisible(s.closeOtherApps());
    browserBlock_->setVisible(!s.useLightweightBrowserLaunching());
    lastContextBlock_->setVisible(s.lastContextEnabled());
    autoCloseRow_->setVisible(s.lastContextEnabled() && s.lastContextAutoCloseEnabled());
    // Moving the slider to show a stored value writes nothing.
    const double seconds = s.lastContextAutoCloseSeconds();
    const bool blocked = slider_->blockSignals(true);
    // A stored value need not lie on a step: 12 seconds puts the slider at 10 while the label
    // reads "12s".
    slider_->setValue(autoCloseSliderPosition(seconds));
    slider_->blockSignals(blocked);
    secondsLabel_->setText(autoCloseSecondsLabel(seconds));
    secondsLabel_->setAccessibleName(secondsLabel_->text());
    // The lists are rebuilt only when what they show has changed, so a change elsewhere on the
    // page keeps the keyboard focus where it is.
    const auto apps = s.excludedApps();
    if (apps != shownKeepOpen_) {
        // Recorded along with the rebuild, as the next refresh() would otherwise see the same
        // difference and rebuild again.
        shownKeepOpen_ = apps;
        rebuildKeepOpenList();
    }
    // The signature leaves out which presets are excluded, so a toggle takes the else branch and
    // changes checkboxes in place instead of deleting the row in use.
    const auto presetRows = exclusionSignature();
    if (presetRows != shownExclusions_) {
        shownExclusions_ = presetRows;
        rebuildExclusions();
    } else {
        updateExclusionChecks();
    }
    const auto contextRows = savedContextSignature();
    if (contextRows != shownSavedContext_) {
        shownSavedContext_ = contextRows;
        rebuildSavedContext();
    } else {
        // Whether editing is allowed is not part of the signature, so rows that are kept need it
        // set here; rebuilt rows receive it in their constructor.
        for (const auto& row : savedContextRows_)
            if (row)
                row->editButton()->setEnabled(s.lastContextEnabled());
    }
}

std::vector<std::string> PresetSwitchingSettingsDetailView::exclusionSignature() const
{
    std::vector<std::string> rows;
    for (const auto& preset : presets_->presets())
        rows.push_back((preset->id() ? preset->id()->string() : std::string()) + '\n' + preset->name().value_or("\x01") +
                       '\n' + presetAppsCountLine(preset->apps()).value_or(QString()).toStdString());
    return rows;
}

// Works like exclusionSignature but with the status line in place of the count. A missing and an
// empty status give the same line, so going from one to the other rebuilds nothing.
std::vector<std::string> PresetSwitchingSettingsDetailView::savedContextSignature() const
{
    std::vector<std::string> rows;
    for (const auto& preset : presets_->presets())
        rows.push_back((preset->id() ? preset->id()->string() : std::string()) + '\n' + preset->name().value_or("\x01") +
                       '\n' + savedContextStatusLine(preset->lastContextStatus()).toStdString());
    return rows;
}

// Pairs rows with presets by position. That holds because refresh() calls it only when the
// signature is unchanged, and rebuildExclusions made one row per preset in the same order.
void PresetSwitchingSettingsDetailView::updateExclusionChecks()
{
    const auto excluded = context_.settings->excludedPresetIds();
    const auto& presets = presets_->presets();
    for (std::size_t i = 0; i < presets.size() && i < exclusionRows_.size(); ++i) {
        const std::string id = presets[i]->id() ? presets[i]->id()->string() : std::string();
        // A preset without an id is looked up as an empty text, just as rebuildExclusions does for
        // the initial state.
        if (exclusionRows_[i])
            exclusionRows_[i]->setExcluded(std::find(excluded.begin(), excluded.end(), id) != excluded.end());
    }
}

// Replaces the contents of the list with either an invitation to add a first application or one
// row per distinct path followed by an add button.
void PresetSwitchingSettingsDetailView::rebuildKeepOpenList()
{
    auto* column = static_cast<QVBoxLayout*>(keepOpenList_->layout());
    clearLayout(column);
    const auto apps = context_.settings->excludedApps();
    // The empty state has its own add button, so the function ends here and the button row below
    // is not built.
    if (apps.empty()) {
        auto* empty = new QWidget;
        auto* e = new QVBoxLayout(empty);
        e->setContentsMargins(32, 32, 32, 32);
        e->setSpacing(16);
        auto* shield = symbolLabel("shield.lefthalf.filled", 48, empty);
        setSymbol(shield, "shield.lefthalf.filled", secondaryText().lighter(130), 48);
        e->addWidget(shield, 0, Qt::AlignHCenter);
        auto* title = styledLabel("No excluded apps", TextStyle::headline, QFont::Normal, true);
        title->setAlignment(Qt::AlignCenter);
        e->addWidget(title);
        auto* line = styledLabel("Add applications that should never be closed when switching presets",
                                 TextStyle::subheadline, QFont::Normal, true);
        line->setAlignment(Qt::AlignCenter);
        e->addWidget(line);
        auto* add = prominentButton("Add First Application", "plus");
        QObject::connect(add, &QPushButton::clicked, this, [this] { presentAppPicker(); });
        e->addWidget(add, 0, Qt::AlignHCenter);
        column->addWidget(empty);
        return;
    }
    auto* rows = new QVBoxLayout;
    rows->setSpacing(8);
    // Entries sharing one text share one row.
    std::vector<std::string> shown;
    // Keeps the first of equal entries: A, B, A is shown as A, B. Removing A then drops both
    // copies from the stored list, so a merged row does not come back.
    for (const auto& app : apps)
        if (std::find(shown.begin(), shown.end(), app) == shown.end())
            shown.push_back(app);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const std::string path = shown[i];
        // The path is captured by value, since shown is a local list that is gone by the time the
        // button is clicked.
        rows->addWidget(new ExcludedAppRow(path, [this, path] { removeExcludedApp(path); }));
        if (i + 1 < shown.size())
            rows->addWidget(divider());
    }
    column->addLayout(rows);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    auto* add = prominentButton("Add Application", "plus");
    QObject::connect(add, &QPushButton::clicked, this, [this] { presentAppPicker(); });
    buttonRow->addWidget(add);
    column->addLayout(buttonRow);
}

// Replaces the rows and their checkboxes. It runs when the presets or their visible details
// change, not when an exclusion is toggled.
void PresetSwitchingSettingsDetailView::rebuildExclusions()
{
    auto* column = static_cast<QVBoxLayout*>(exclusionsList_->layout());
    clearLayout(column);
    // The rows were deleted just above, so the old entries must go before new ones are appended;
    // updateExclusionChecks relies on positions starting from zero.
    exclusionRows_.clear();
    const auto& presets = presets_->presets();
    if (presets.empty()) {
        // Without presets the card background is taken away; it is set again below once there are
        // rows.
        exclusionsList_->setStyleSheet(QString());
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 24, 0, 24);
        row->addStretch(1);
        auto* tray = symbolLabel("tray", 22);
        setSymbol(tray, "tray", secondaryText(), 22);
        row->addWidget(tray);
        row->addWidget(styledLabel("No presets available", TextStyle::body, QFont::Normal, true));
        row->addStretch(1);
        column->addLayout(row);
        return;
    }
    exclusionsList_->setStyleSheet("#PresetExclusionsList { background: rgba(128, 128, 128, 0.10); border-radius: 12px; }");
    const auto excluded = context_.settings->excludedPresetIds();
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const auto preset = presets[i];
        const std::string id = preset->id() ? preset->id()->string() : std::string();
        const bool isExcluded = std::find(excluded.begin(), excluded.end(), id) != excluded.end();
        // The handler keeps a shared pointer to the preset, so it does not depend on the fetched
        // list staying the same until the click.
        auto* row = new PresetExclusionRow(preset, isExcluded, [this, preset] { toggleExclusion(preset); });
        // Appended in preset order, the order by which updateExclusionChecks finds the row again.
        exclusionRows_.emplace_back(row);
        column->addWidget(row);
        if (i + 1 < presets.size())
            column->addWidget(divider());
    }
}

// Replaces the status rows. As their text is fixed when they are built, a changed status is shown
// by rebuilding, which the signature triggers.
void PresetSwitchingSettingsDetailView::rebuildSavedContext()
{
    auto* column = static_cast<QVBoxLayout*>(savedContextList_->layout());
    clearLayout(column);
    // Cleared before the early return too, so refresh() has no old rows to enable when there are
    // no presets.
    savedContextRows_.clear();
    const auto& presets = presets_->presets();
    if (presets.empty()) {
        column->addWidget(styledLabel("No presets yet. Create a preset to start saving Last Context.", TextStyle::body,
                                      QFont::Normal, true));
        return;
    }
    // Read once for all rows; later changes of this setting reach them through refresh().
    const bool editing = context_.settings->lastContextEnabled();
    for (std::size_t i = 0; i < presets.size(); ++i) {
        auto* row = new PresetHandoffNoteRow(presets[i], editing);
        savedContextRows_.emplace_back(row);
        column->addWidget(row);
        if (i + 1 < presets.size())
            column->addWidget(divider());
    }
}

void PresetSwitchingSettingsDetailView::addExcludedApp(const std::string& path)
{
    auto list = context_.settings->excludedApps();
    auto updated = addingExcludedApp(list, path);
    // addingExcludedApp returns the list unchanged when the path is already present, so an equal
    // size means there is nothing to store.
    if (updated.size() == list.size())
        return;
    context_.settings->setExcludedApps(std::move(updated));
    refresh();
}

void PresetSwitchingSettingsDetailView::removeExcludedApp(const std::string& path)
{
    // Each stored copy of the path is removed, in line with the single row that stands for all of
    // them.
    context_.settings->setExcludedApps(removingExcludedApp(context_.settings->excludedApps(), path));
    // The row that asked is deleted by the rebuild: do it in a later turn.
    scheduleRefresh();
}

// Used by the add button of the empty state and by the one under the rows. The chosen path is
// added as the chooser returns it, and a duplicate is dropped by addExcludedApp.
void PresetSwitchingSettingsDetailView::presentAppPicker()
{
    ChooserOutcome outcome = SettingsFileChooser::shared().chooseApplication(window());
    switch (outcome.kind) {
    case ChooserOutcome::Kind::chosen:
        addExcludedApp(outcome.path.string());
        break;
    case ChooserOutcome::Kind::failed:
        // A failure is only written to standard output; the list and the page stay as they were.
        std::cout << "Error selecting app: " << outcome.error << std::endl;
        break;
    case ChooserOutcome::Kind::cancelled:
        break;
    }
}

// Serves both ways of toggling a row, the checkbox and a click on the row itself. Neither decides
// the final state: the stored list does, when the queued refresh reads it.
void PresetSwitchingSettingsDetailView::toggleExclusion(const std::shared_ptr<DockPreset>& preset)
{
    // Shown again from the stored list in any case: a preset without an id stays unchecked.
    scheduleRefresh();
    // Exclusions are stored as id text, so without an id there is nothing to write.
    if (!preset->id())
        return;
    // The refresh queued above runs in a later turn, so it reads the list written here.
    context_.settings->setExcludedPresetIds(
        togglingExcludedPreset(context_.settings->excludedPresetIds(), preset->id()->string()));
}

} // namespace tarnwick::settings
