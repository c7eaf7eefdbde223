#pragma once
// The views of the Hotkeys page: key caps, the key-combination display, the trigger-type
// picker, a preset's row and its configuration panel, the action row and the empty state. They
// draw what they are given and call back; the rules live in HotkeysPageModel.h.
#include "app/hotkeys/views/HotkeysPageModel.h"

#include <QFrame>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tarnwick::hotkeys_page {

// A row of key caps on a thin rounded card; its accessible name is the caps joined by spaces.
class KeyCapsView final : public QFrame {
public:
    explicit KeyCapsView(const std::vector<std::string>& caps, QWidget* parent = nullptr);
    QStringList caps() const;
};

// A key combination as caps (⌘ ⌥ ⌃ ⇧ then the key), or the placeholder when there is none.
class KeyCombinationDisplay final : public QFrame {
public:
    KeyCombinationDisplay(const std::optional<KeyCombination>& combination, const QString& placeholder,
                          QWidget* parent = nullptr);
    // The caps shown; empty when the placeholder is.
    QStringList caps() const;
    QString placeholder() const { return placeholder_; }
    bool showsPlaceholder() const { return !combination_; }

private:
    std::optional<KeyCombination> combination_;
    QString placeholder_;
};

// "Trigger Type", a segmented choice of the three kinds and the chosen kind's description.
class TriggerTypePicker final : public QWidget {
public:
    TriggerTypePicker(HotkeyTriggerType selected, std::function<void(HotkeyTriggerType)> onChange,
                      QWidget* parent = nullptr);
    void setSelected(HotkeyTriggerType type);
    QAbstractButton* option(HotkeyTriggerType type) const;
    QLabel* descriptionLabel() const { return description_; }

private:
    std::function<void(HotkeyTriggerType)> onChange_;
    QButtonGroup* group_;
    QLabel* description_;
};

// One preset of "Preset Shortcuts".
struct PresetRowInput {
    QString presetName;
    int presetNumber = 1;
    std::optional<Shortcut> shortcut;
    std::optional<PresetHotkeyConfiguration> advancedConfig;
    bool isListening = false;
    bool isExpanded = false;
    std::function<void()> onSetHotkey, onRemoveHotkey, onToggleExpand;
};

class AdvancedHotKeyRow final : public QWidget {
public:
    explicit AdvancedHotKeyRow(PresetRowInput input, QWidget* parent = nullptr);
    QLabel* numberLabel() const { return number_; }
    QLabel* nameLabel() const { return name_; }
    QLabel* triggerLabel() const { return trigger_; }
    // The configuration's text, else null.
    QLabel* configurationLabel() const { return configuration_; }
    // The shortcut's caps, else null.
    KeyCapsView* keyCaps() const { return caps_; }
    QPushButton* removeButton() const { return remove_; }
    QPushButton* setHotkeyButton() const { return setHotkey_; }
    QToolButton* expandButton() const { return expand_; }
    bool isDimmed() const { return dimmed_; }

private:
    PresetRowInput input_;
    QLabel* number_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* trigger_ = nullptr;
    QLabel* configuration_ = nullptr;
    KeyCapsView* caps_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* setHotkey_ = nullptr;
    QToolButton* expand_ = nullptr;
    bool dimmed_ = false;
};

// The expanded row's panel: the trigger type and the keys and count it needs.
class AdvancedHotkeyConfigPanel final : public QWidget {
public:
    struct Callbacks {
        std::function<void()> onRecordLeader;
        std::function<void()> onRecordSequenceAction;
        std::function<void(std::int64_t)> onRecordMultiPress;
    };
    AdvancedHotkeyConfigPanel(platform::Uuid presetID, QString presetName, std::optional<KeyCombination> leaderKey,
                              HotkeysPageModel& page, Callbacks callbacks, QWidget* parent = nullptr);
    platform::Uuid presetID() const { return presetID_; }
    ConfigPanelModel& model() { return model_; }
    // Redraws with the page's current leader key and the stored configuration.
    void refresh(std::optional<KeyCombination> leaderKey);
    TriggerTypePicker* picker() const { return picker_; }
    // Buttons of the shown section by their line ("Leader Key", "Action Key", "Key to Press"),
    // and the press-count choices; null when not shown.
    QPushButton* setButton(const QString& line) const;
    QAbstractButton* countOption(std::int64_t count) const;
    // The section below the picker.
    QWidget* section() const { return section_; }

private:
    void rebuildSection();

    platform::Uuid presetID_;
    QString presetName_;
    std::optional<KeyCombination> leaderKey_;
    HotkeysPageModel& page_;
    Callbacks callbacks_;
    ConfigPanelModel model_;
    TriggerTypePicker* picker_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    QWidget* section_ = nullptr;
};

// The action row of "Action Shortcuts".
class ActionHotKeyRow final : public QWidget {
public:
    ActionHotKeyRow(ShortcutAction action, std::optional<Shortcut> shortcut, bool isListening,
                    std::function<void()> onSetHotkey, std::function<void()> onRemoveHotkey, QWidget* parent = nullptr);
    KeyCapsView* keyCaps() const { return caps_; }
    QPushButton* removeButton() const { return remove_; }
    QPushButton* setHotkeyButton() const { return setHotkey_; }
    bool isDimmed() const { return dimmed_; }

private:
    KeyCapsView* caps_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* setHotkey_ = nullptr;
    bool dimmed_ = false;
};

// Shown instead of the preset rows when there is no preset.
class EmptyHotkeysState final : public QWidget {
public:
    explicit EmptyHotkeysState(QWidget* parent = nullptr);
};

// The theme's colour for secondary text.
QColor secondaryText();

// A symbol-only button with its tooltip as its accessible name.
QToolButton* symbolButton(const std::string& symbol, const QColor& tint, int size, const QString& tooltip,
                          QWidget* parent = nullptr);

} // namespace tarnwick::hotkeys_page
