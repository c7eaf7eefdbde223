#pragma once
// Small drawing helpers shared by the integration cards and the list of applications with access.
#include "app/ui/SettingsStyle.h"
#include "platform/foundation/Url.h"
#include "platform/notify/NotificationCenter.h"

#include <QCheckBox>
#include <QColor>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace tarnwick::platform {
class MainQueue;
}

namespace tarnwick::provider {

// A label in a text style, its text also its accessible name; `secondary` draws it in the
// theme's secondary text colour (again after every theme change).
QLabel* styledLabel(const QString& text, settings::TextStyle style, bool secondary, QWidget* parent,
                    QFont::Weight weight = QFont::Normal);
// Sets a label's text and accessible name together.
void setLabelText(QLabel* label, const QString& text);
// A borderless button in the accent colour that reads as a link.
QPushButton* linkButton(const QString& text, QWidget* parent);
// A push button whose text is its accessible name; `prominent` is the default-styled one.
QPushButton* textButton(const QString& text, bool prominent, QWidget* parent);

// Which of the theme's colours a symbol or a status text takes: its accent, what needs attention,
// what went well, and secondary text.
enum class Tint { accent, warning, success, secondary };
QColor themeTint(Tint tint);
// A label showing the symbol `name`, `size` points square, in the theme's `tint` deepened until it
// stands out from the page and its cards as a mark, now and after every theme or appearance change.
QLabel* symbolImage(const std::string& name, int size, Tint tint, QWidget* parent);

// A card's rounded icon tile, `tileSize` square: the symbol in the accent on the accent's wash.
QLabel* iconTile(const QString& objectName, const std::string& symbol, int tileSize, int symbolSize, QWidget* parent);
// A granted permission's line: a check in the accent, then `text`.
void addGrantedLine(QHBoxLayout* line, const QString& text, QWidget* parent);
// The details sheet's "Close integration details" button.
QPushButton* closeDetailsButton(QWidget* parent);
// An indeterminate progress indicator, 16 points square.
QProgressBar* spinner(QWidget* parent);

// A check box for one of a card's permission toggles, its text also its accessible name: a click
// sets `field` in the card's toggles.
template <class Card, class Toggles>
QCheckBox* toggleBox(const QString& text, Card* card, bool Toggles::*field, QWidget* parent)
{
    auto* box = new QCheckBox(text, parent);
    box->setAccessibleName(text);
    QObject::connect(box, &QCheckBox::toggled, box, [card, field](bool on) {
        auto toggles = card->toggles();
        if (toggles.*field != on) {
            toggles.*field = on;
            card->setToggles(toggles);
        }
    });
    return box;
}

// Calls `recheck` while `owner` lives, whenever an application launches or terminates and whenever
// Tarnwick becomes active: the moments an installed or running copy may have changed.
void recheckOnApplicationChanges(QWidget* owner, platform::NotificationCenter* workspaceCenter,
                                 std::vector<platform::ObserverToken>& observers, std::function<void()> recheck);

// The process's own workspace notifications, browser and main queue, where a view's environment
// names none.
void resolveWorkspaceDefaults(platform::NotificationCenter*& workspaceCenter,
                              std::function<void(const platform::Url&)>& openURL, platform::MainQueue*& queue);

inline QString q(const std::string& text) { return QString::fromStdString(text); }

} // namespace tarnwick::provider
