#pragma once
// One walk over what a user sees. A test reaches each window the way a user does, puts it in each
// of its states and, under each stock theme and appearance, hands it to the walk as a stop; every
// check plugged into the walk then looks at that stop. The standard checks measure the rendered
// pixels: texts against what is behind them (4.5:1, 3:1 for large text), the non-text parts a user
// needs (check boxes, switch tracks, field edges, icon-only controls, the selected segment against
// the others: 3:1), focus marks, texts and icons hovered and pressed, and whether a dialog fits the
// screen with its buttons on it. At its end the walk lists what it measured and fails naming the
// widget, the state, the theme and the ratio of everything below its floor.
#include "app/appsettings/ThemeManager.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QAbstractItemView;
class QWidget;

namespace tarnwick::testing {

class ThemedApplication;

// A stock theme in one appearance, with the label the walk prints ("Neon dark").
struct ThemePair {
    const char* theme;
    ColorScheme scheme;
    std::string label;
};
std::vector<ThemePair> everyThemePair();
// The three themes in one appearance (a walk split in two, so its halves run side by side).
std::vector<ThemePair> everyThemePair(ColorScheme scheme);

// One window in one state under one theme and appearance.
struct WalkStop {
    std::string window;
    std::string state;
    std::string theme;
    QWidget* root = nullptr;
    // A dialog (sheet, wizard, alert) is also checked to fit the screen.
    bool dialog = false;
    // Where its scrolling content stands, when it has some ("scrolled 2/3").
    std::string position;
    std::string where() const;
};

// What the checks found on the stops: every measure (its table, the widget, ratio and floor) and
// every fault that is not a ratio.
class WalkReport {
public:
    void measured(const WalkStop& stop, const std::string& table, const std::string& widget, double ratio,
                  double required);
    void fault(const WalkStop& stop, const std::string& widget, const std::string& what);
    void unmeasurable(const std::string& window, const std::string& widget, const std::string& reason);
    void visited(const WalkStop& stop);

    // The findings below their floor and the faults, one line each.
    std::vector<std::string> failures() const;
    // Windows with their states, the lowest ratio per table for each theme and appearance, what
    // could not be measured.
    std::string summary(const std::string& title) const;
    // The lowest ratio a table holds under `theme` (21 when it measured nothing there).
    double lowest(const std::string& table, const std::string& theme) const;

private:
    struct Low {
        double ratio = 21;
        double required = 0;
        std::string what;
    };
public:
    // The states the walk stopped at in `window`.
    const std::set<std::string>& statesOf(const std::string& window) { return states_[window]; }

private:
    std::map<std::string, std::set<std::string>> states_; // window -> states
    std::map<std::string, int> stops_;                     // window -> stops (states × themes)
    std::map<std::string, int> measures_;                  // table -> measures
    std::map<std::pair<std::string, std::string>, Low> lowest_; // (table, theme) -> lowest
    std::vector<std::string> theme_order_;
    std::vector<std::string> failures_;
    std::vector<std::string> unmeasurable_;
};

using WalkCheck = std::function<void(const WalkStop& stop, WalkReport& report)>;

// The standard checks, each usable on its own.
// Every visible text of the stop (labels, buttons, pickers, fields, item views' cells, menu rows);
// a text that is a single symbol and no word ("✎") is a graphic, measured as a mark (3:1).
WalkCheck readableTexts();
// Check boxes and radio buttons (both states), switch tracks (on and off), the edges of fields,
// sliders, icon-only buttons, the symbol inside a control that tells its state, and the selected
// segment of a row of exclusive buttons against the others.
WalkCheck visibleControls();
// The focus mark of every control that takes focus from the keyboard.
WalkCheck visibleFocus();
// The text or icon of every enabled button, hovered and pressed.
WalkCheck pointerStates();
// A dialog stop lies within its screen's available area and keeps its buttons whole on it.
WalkCheck fitsScreen();
// What a screen reader is told of the stop: plain descriptions, names that are words and tell
// repeated buttons apart, scroll areas named, what is scrolled out of view not said to be showing,
// reordering marks written out in fields.
WalkCheck accessibleNames();
// Texts from data shown as they stand: no label or tooltip takes a name for markup, no drawn text
// (label, button, title, tooltip, list or menu row) holds a raw reordering mark.
WalkCheck plainDataTexts();
// Every character of the stop's texts (labels, buttons, menu rows) drawn by some font of the
// system: one that none has is drawn as an empty box, which tells the user nothing.
WalkCheck drawableCharacters();
// What the keyboard reaches: Tab, pressed round the window, stops at every enabled control shown
// in the stop (a button a pointer can press is a control, whatever its focus policy), and at each
// stop of Tab what Qt's accessibility interfaces report as focused (the window's chain of focus
// children, which AT-SPI's focus queries read, and, where Qt's accessibility is active, the last
// focus event it announced) is the focused widget, or the part of it that the keyboard is on
// (see addKeyboardPartName). Tab moves on from text editors too, leaving what a field holds as it
// was (no field here is for tabs), and Shift+Tab lands on a named, visible control.
WalkCheck keyboardReach();
// For a widget that draws parts of its own which the keyboard moves between (a list's row
// buttons): the accessible name of the part the keyboard is on now, or nothing when it is on the
// widget itself. The walk's focus check asks every hook given.
using KeyboardPart = std::function<std::optional<QString>(QWidget* focused)>;
void addKeyboardPartName(KeyboardPart part);
// The keys that move in each item view of a stop, once a window and state (keys act alike in
// every theme): End, Home, Page Down, Page Up, the arrows and a typed letter each leave the
// keyboard on a named, visible control, and the row the view shows selected where its keys
// stand (its current index), so Return, Delete and the rest act on the row the user sees.
WalkCheck movingKeys();
// For an item view that selects through a model of its own (not Qt's selection): the row it shows
// selected, or nothing when it is no such view. Such a view's keys are swept only where a walk
// gives this (their moves cannot be put back, and a walk may hold on to what the selection shows).
using ShownSelection = std::function<std::optional<int>(QAbstractItemView* view)>;
void addShownSelection(ShownSelection hook);

// Measures from pixels, for checks of a window's own parts.
// The share of its drawn pixels at which a text or a symbol is measured: small antialiased strokes
// that never reach their colour count as weak as they are drawn, a few stray pixels do not count.
inline constexpr double kDrawnCore = 0.05;
// The contrast of what is drawn in `area` of `shot` against its most common colour (WCAG ratio),
// as its strongest twentieth of drawn pixels reaches.
double drawnContrast(const QImage& shot, const QRect& area);
// How a part drawn in `part` stands out from the ground just outside it: the ratio that at least
// `enough` of its pixels reach against the most common colour of a band around it.
double partContrast(const QImage& shot, const QRect& part, int enough);
// The contrast between the most common colours of two areas (a selected segment and another).
double fillContrast(const QImage& shot, const QRect& a, const QRect& b);
// The window of `widget` grabbed as it is drawn.
QImage grabWindow(QWidget* window);
// A name for messages: the accessible name, else the text, else the object name, else the class.
std::string widgetName(const QWidget* widget);

class ScreenWalk {
public:
    // With the standard checks.
    explicit ScreenWalk(std::string title);
    // Finishes the walk if the test stopped before it did, so what was measured is still listed.
    ~ScreenWalk();
    ScreenWalk(const ScreenWalk&) = delete;
    ScreenWalk& operator=(const ScreenWalk&) = delete;

    void addCheck(WalkCheck check);

    // Switches the theme and appearance the next stops are measured in.
    void use(ThemedApplication& themes, const ThemePair& pair);
    const std::string& theme() const { return theme_; }

    // Lets the window settle, then hands it in `state` to every check, at each position of its
    // scrolling content (half a page at a time, so every part is whole on screen at some step).
    void visit(QWidget* root, const std::string& window, const std::string& state);
    // The same for a dialog, also checked to fit the screen.
    void visitDialog(QWidget* root, const std::string& window, const std::string& state);
    // A part of `window` the walk cannot measure, and why.
    void unmeasurable(const std::string& window, const std::string& widget, const std::string& reason);
    // The states `window` can be in, as its code lists them: the walk fails naming each it never
    // stopped at.
    void expectStates(const std::string& window, const std::vector<std::string>& states);

    WalkReport& report() { return report_; }
    // Prints the summary and fails the running test once for each finding below its floor.
    void finish();

private:
    void stop(WalkStop stop);
    // What a stop looked like, kept in build/screenshots/walk/<title>/ (emptied as a walk starts).
    void saveShot(const WalkStop& stop) const;
    std::filesystem::path shotFolder() const;

    std::string title_;
    std::string theme_ = "Qt's palette";
    std::vector<WalkCheck> checks_;
    WalkReport report_;
    bool finished_ = false;
    std::map<std::string, std::vector<std::string>> expected_;
};

// Runs events (and the main queue) until the window has drawn what it was told.
void settleWindows();

} // namespace tarnwick::testing
