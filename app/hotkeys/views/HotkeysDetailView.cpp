/*
 * Draws the Hotkeys page from a HotkeysPageModel that it owns, and passes clicks back to that
 * model. When the model reports a change, rebuild() makes the whole content anew and
 * updateOverlays() then opens or closes the recording cards to match. Only the configuration panel
 * of the expanded preset is carried over from the old content. Changes to the settings take a
 * lighter path: refreshBehaviourTexts() copies the stored values into the existing sliders, texts
 * and switch. The model observes only between show and hide, and a redraw asked for during a hide
 * is put off to the event loop.
 */
#include "app/hotkeys/views/HotkeysDetailView.h"

#include "app/hotkeys/AdvancedHotkeyManager.h"
#include "app/ui/PlainText.h"
#include "app/hotkeys/LocalFlagsChangedSource.h"
#include "app/hotkeys/views/HotkeyViews.h"
#include "app/hotkeys/views/LocalKeyMonitor.h"
#include "app/hotkeys/views/RecordingModals.h"
#include "app/ui/SettingsBlocks.h"
#include "app/ui/SettingsControls.h"
#include "app/ui/SettingsStyle.h"
#include "app/appsettings/AppSettings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tarnwick::hotkeys_page {

using namespace settings;

namespace {

// The accessible name is set once from the text given here. The value labels, made with empty
// text, get theirs in refreshBehaviourTexts(). Secondary text asks for its colour inside the
// callback, so each run of it reads the current one.
QLabel* label(const QString& text, TextStyle style, QFont::Weight weight, QWidget* parent, bool secondary = false)
{
    auto* result = ui::plainTextLabel(text, parent);
    result->setFont(textFont(style, weight));
    result->setAccessibleName(text);
    if (secondary)
        SettingsTheme::follow(result, [result] { result->setStyleSheet(colorStyle(secondaryText())); });
    return result;
}

// A behaviour row: title over subtitle, a spacer, then the controls.
QHBoxLayout* behaviourRow(const QString& title, const QString& subtitle, QWidget* row)
{
    row->setAccessibleName(title);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(label(title, TextStyle::subheadline, QFont::Medium, row));
    texts->addWidget(label(subtitle, TextStyle::caption, QFont::Normal, row, true));
    layout->addLayout(texts);
    // The stretch takes the spare width and pushes the controls to the far end. Their layout is
    // returned empty for the caller to fill.
    layout->addStretch(1);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    layout->addLayout(controls);
    return controls;
}

// Takes a widget off the page now and deletes it once control is back in the event loop. The wait
// matters because a redraw often starts in a click handler of the very widget being dropped, and
// deleting it there would destroy the sender while its signal is still running. Null is accepted,
// so callers need not check.
void dropLater(QWidget* widget)
{
    if (!widget)
        return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

} // namespace

// Sources and callbacks the caller left empty get the real ones here, so a caller can replace just
// some of them. The environment must be complete before it is moved into the model, and the page
// frame must exist before the first rebuild(), which adds to parts_.
HotkeysDetailView::HotkeysDetailView(PageEnvironment environment, AdvancedKeyRecorder::Sources recorderSources,
                                     QWidget* parent)
    : QWidget(parent), recorderSources_(std::move(recorderSources))
{
    setAccessibleName("Hotkeys");
    if (!environment.installKeyMonitor)
        environment.installKeyMonitor = installLocalKeyMonitor;
    if (!environment.alert) {
        // open() returns at once instead of waiting for an answer, so the box must outlive this
        // call: it belongs to the page's window and deletes itself when closed.
        environment.alert = [this](const std::string& title, const std::string& message) {
            auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(title),
                                        QString::fromStdString(message), QMessageBox::Ok, window());
            ui::makeTextsPlain(box);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::WindowModal);
            box->open();
        };
    }
    if (!recorderSources_.installKeyMonitor)
        recorderSources_.installKeyMonitor = installLocalKeyMonitor;
    if (!recorderSources_.globalFlags)
        recorderSources_.globalFlags = platform::FlagsChangedSource::sharedGlobal();
    if (!recorderSources_.localFlags)
        recorderSources_.localFlags = platform::FlagsChangedSource::sharedLocal();
    model_ = std::make_unique<HotkeysPageModel>(std::move(environment));

    PageFrame frame = makePageFrame(this);
    frame.column->addWidget(new SettingsPageHeader(
        "Hotkeys", "Assign keyboard shortcuts to presets and Tarnwick actions.", frame.body));
    parts_ = addSubColumn(frame.column, 24);
    frame.column->addStretch(1);

    // The refresh is queued, so it runs on the view's own thread after the code that changed the
    // setting has returned. The view may be gone by then, hence the second look at the guard.
    QPointer<HotkeysDetailView> guard(this);
    settingChanges_ = model_->settings().changes().addObserver(std::nullopt, [guard](const platform::Notification&) {
        QMetaObject::invokeMethod(
            guard.data(), [guard] { if (guard) guard->refreshBehaviourTexts(); }, Qt::QueuedConnection);
    });
    // A change normally redraws at once, within the model call that caused it. Code that calls the
    // model from a widget must therefore expect that widget to be off the page afterwards.
    model_->setOnChange([this] {
        if (hiding_)
            rebuildSoon();
        else
            rebuild();
    });
    rebuild();
}

HotkeysDetailView::~HotkeysDetailView()
{
    // The callback goes first: disappear() can report a change when it stops a recording, and that
    // would start a rebuild of a view already being destroyed.
    model_->setOnChange(nullptr);
    model_->disappear();
}

void HotkeysDetailView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Qt can send further show events to a page that is already showing, for instance when its
    // window is restored, so appear() is called only if the model isn't observing yet.
    if (!model_->isObserving())
        model_->appear();
}

void HotkeysDetailView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A hide arrives while the window walks its children to hide them, or while it is being
    // destroyed: the redraw that stopping a recording asks for (new content, the card taken away)
    // waits for the event loop, and never comes if the page goes first.
    hiding_ = true;
    // The flag is up only during this call, so changes reported from inside it go to rebuildSoon()
    // and later ones redraw at once again.
    model_->disappear();
    hiding_ = false;
}

// Queues one rebuild however many changes arrive before it runs. The view is the context object,
// so Qt discards the queued call if the view is destroyed first.
void HotkeysDetailView::rebuildSoon()
{
    if (rebuildPending_)
        return;
    rebuildPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the rebuild, so that a request made while it runs can queue another
            // one.
            rebuildPending_ = false;
            rebuild();
        },
        Qt::QueuedConnection);
}

// Builds the new content completely before the old is dropped. Pointers into the old content are
// reset first, and the build functions set them again.
void HotkeysDetailView::rebuild()
{
    // The open panel keeps its choices across redraws while its preset stays expanded.
    const auto expanded = model_->expandedPresetID();
    // If preset A was expanded and now B is, A's panel is dropped here and buildPresetPart() makes
    // one for B. If nothing is expanded, the panel just goes.
    if (panel_ && (!expanded || panel_->presetID() != *expanded)) {
        dropLater(panel_);
        panel_ = nullptr;
    }
    // The kept panel is still a child of the old content and would be deleted along with it, so it
    // is detached until buildPresetPart() adds it to the new section.
    if (panel_)
        panel_->setParent(nullptr);

    auto* old = content_;
    rows_.clear();
    emptyState_ = nullptr;
    presetSection_ = nullptr;
    actionRow_ = nullptr;
    // Replaced before the parts are built, because the accessors search below content_ and must
    // find the new controls when refreshBehaviourTexts() runs.
    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    column->addWidget(buildPresetPart(content_));
    column->addWidget(buildActionPart(content_));
    column->addWidget(buildBehaviourPart(content_));
    parts_->addWidget(content_);
    dropLater(old);
    // The sliders, their texts and the switch are built without their stored values, so this call
    // has to follow every build.
    refreshBehaviourTexts();
    updateOverlays();
}

// Returns either the empty state or the section with a row for each preset, and records what it
// made in emptyState_, or in presetSection_, rows_ and panel_.
QWidget* HotkeysDetailView::buildPresetPart(QWidget* parent)
{
    const auto& presets = model_->presets();
    if (presets.empty())
        return emptyState_ = new EmptyHotkeysState(parent);
    auto* section = new SettingsSection("Preset Shortcuts",
                                        "Assign keyboard shortcuts to your presets and choose how each one triggers.",
                                        std::nullopt, parent);
    section->setContentSpacing(0);
    presetSection_ = section;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        // The callbacks below capture the preset's id by value, not its index or a reference, so
        // they still name the right preset if the model's list changes.
        const auto preset = presets[i];
        const auto shortcut = model_->shortcuts().contains(preset.id)
                                  ? std::optional<Shortcut>(model_->shortcuts().at(preset.id))
                                  : std::nullopt;
        const QString name = preset.name.empty() ? QString("Unnamed Preset") : QString::fromStdString(preset.name);
        PresetRowInput input;
        input.presetName = name;
        input.presetNumber = static_cast<int>(i) + 1;
        input.shortcut = shortcut;
        input.advancedConfig = model_->configuration(preset.id);
        // Both conditions are needed: the model may be listening for an action's key or for
        // another preset's.
        input.isListening = model_->isListeningForKey() && model_->editingPresetID() == preset.id;
        input.isExpanded = model_->expandedPresetID() == preset.id;
        HotkeysPageModel* model = model_.get();
        input.onSetHotkey = [model, id = preset.id, name] { model->startListeningForPreset(id, name.toStdString()); };
        input.onRemoveHotkey = [model, id = preset.id] { model->removePresetHotkeys(id); };
        input.onToggleExpand = [model, id = preset.id] { model->toggleExpanded(id); };
        // Read before input is moved into the row, after which its fields should not be relied on.
        const bool expanded = input.isExpanded;
        rows_.push_back(new AdvancedHotKeyRow(std::move(input), section));
        section->addContent(rows_.back());
        if (expanded) {
            // rebuild() has already dropped a panel that belonged to another preset, so one still
            // here is this preset's. It keeps its choices and only needs the current leader key,
            // which may have changed since it was made.
            if (!panel_) {
                AdvancedHotkeyConfigPanel::Callbacks callbacks;
                callbacks.onRecordLeader = [model] { model->recordLeaderKey(); };
                callbacks.onRecordSequenceAction = [model, id = preset.id] { model->recordSequenceActionKey(id); };
                callbacks.onRecordMultiPress = [model, id = preset.id](std::int64_t count) {
                    model->recordMultiPressKey(id, count);
                };
                panel_ = new AdvancedHotkeyConfigPanel(preset.id, name, model_->leaderKey(), *model_,
                                                       std::move(callbacks));
            } else {
                panel_->refresh(model_->leaderKey());
            }
            section->addContent(panel_);
        }
        // Dividers stand between presets only, so three presets give two. The object name sets
        // them apart for presetDividerCount().
        if (i + 1 < presets.size()) {
            auto* line = divider(section);
            line->setObjectName("PresetDivider");
            section->addContent(line);
        }
    }
    return section;
}

// Adds one row per entry of kAllShortcutActions; actionRow_ ends up pointing to the last one
// built.
QWidget* HotkeysDetailView::buildActionPart(QWidget* parent)
{
    auto* section =
        new SettingsSection("Action Shortcuts", "Keyboard shortcuts for Tarnwick commands.", std::nullopt, parent);
    for (std::size_t i = 0; i < kAllShortcutActions.size(); ++i) {
        const ShortcutAction action = kAllShortcutActions[i];
        const auto& map = model_->actionShortcuts();
        const auto shortcut = map.contains(action) ? std::optional<Shortcut>(map.at(action)) : std::nullopt;
        HotkeysPageModel* model = model_.get();
        section->addContent(actionRow_ = new ActionHotKeyRow(
            action, shortcut, model_->isListeningForKey() && model_->editingAction() == action,
            [model, action] { model->startListeningForAction(action); },
            [model, action] { model->removeActionShortcut(action); }, section));
        if (i + 1 < kAllShortcutActions.size())
            section->addContent(divider(section));
    }
    return section;
}

// Lays out the controls and connects them, but leaves the stored values to
// refreshBehaviourTexts(). The object names are what the accessors at the end search for, so a
// name must be changed in both places.
QWidget* HotkeysDetailView::buildBehaviourPart(QWidget* parent)
{
    auto* section = new SettingsSection("Shortcut Behavior", "Fine-tune how advanced shortcut triggers behave.",
                                        std::nullopt, parent);
    section->setContentSpacing(16);
    HotkeysPageModel* model = model_.get();
    AppSettings& settings = model_->settings();

    // Leader key.
    auto* leaderRow = new QWidget(section);
    auto* leaderControls = behaviourRow("Leader Key", "Activates scope mode for sequence shortcuts", leaderRow);
    auto* display = new KeyCombinationDisplay(model_->leaderKey(), "Not set", leaderRow);
    display->setObjectName("LeaderDisplay");
    leaderControls->addWidget(display);
    // The clear button exists only while a leader key is set, so clearLeaderButton() gives null
    // otherwise.
    if (model_->leaderKey()) {
        auto* clear = symbolButton("xmark.circle.fill", secondaryText(), 16, "Clear leader key", leaderRow);
        clear->setObjectName("ClearLeader");
        connect(clear, &QToolButton::clicked, clear, [model] { model->clearLeaderKey(); });
        leaderControls->addWidget(clear);
    }
    const QString buttonTitle = model_->leaderKey() ? "Change" : "Set";
    auto* set = new QPushButton(buttonTitle, leaderRow);
    set->setObjectName("LeaderButton");
    set->setAccessibleName(buttonTitle + " leader key");
    connect(set, &QPushButton::clicked, set, [model] { model->recordLeaderKey(); });
    leaderControls->addWidget(set);
    section->addContent(leaderRow);
    section->addContent(divider(section));

    // Scope timeout: 1.0 to 10.0 s in steps of 0.5.
    auto* scopeRow = new QWidget(section);
    auto* scopeControls = behaviourRow("Scope Timeout", "Auto-exit scope mode after this time", scopeRow);
    auto* scope = new QSlider(Qt::Horizontal, scopeRow);
    scope->setObjectName("ScopeSlider");
    scope->setAccessibleName("Scope Timeout");
    // QSlider holds whole numbers, so a step is half a second: 2 means 1.0 s, 7 means 3.5 s and 20
    // means 10.0 s.
    scope->setRange(2, 20);
    scope->setFixedWidth(150);
    scopeControls->addWidget(scope);
    auto* scopeText = label({}, TextStyle::caption, QFont::Normal, scopeRow);
    scopeText->setObjectName("ScopeText");
    scopeText->setFixedWidth(40);
    scopeControls->addWidget(scopeText);
    // Connected after setRange(), which lifts the slider's initial 0 to 2 and signals that change.
    // Connected earlier, each build would overwrite the stored timeout with 1.0 s.
    connect(scope, &QSlider::valueChanged, this, [this, &settings](int value) {
        settings.setScopeTimeoutSeconds(value / 2.0);
        refreshBehaviourTexts();
    });
    section->addContent(scopeRow);
    section->addContent(divider(section));

    // Multi-press window: 0.2 to 1.0 s in steps of 0.1, shown in milliseconds.
    auto* multiRow = new QWidget(section);
    auto* multiControls = behaviourRow("Multi-Press Window", "Time window to detect multiple presses", multiRow);
    auto* multi = new QSlider(Qt::Horizontal, multiRow);
    multi->setObjectName("MultiPressSlider");
    multi->setAccessibleName("Multi-Press Window");
    // A step is a tenth of a second here, so 2 means 0.2 s and 10 means 1.0 s. As with the scope
    // slider, the range is set before the handler is connected.
    multi->setRange(2, 10);
    multi->setFixedWidth(150);
    multiControls->addWidget(multi);
    auto* multiText = label({}, TextStyle::caption, QFont::Normal, multiRow);
    multiText->setObjectName("MultiPressText");
    multiText->setFixedWidth(50);
    multiControls->addWidget(multiText);
    connect(multi, &QSlider::valueChanged, this, [this, &settings](int value) {
        // Despite its name the setting is in seconds: position 4 stores 0.4.
        settings.setMultiPressWindowMs(value / 10.0);
        refreshBehaviourTexts();
    });
    section->addContent(multiRow);
    section->addContent(divider(section));

    // Scope indicator.
    auto* indicatorRow = new QWidget(section);
    indicatorRow->setAccessibleName("Show Scope Indicator");
    auto* indicatorLayout = new QHBoxLayout(indicatorRow);
    indicatorLayout->setContentsMargins(0, 4, 0, 4);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(label("Show Scope Indicator", TextStyle::subheadline, QFont::Medium, indicatorRow));
    texts->addWidget(label("Change menu bar icon when in scope mode", TextStyle::caption, QFont::Normal, indicatorRow,
                           true));
    indicatorLayout->addLayout(texts);
    indicatorLayout->addStretch(1);
    auto* toggle = new ToggleSwitch("Show Scope Indicator", indicatorRow);
    toggle->setObjectName("IndicatorSwitch");
    // After storing the request, the refresh sets the switch from the setting, so it shows what
    // was stored.
    toggle->onRequest = [this, &settings](bool wanted) {
        settings.setShowScopeModeIndicator(wanted);
        refreshBehaviourTexts();
    };
    indicatorLayout->addWidget(toggle, 0, Qt::AlignVCenter);
    section->addContent(indicatorRow);
    return section;
}

// Copies the settings into the controls and never the other way. It runs after each rebuild, after
// a change made on the page and after a settings notification, and skips any control that isn't
// there.
void HotkeysDetailView::refreshBehaviourTexts()
{
    if (!content_)
        return;
    AppSettings& settings = model_->settings();
    if (auto* slider = scopeSlider()) {
        // Without the block, setValue() would run the slider's handler and write the rounded
        // position back. A stored 3.3 s gives 6.6, so position 7, and would turn into 3.5 s just
        // by being displayed.
        const QSignalBlocker block(slider);
        slider->setValue(static_cast<int>(std::lround(std::clamp(settings.scopeTimeoutSeconds(), 1.0, 10.0) * 2)));
    }
    if (auto* slider = multiPressSlider()) {
        const double seconds = settings.multiPressWindowMs();
        const QSignalBlocker block(slider);
        // A stored 0.05 is clamped to 0.2 and shown at position 2. Clamping can't repair a NaN,
        // and rounding one gives no usable number, so values that aren't finite put the slider at
        // 5, which is 0.5 s.
        slider->setValue(std::isfinite(seconds) ? static_cast<int>(std::lround(std::clamp(seconds, 0.2, 1.0) * 10)) : 5);
    }
    if (auto* text = scopeText()) {
        // The text is made from the stored value itself, not from the slider's clamped and rounded
        // position.
        const QString value = QString::fromStdString(scopeTimeoutText(settings.scopeTimeoutSeconds()));
        text->setText(value);
        text->setAccessibleName(value);
    }
    if (auto* text = multiPressText()) {
        const QString value = QString::fromStdString(multiPressWindowText(settings.multiPressWindowMs()));
        text->setText(value);
        text->setAccessibleName(value);
    }
    if (auto* toggle = indicatorSwitch())
        toggle->setChecked(settings.showScopeModeIndicator());
}

// Compares the open cards with the model's state and changes only what differs, so a redraw in the
// middle of a recording leaves its card in place.
void HotkeysDetailView::updateOverlays()
{
    if (model_->isListeningForKey()) {
        if (!keyModal_) {
            HotkeysPageModel* model = model_.get();
            keyModal_ = new KeyRecordingModal(model_->editingPresetName(),
                                              model_->editingAction() ? std::optional<std::string>(kActionTitle)
                                                                      : std::nullopt,
                                              [model] { model->finishListening(); }, this);
            keyModal_->show();
        }
    } else if (keyModal_) {
        // The card's own callback may have led here through the model's change report, so its
        // deletion has to wait as well.
        dropLater(keyModal_);
        keyModal_ = nullptr;
    }

    const auto& target = model_->advancedRecordingTarget();
    // A card is tied to the target it was opened for, so a new target needs a new card even if one
    // is open. Dereferencing the target below relies on the model having one whenever it shows the
    // recorder.
    if (model_->showsAdvancedRecorder() && (!advancedModal_ || advancedModalTarget_ != target)) {
        dropLater(advancedModal_);
        // A copy, because target refers to the model's state, which can change while the card is
        // open. The completion callback then reports the key for the target the card was opened
        // for.
        const AdvancedRecordingTarget forTarget = *target;
        advancedModalTarget_ = forTarget;
        const AdvancedRecorderTexts texts = recorderTexts(forTarget);
        // The recorder takes its sources by move, so it gets a copy and recorderSources_ stays
        // usable for the next one. A local flags source installed below goes into that copy alone.
        AdvancedKeyRecorder::Sources sources = recorderSources_;
        if (texts.allowModifierOnly && !sources.localFlags)
            sources.localFlags = LocalFlagsChangedSource::install();
        HotkeysPageModel* model = model_.get();
        advancedModal_ = new AdvancedKeyRecordingModal(
            texts, std::move(sources), [model] { model->cancelAdvancedRecording(); },
            [model, forTarget](const KeyCombination& combination) {
                model->completeAdvancedRecording(combination, forTarget);
            },
            this);
        advancedModal_->show();
    } else if (!model_->showsAdvancedRecorder() && advancedModal_) {
        dropLater(advancedModal_);
        advancedModal_ = nullptr;
        advancedModalTarget_.reset();
    }
    // Raised on each pass, not just when created, so an open card stays above its sibling widgets
    // after a redraw. With both open, the advanced one ends on top.
    if (keyModal_)
        keyModal_->raise();
    if (advancedModal_)
        advancedModal_->raise();
}

// ---- Accessors ----------------------------------------------------------------------------------

int HotkeysDetailView::presetDividerCount() const
{
    return content_ ? static_cast<int>(content_->findChildren<QFrame*>("PresetDivider").size()) : 0;
}

// Like the other lookups here, this searches the current content by object name. The pointer is
// good only until the next rebuild() replaces that content, so fetch it again instead of keeping
// it.
KeyCombinationDisplay* HotkeysDetailView::leaderDisplay() const
{
    return content_ ? content_->findChild<KeyCombinationDisplay*>("LeaderDisplay") : nullptr;
}

QToolButton* HotkeysDetailView::clearLeaderButton() const
{
    return content_ ? content_->findChild<QToolButton*>("ClearLeader") : nullptr;
}

QPushButton* HotkeysDetailView::leaderButton() const
{
    return content_ ? content_->findChild<QPushButton*>("LeaderButton") : nullptr;
}

QSlider* HotkeysDetailView::scopeSlider() const
{
    return content_ ? content_->findChild<QSlider*>("ScopeSlider") : nullptr;
}

QSlider* HotkeysDetailView::multiPressSlider() const
{
    return content_ ? content_->findChild<QSlider*>("MultiPressSlider") : nullptr;
}

QLabel* HotkeysDetailView::scopeText() const
{
    return content_ ? content_->findChild<QLabel*>("ScopeText") : nullptr;
}

QLabel* HotkeysDetailView::multiPressText() const
{
    return content_ ? content_->findChild<QLabel*>("MultiPressText") : nullptr;
}

ToggleSwitch* HotkeysDetailView::indicatorSwitch() const
{
    return content_ ? content_->findChild<ToggleSwitch*>("IndicatorSwitch") : nullptr;
}

} // namespace tarnwick::hotkeys_page
