#pragma once
// The whole content of the Last Context panel: a header naming the switch, the note of the
// preset entered, the editor of the note of the preset left or edited, and a footer with the
// countdown and Close and Save. It shows LastContextViewModel (redrawn on the next turn of the
// event loop after a change) and reports through the four callbacks.
//
// Keys: Escape is Close's shortcut, Shift+Return Save's while Save is enabled; while the note
// editor has the focus, Shift+Return and keypad Shift+Enter save whether Save is enabled or not,
// and insert no newline. One application-wide filter does that while the view is shown, and acts
// only on key events for the note editor.
#include "app/lastcontext/LastContextPresenter.h"
#include "app/lastcontext/LastContextViewModel.h"
#include "platform/notify/NotificationCenter.h"

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace tarnwick {

using LastContextSymbolLookup = std::function<QIcon(const std::string&)>;

// The popup's colours, from the palette until the theme colours reach this view.
struct LastContextColors {
    QColor accent;
    QColor secondary;
    QColor primary;
    QColor windowBackground;
    QColor textBackground;
    QColor error;
    static LastContextColors fromPalette(const QPalette& palette);
};

class LastContextPopupView final : public QWidget {
public:
    LastContextPopupView(LastContextViewModel& viewModel, LastContextCallbacks callbacks,
                         LastContextSymbolLookup symbols, QWidget* parent = nullptr);
    ~LastContextPopupView() override;

    // Draws the view model's current values now.
    void refresh();

    QPlainTextEdit* noteEditor() const { return editor_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* closeButton() const { return close_; }
    QToolButton* headerCloseButton() const { return headerClose_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QLabel* countdownLabel() const { return countdown_; }
    QLabel* noteLabel() const { return note_; }
    QLabel* ageLabel() const { return age_; }
    QLabel* promptTitleLabel() const { return promptTitle_; }
    QLabel* saveErrorLabel() const { return saveError_; }
    QWidget* incomingCard() const { return incomingCard_; }
    QWidget* promptSection() const { return promptSection_; }

    QString headerSubtitle() const;
    QString autoCloseLabel() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void scheduleRefresh();
    void installKeyFilter();
    void removeKeyFilter();
    bool isEditorEvent(QObject* watched) const;
    void syncEditorFocus();

    LastContextViewModel& viewModel_;
    LastContextCallbacks callbacks_;
    LastContextColors colors_;
    platform::ObserverToken observation_;
    bool refreshPending_ = false;
    bool keyFilterInstalled_ = false;
    bool editorFocused_ = false;
    bool updatingEditor_ = false;

    QLabel* subtitle_ = nullptr;
    QToolButton* headerClose_ = nullptr;
    QWidget* incomingCard_ = nullptr;
    QLabel* incomingTitle_ = nullptr;
    QLabel* age_ = nullptr;
    QLabel* note_ = nullptr;
    QWidget* promptSection_ = nullptr;
    QLabel* promptTitle_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QLabel* saveError_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* countdown_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* save_ = nullptr;
};

} // namespace tarnwick
