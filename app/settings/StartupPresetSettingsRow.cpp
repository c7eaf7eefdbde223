/*
 * Shows the startup preset picker and its note, and keeps both in step with the settings, the
 * preset fetch and the coordinator. Each of these sources ends in refresh(), which rebuilds the
 * whole state through startupPresetRowState() and hands it to the list model behind the picker. A
 * pick by the user is stored first and then handled like a change from elsewhere. Notifications
 * are queued to a later turn of the event loop, so the row reads values only after they have
 * settled.
 */
#include "app/settings/StartupPresetSettingsRow.h"

#include "app/ui/PlainText.h"
#include "app/ui/SettingsBlocks.h"
#include "app/ui/SettingsControls.h"
#include "app/ui/SettingsStyle.h"
#include "app/appsettings/AppSettings.h"
#include "app/shell/StartupPresetCoordinator.h"

#include <QAbstractListModel>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QVBoxLayout>

namespace tarnwick::settings {

// The row's state, and the picker's rows read straight from its choices: a library of thousands
// is one reset, not an item made and announced for each preset at every opening of Settings.
// Labels are made when a row is looked at. The state lives here, so the picker's model never
// outlives what it shows (the row's members go before the children its QWidget deletes).
class StartupPresetChoices final : public QAbstractListModel {
public:
    explicit StartupPresetChoices(QObject* parent) : QAbstractListModel(parent) {}

    const StartupPresetRowState& state() const { return state_; }
    // The reset brackets must enclose the assignment: views drop their old indexes at the start
    // and read the new row count at the end.
    void setState(StartupPresetRowState state)
    {
        beginResetModel();
        state_ = std::move(state);
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // The list is flat, so a valid parent, which would be one of the rows, has no children.
        return parent.isValid() ? 0 : int(state_.choices.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || std::size_t(index.row()) >= state_.choices.size())
            return {};
        const auto& choice = state_.choices[std::size_t(index.row())];
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            // Preset names are free text, so bidirectional control characters are made visible
            // rather than left to reorder the label.
            return ui::withBidiControlsVisible(QString::fromStdString(choice.label));
        case Qt::UserRole:
            return QString::fromStdString(choice.value);
        default:
            return {};
        }
    }

private:
    StartupPresetRowState state_;
};

// lastStoredValue_ starts at the current setting, so the first refresh is not taken for a change
// and a coordinator message already waiting is kept.
StartupPresetSettingsRow::StartupPresetSettingsRow(AppSettings& settings, StartupPresetCoordinator* coordinator,
                                                   platform::ManagedObjectContext* context, QWidget* parent)
    : QWidget(parent), settings_(settings), coordinator_(coordinator), lastStoredValue_(settings.startupPresetID())
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    picker_ = menuPicker("Startup preset");
    choices_ = new StartupPresetChoices(picker_);
    picker_->setModel(choices_);
    // One line of text each: the list lays out from the first row instead of measuring every preset.
    if (auto* list = qobject_cast<QListView*>(picker_->view()))
        list->setUniformItemSizes(true);
    column->addWidget(new SettingsRow("Startup preset",
                                      "Activate a preset when Tarnwick starts, including at login. If the preset uses "
                                      "Pelloray, Tarnwick waits for it to be ready.",
                                      picker_, this));
    note_ = wrappingLabel(QString(), this);
    note_->setFont(textFont(TextStyle::callout));
    column->addWidget(note_);

    // activated comes only from a choice by the user, not from setCurrentIndex(), so refresh()
    // cannot write the setting back.
    QObject::connect(picker_, &QComboBox::activated, this, [this](int index) {
        const auto& choices = choices_->state().choices;
        if (index < 0 || std::size_t(index) >= choices.size())
            return;
        // The value is passed out of the model's own state. The setting's observer below only
        // queues its work, so that observer does not replace the choices during this call.
        settings_.setStartupPresetID(choices[std::size_t(index)].value);
        storedValueMayHaveChanged();
    });
    // Only the two properties that refresh() reads are named to the fetch.
    presets_ = std::make_unique<LivePresetFetch>(context, this, [this] { refresh(); },
                                                 std::vector<std::string>{"id", "name"});

    QPointer<StartupPresetSettingsRow> guard(this);
    // Posts a step to the row's event loop. The guard is tested again when the step runs, because
    // the row may be deleted between the announcement and that turn.
    auto later = [guard](auto step) {
        QMetaObject::invokeMethod(
            guard.data(), [guard, step] { if (guard) step(guard.data()); }, Qt::QueuedConnection);
    };
    // Assignments are announced before the value changes: read it in a later turn.
    settingChanges_ = settings_.changes().addObserver(
        std::string(AppSettings::keyName(AppSettings::Key::startupPresetID)),
        [later](const platform::Notification&) { later([](StartupPresetSettingsRow* row) { row->storedValueMayHaveChanged(); }); });
    if (coordinator_)
        messageChanges_ = coordinator_->changes().addObserver(
            StartupPresetCoordinator::kMessageChangedNotification,
            [later](const platform::Notification&) { later([](StartupPresetSettingsRow* row) { row->refresh(); }); });

    SettingsTheme::follow(this, [this] {
        note_->setStyleSheet(colorStyle(SettingsTheme::color(SettingsTheme::instance().colors().secondaryTextColor)));
    });
    refresh();
}

const StartupPresetRowState& StartupPresetSettingsRow::state() const
{
    return choices_->state();
}

// Compares with the last value seen, so the coordinator's message is cleared once per real change.
// After a pick this runs directly and again from the queued notification; the second run finds the
// value unchanged and only refreshes.
void StartupPresetSettingsRow::storedValueMayHaveChanged()
{
    const std::string stored = settings_.startupPresetID();
    if (stored != lastStoredValue_) {
        lastStoredValue_ = stored;
        if (coordinator_)
            coordinator_->clearMessage();
    }
    refresh();
}

void StartupPresetSettingsRow::refresh()
{
    const auto& presets = presets_->presets();
    std::vector<StartupPresetEntry> entries;
    entries.reserve(presets.size());
    for (const auto& preset : presets)
        entries.push_back({preset->id(), preset->name()});
    // A row without a coordinator has no message, but can still show the unavailable warning.
    const std::optional<std::string> message = coordinator_ ? coordinator_->message() : std::nullopt;

    // Resetting the model and setting the index both make the picker emit signals. They are held
    // back so that a redraw does not look like a change of selection, and the earlier blocking
    // state is put back afterwards.
    const bool blocked = picker_->blockSignals(true);
    choices_->setState(startupPresetRowState(entries, settings_.startupPresetID(), message));
    const StartupPresetRowState& state = choices_->state();
    // The index has to follow setState(), since it counts into the new choices and the reset
    // discards the old selection.
    picker_->setCurrentIndex(int(state.selected));
    picker_->blockSignals(blocked);

    const QString note = state.note ? QString::fromStdString(*state.note) : QString();
    ui::setPlainText(note_, note);
    note_->setAccessibleName(note);
    note_->setVisible(state.note.has_value());
}

} // namespace tarnwick::settings
