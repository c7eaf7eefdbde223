#pragma once
// The controls and the page frame the settings pages share: a switch-style toggle whose change
// the page may intercept, a menu-style picker, and the scrolling page column.
#include <QAbstractButton>
#include <QComboBox>
#include <QScrollArea>

#include <functional>
#include <string>

class QPushButton;

class QVBoxLayout;

namespace tarnwick::settings {

// A switch drawn as a track with a knob. A click asks `onRequest` (when set) with the value the
// user wants instead of changing by itself, so a binding decides what the switch shows.
class ToggleSwitch final : public QAbstractButton {
public:
    // `accessibleName` stands for the hidden label.
    explicit ToggleSwitch(const QString& accessibleName, QWidget* parent = nullptr);
    std::function<void(bool wanted)> onRequest;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;
};

// A button in the prominent bordered style: white title and symbol on the theme's accent colour.
QPushButton* prominentButton(const QString& text, const std::string& symbol);

// A menu-style picker with a hidden label (`accessibleName`), 180 points wide; assistive
// technology reads the label as well as the chosen value.
QComboBox* menuPicker(const QString& accessibleName, QWidget* parent = nullptr);
// Selects the entry whose data is `value` without announcing it; -1 when none has it.
int selectValue(QComboBox* picker, const QString& value);

// A settings page: a scroll view (indicators shown) filling the pane on the theme's
// backgroundColor (or clear), holding a column padded 32 on every side with 32 between parts.
struct PageFrame {
    QScrollArea* scroll = nullptr;
    QWidget* body = nullptr;
    QVBoxLayout* column = nullptr;
};
PageFrame makePageFrame(QWidget* page, bool clearBackground = false);
// A column with `spacing` between its parts, added to `column`.
QVBoxLayout* addSubColumn(QVBoxLayout* column, int spacing);

} // namespace tarnwick::settings
