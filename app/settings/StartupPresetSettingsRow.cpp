#include "app/settings/StartupPresetSettingsRow.h"

#include "app/ui/PlainText.h"
#include "app/ui/SettingsBlocks.h"
#include "app/ui/SettingsControls.h"
#include "app/ui/SettingsStyle.h"
#include "app/appsettings/AppSettings.h"
#include "app/shell/StartupPresetCoordinator.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace tarnwick::settings {

StartupPresetSettingsRow::StartupPresetSettingsRow(AppSettings& settings, StartupPresetCoordinator* coordinator,
                                                   platform::ManagedObjectContext* context, QWidget* parent)
    : QWidget(parent), settings_(settings), coordinator_(coordinator), lastStoredValue_(settings.startupPresetID())
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    picker_ = menuPicker("Startup preset");
    column->addWidget(new SettingsRow("Startup preset",
                                      "Activate a preset when Tarnwick starts, including at login. If the preset uses "
                                      "Pelloray, Tarnwick waits for it to be ready.",
                                      picker_, this));
    note_ = wrappingLabel(QString(), this);
    note_->setFont(textFont(TextStyle::callout));
    column->addWidget(note_);

    QObject::connect(picker_, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || std::size_t(index) >= state_.choices.size())
            return;
        settings_.setStartupPresetID(state_.choices[std::size_t(index)].value);
        storedValueMayHaveChanged();
    });
    presets_ = std::make_unique<LivePresetFetch>(context, this, [this] { refresh(); });

    QPointer<StartupPresetSettingsRow> guard(this);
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
    std::vector<StartupPresetEntry> entries;
    for (const auto& preset : presets_->presets())
        entries.push_back({preset->id(), preset->name()});
    const std::optional<std::string> message = coordinator_ ? coordinator_->message() : std::nullopt;
    state_ = startupPresetRowState(entries, settings_.startupPresetID(), message);

    const bool blocked = picker_->blockSignals(true);
    picker_->clear();
    for (const auto& choice : state_.choices)
        picker_->addItem(ui::withBidiControlsVisible(QString::fromStdString(choice.label)),
                         QString::fromStdString(choice.value));
    picker_->setCurrentIndex(int(state_.selected));
    picker_->blockSignals(blocked);

    const QString note = state_.note ? QString::fromStdString(*state_.note) : QString();
    ui::setPlainText(note_, note);
    note_->setAccessibleName(note);
    note_->setVisible(state_.note.has_value());
}

} // namespace tarnwick::settings
