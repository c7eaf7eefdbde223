#pragma once
// The two recording prompts laid over the Hotkeys page: a backdrop of black at 40 % that
// cancels on a click, and a card with the prompt and a "Cancel" button bound to Escape.
#include "app/hotkeys/views/AdvancedKeyRecorder.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tarnwick::hotkeys_page {

class KeyCombinationDisplay;

// A backdrop filling its parent with a card centred on it.
class RecordingOverlay : public QWidget {
public:
    RecordingOverlay(std::function<void()> onCancel, QWidget* parent);
    QWidget* card() const { return card_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    // The card's column of texts, above the Cancel button.
    QVBoxLayout* prompt() const { return prompt_; }
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void cancel();

private:
    std::function<void()> onCancel_;
    QWidget* card_;
    QVBoxLayout* prompt_;
    QPushButton* cancel_;
};

// The single-press recorder's prompt; the page itself listens for the key.
class KeyRecordingModal final : public RecordingOverlay {
public:
    KeyRecordingModal(const std::optional<std::string>& presetName, const std::optional<std::string>& actionName,
                      std::function<void()> onCancel, QWidget* parent);
    QLabel* subtitleLabel() const { return subtitle_; }

private:
    QLabel* subtitle_;
};

// The advanced recorder: records while on screen and shows what it recorded.
class AdvancedKeyRecordingModal final : public RecordingOverlay {
public:
    AdvancedKeyRecordingModal(const AdvancedRecorderTexts& texts, AdvancedKeyRecorder::Sources sources,
                              std::function<void()> onCancel, std::function<void(const KeyCombination&)> onKeyRecorded,
                              QWidget* parent);
    ~AdvancedKeyRecordingModal() override;
    AdvancedKeyRecorder& recorder() { return *recorder_; }
    // The "Recorded:" display, when something was recorded.
    KeyCombinationDisplay* recordedDisplay() const { return recorded_; }

private:
    void showRecorded();

    std::unique_ptr<AdvancedKeyRecorder> recorder_;
    QWidget* recordedBox_ = nullptr;
    KeyCombinationDisplay* recorded_ = nullptr;
    QVBoxLayout* recordedLayout_ = nullptr;
};

} // namespace tarnwick::hotkeys_page
