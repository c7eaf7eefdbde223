/*
 * Takes the application's windows through their states and themes, runs a list of checks on each
 * as drawn, and turns what falls short into test failures. A caller picks a theme with `use`, then
 * hands each shown window to `visit` or `visitDialog`; `stop` settles it, scrolls its pages from
 * top to end and runs every check at each position. The checks keep measures and faults in one
 * shared report, and `finish` prints its summary and raises its failures. Checks run one after
 * another on the same live widgets, so one that moves focus, selection, checked state or hover
 * puts it back before the next.
 */
#include "tests/support/ScreenWalk.h"

#include "app/ui/PickerControls.h"
#include "app/ui/ReadableColors.h"
#include "app/ui/SettingsControls.h"
#include "tests/support/AccessibleTree.h"
#include "tests/support/FocusMarks.h"
#include "tests/support/HostileNames.h"
#include "tests/support/TextContrast.h"
#include "tests/support/ThemedApplication.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QButtonGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QGlyphRun>
#include <QToolButton>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <map>

namespace tarnwick::testing {

namespace {

std::string ratioText(double ratio, double required)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.2f < %.1f", ratio, required);
    return text;
}

// White space is folded first, so a text with line breaks still gives a message of one line. A
// text of 41 characters or more keeps 39 and gets an ellipsis, 40 in all.
std::string quoted(const QString& text)
{
    QString shown = text.simplified();
    if (shown.size() > 40)
        shown = shown.left(39) + QChar(0x2026);
    return "\"" + shown.toStdString() + "\"";
}

// Whether `w` is shown whole in the window of `root` and belongs to it (not to a window of its
// own opened over it), and nothing laid over it (a toast) hides its middle or a corner.
bool shownWhole(QWidget* w, QWidget* root)
{
    // A widget cut off by a scroll area has a visible region smaller than itself and is left out
    // here; `stop` scrolls on and the checks look at it again. Only the bounding rectangle is
    // compared, so a hole in the middle would not show in it: the points below look for that.
    if (!w->isVisible() || w->window() != root->window() || w->visibleRegion().isEmpty() ||
        w->visibleRegion().boundingRect().size() != w->size())
        return false;
    QWidget* window = w->window();
    const QRect inside = w->rect().adjusted(1, 1, -1, -1);
    for (const QPoint& at : {inside.center(), inside.topLeft(), inside.topRight(), inside.bottomLeft(), inside.bottomRight()}) {
        QWidget* top = drawnOnTopAt(window, w->mapTo(window, at));
        // A child lying on top is part of what `w` draws, so it does not count as hiding it.
        if (top != w && !w->isAncestorOf(top))
            return false;
    }
    return true;
}

QList<QWidget*> partsOf(QWidget* root)
{
    // `findChildren` gives descendants only, and the root can itself be a control or a text to
    // measure.
    QList<QWidget*> parts = root->findChildren<QWidget*>();
    parts.prepend(root);
    return parts;
}

// The result is in the window's own coordinates, the ones a grab of the whole window uses. A grab
// of part of the window starts at that part's top left corner, so callers shift by it.
QRect inWindow(QWidget* w, const QRect& rect)
{
    return rect.translated(w->mapTo(w->window(), QPoint(0, 0)));
}

// The window's region around `area` as drawn now: a small grab, for a part shown in another state.
QImage grabArea(QWidget* window, const QRect& area)
{
    // The picture's (0, 0) is the top left corner of `area`, so a rectangle in window coordinates
    // has to be translated by `-area.topLeft()` before it is looked up in it.
    return window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
}

QRect grown(const QRect& r, int by)
{
    return r.adjusted(-by, -by, by, by);
}

bool isSwitch(QWidget* w)
{
    return dynamic_cast<settings::ToggleSwitch*>(w) != nullptr;
}

bool isSwatch(QWidget* w)
{
    return dynamic_cast<ui::ColorSwatch*>(w) != nullptr;
}

// A text that is one symbol and no word ("✎", "⌄", "☑"): a graphic, which WCAG asks 3:1 of.
bool isGlyph(const QString& text)
{
    // The size counts UTF-16 units: two leave room for one symbol outside the basic plane, or for
    // a symbol and the mark that follows it. "OK" is as short but made of letters, so it stays a
    // text with the stricter floor.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 2)
        return false;
    return std::none_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

// A button that shows an icon and no text.
bool isIconOnly(QAbstractButton* button)
{
    // Switches and swatches are kept out although they may have neither text nor a drawn word: a
    // switch has its own branch in `visibleControls`, and `pointerStates` passes over a button
    // that is not icon-only and has no text.
    return button->text().trimmed().isEmpty() && !button->icon().isNull() && !isSwitch(button) && !isSwatch(button);
}

QRect iconArea(QAbstractButton* button)
{
    // The icon is taken to lie in the middle of the button, which holds as there is no text beside
    // it. The cut with the button's rectangle matters when the icon size is larger than the
    // button.
    QRect icon(QPoint(0, 0), button->iconSize());
    icon.moveCenter(button->rect().center());
    return icon & button->rect();
}

// A field the user types into, whose edge tells where it is.
bool isField(QWidget* w)
{
    // The line edit inside a combo box or spin box has no edge of its own to find: the outer
    // control draws the frame. The spin box itself is counted by the last line, and a read-only
    // editor is not a field at all.
    if (auto* line = qobject_cast<QLineEdit*>(w))
        return !line->isReadOnly() && !qobject_cast<QComboBox*>(w->parentWidget()) &&
               !qobject_cast<QAbstractSpinBox*>(w->parentWidget());
    if (auto* plain = qobject_cast<QPlainTextEdit*>(w))
        return !plain->isReadOnly();
    if (auto* rich = qobject_cast<QTextEdit*>(w))
        return !rich->isReadOnly();
    return qobject_cast<QAbstractSpinBox*>(w) != nullptr;
}

// Shows `button` in its other checked state while `measure` runs, without telling anyone.
template<class Measure>
void inOtherState(QAbstractButton* button, Measure measure)
{
    // Blocked signals keep the slots tied to this button from running, so no setting changes while
    // it is measured. `setChecked` may have no effect, as on a button that is not checkable or the
    // checked one of an exclusive group; `measure` is then not run, or it would record the same
    // state twice under the other's name.
    const bool was = button->isChecked();
    const bool blocked = button->blockSignals(true);
    button->setChecked(!was);
    if (button->isChecked() != was)
        measure();
    // The state goes back while signals are still blocked; in the other order the restoring step
    // would announce a change.
    button->setChecked(was);
    button->blockSignals(blocked);
}

// The texts of a menu's rows, each against the menu.
void measureMenu(const WalkStop& stop, QMenu* menu, WalkReport& report)
{
    // One picture serves all rows, and `actionGeometry` is already in the menu's coordinates.
    // Disabled rows are passed over, as WCAG asks no contrast of inactive parts.
    const QImage shot = grabWindow(menu);
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || !action->isVisible() || !action->isEnabled())
            continue;
        const double ratio = drawnContrast(shot, menu->actionGeometry(action));
        report.measured(stop, "text", "menu row " + quoted(action->text()), ratio, requiredContrast(menu->font()));
    }
}

// The stop's window made the active one (focus goes only there); a fault when it cannot be.
bool madeActive(const WalkStop& stop, WalkReport& report, const std::string& what)
{
    // Returns at once for a window that is active already and waits up to two seconds otherwise.
    // On false the fault is already in the report, so a caller just returns.
    QWidget* window = stop.root->window();
    if (window->isActiveWindow())
        return true;
    window->activateWindow();
    if (QTest::qWaitForWindowActive(window, 2000))
        return true;
    report.fault(stop, "the window", "cannot be made active " + what);
    return false;
}

} // namespace

std::vector<ThemePair> everyThemePair()
{
    std::vector<ThemePair> pairs;
    for (const char* theme : ThemedApplication::kThemes)
        for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            // The label drops the "tarnwick-" prefix and raises the first letter. Every entry of
            // `kThemes` must therefore start with that prefix and go on after it: a shorter one
            // makes `substr` throw, and there has to be a letter to raise.
            std::string name = std::string(theme).substr(std::string("tarnwick-").size());
            name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
            pairs.push_back({theme, scheme, name + " " + schemeName(scheme)});
        }
    return pairs;
}

std::vector<ThemePair> everyThemePair(ColorScheme scheme)
{
    // Filtering the full list keeps its order and its labels, so a walk over one scheme names its
    // themes as a walk over both does.
    std::vector<ThemePair> pairs = everyThemePair();
    std::erase_if(pairs, [scheme](const ThemePair& p) { return p.scheme != scheme; });
    return pairs;
}

// Gives "window [state] theme", or "window [state, scrolled 2/6] theme" once `stop` has set a
// scroll position.
std::string WalkStop::where() const
{
    return window + " [" + state + (position.empty() ? "" : ", " + position) + "] " + theme;
}

// --- the report -------------------------------------------------------------------------------

void WalkReport::visited(const WalkStop& stop)
{
    // States are a set and stops a count: one state seen in three themes adds one state and three
    // stops. Both maps gain the window here together, which is why `summary` can use
    // `stops_.at(window)` for each window in `states_`. Themes are kept in the order they were
    // first visited, for the lines of the summary.
    states_[stop.window].insert(stop.state);
    ++stops_[stop.window];
    if (std::find(theme_order_.begin(), theme_order_.end(), stop.theme) == theme_order_.end())
        theme_order_.push_back(stop.theme);
}

// The one way a ratio enters the report: it counts towards its table, may become the lowest of
// that table and theme, and becomes a failure when it is below the floor. Passing measures count
// too, so the summary shows how near the floor a theme came.
void WalkReport::measured(const WalkStop& stop, const std::string& table, const std::string& widget, double ratio,
                          double required)
{
    ++measures_[table];
    // Every measure, for a review of one element across themes (TARNWICK_WALK_MEASURES=1).
    if (std::getenv("TARNWICK_WALK_MEASURES"))
        std::printf("measure %s: %s %.2f (needs %.1f, %s)\n", stop.where().c_str(), widget.c_str(), ratio, required,
                    table.c_str());
    Low& low = lowest_[{table, stop.theme}];
    // Strictly less, so of several equal lows the first one met is named in the summary.
    if (ratio < low.ratio)
        low = {ratio, required, stop.window + " [" + stop.state + "]: " + widget};
    // A ratio exactly at the floor passes.
    if (ratio < required)
        failures_.push_back(stop.where() + ": " + widget + " " + ratioText(ratio, required) + " (" + table + ")");
}

// For findings without a number. They join the same list of failures as the ratios but appear in
// no table of the summary.
void WalkReport::fault(const WalkStop& stop, const std::string& widget, const std::string& what)
{
    failures_.push_back(stop.where() + ": " + widget + " " + what);
}

// A note, not a failure: it ends up under "not measured" in the summary and leaves the test's
// result alone.
void WalkReport::unmeasurable(const std::string& window, const std::string& widget, const std::string& reason)
{
    unmeasurable_.push_back(window + ": " + widget + " (" + reason + ")");
}

std::vector<std::string> WalkReport::failures() const
{
    return failures_;
}

double WalkReport::lowest(const std::string& table, const std::string& theme) const
{
    auto found = lowest_.find({table, theme});
    // 21 is the contrast of black on white, the highest there is, so a table with no measure for
    // this theme never looks like a shortfall to a caller comparing it with a floor.
    return found == lowest_.end() ? 21 : found->second.ratio;
}

std::string WalkReport::summary(const std::string& title) const
{
    // Text of open length, such as the list of states or the name of the lowest widget, is
    // appended as a string; only the aligned columns pass through the fixed buffers, where
    // `snprintf` cuts what is too long.
    std::string out = "walk: " + title + "\n  windows and states (stops = states × themes):\n";
    int states = 0, stops = 0;
    for (const auto& [window, names] : states_) {
        states += static_cast<int>(names.size());
        stops += stops_.at(window);
        std::string list;
        for (const auto& name : names)
            list += (list.empty() ? "" : "; ") + name;
        char line[96];
        std::snprintf(line, sizeof line, "    %-34s %2zu states, %3d stops: ", window.c_str(), names.size(),
                      stops_.at(window));
        out += line + list + "\n";
    }
    char total[96];
    std::snprintf(total, sizeof total, "    %zu windows, %d states, %d stops\n", states_.size(), states, stops);
    out += total;
    out += "  lowest ratio per table (measures):\n";
    for (const auto& [table, count] : measures_) {
        char head[64];
        std::snprintf(head, sizeof head, "    %s (%d)\n", table.c_str(), count);
        out += head;
        for (const auto& theme : theme_order_) {
            // A theme without a measure in this table gets no line, rather than one with a made-up
            // ratio.
            auto found = lowest_.find({table, theme});
            if (found == lowest_.end())
                continue;
            char line[64];
            std::snprintf(line, sizeof line, "      %-14s %6.2f (needs %.1f)  ", theme.c_str(), found->second.ratio,
                          found->second.required);
            out += line + found->second.what + "\n";
        }
    }
    if (!unmeasurable_.empty()) {
        out += "  not measured:\n";
        for (const auto& line : unmeasurable_)
            out += "    " + line + "\n";
    }
    return out;
}

// --- measuring from pixels --------------------------------------------------------------------

QImage grabWindow(QWidget* window)
{
    // The image is in device pixels and keeps the window's scale: at a scale of 2, a window 400
    // wide gives an image 800 wide. Code that reads pixels by a widget's coordinates has to apply
    // `devicePixelRatio` first.
    return window->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

double drawnContrast(const QImage& shot, const QRect& area)
{
    // The same core setting as `readableTexts` passes to `measureTexts`, so menu rows, icons and
    // button texts are judged by the same measure as labels.
    return measuredContrast(shot, area, kDrawnCore);
}

namespace {

// The colour that fills most of the given pixels, which for a filled area is its fill, whatever
// text or edge crosses it. With no pixels, as for an area outside the picture, it is 0. On a tie
// the lower colour value wins, as the map is sorted and `max_element` keeps the first.
QRgb commonColour(const QImage& shot, const std::vector<QPoint>& pixels)
{
    std::map<QRgb, int> counts;
    for (const QPoint& p : pixels)
        ++counts[shot.pixel(p) | 0xff000000u];
    if (counts.empty())
        return 0;
    return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

// Works in device pixels and cuts the area to the picture, so a band reaching past the window's
// edge just gets smaller. `without` leaves out an inner rectangle, which turns a grown area into a
// ring around the part.
std::vector<QPoint> pixelsIn(const QImage& shot, const QRect& area, const QRect& without = {})
{
    std::vector<QPoint> pixels;
    const QRect clipped = area & shot.rect();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            if (without.isNull() || !without.contains(x, y))
                pixels.emplace_back(x, y);
    return pixels;
}

} // namespace

// How well a part stands out from what surrounds it: the ratio that at least `enough` of its
// pixels reach or pass against the commonest colour of the three-pixel band around it. A few stray
// pixels of high contrast do not lift the result. For a 16 by 16 indicator `enough` is 16; at a
// scale of 2 the result is the 32nd highest of 1024 ratios.
double partContrast(const QImage& shot, const QRect& part, int enough)
{
    const qreal scale = shot.devicePixelRatio();
    const QRect pixels((QPointF(part.topLeft()) * scale).toPoint(), (QSizeF(part.size()) * scale).toSize());
    const int band = static_cast<int>(3 * scale);
    const QRgb ground = commonColour(shot, pixelsIn(shot, grown(pixels, band), pixels));
    std::vector<double> ratios;
    for (const QPoint& p : pixelsIn(shot, pixels))
        ratios.push_back(contrastRatio(shot.pixel(p) | 0xff000000u, ground));
    // At least one, even for an empty part: with zero, `needed - 1` below would wrap round to a
    // huge index.
    const auto needed = static_cast<std::size_t>(std::max(1.0, enough * scale));
    // Too few pixels, as for a part outside the picture, count as no contrast at all, so the
    // measure fails instead of going unnoticed.
    if (ratios.size() < needed)
        return 1;
    // Only the position asked for has to be right, so a partial ordering does: afterwards the
    // `needed`-th highest ratio stands at index `needed - 1`.
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(needed - 1), ratios.end(),
                     std::greater<>());
    return ratios[needed - 1];
}

// Compares two areas by their commonest colours, so the words drawn on each do not enter into it.
// Both rectangles are in the coordinates of the picture before scaling.
double fillContrast(const QImage& shot, const QRect& a, const QRect& b)
{
    const qreal scale = shot.devicePixelRatio();
    auto scaled = [&](const QRect& r) {
        return QRect((QPointF(r.topLeft()) * scale).toPoint(), (QSizeF(r.size()) * scale).toSize());
    };
    return contrastRatio(commonColour(shot, pixelsIn(shot, scaled(a))), commonColour(shot, pixelsIn(shot, scaled(b))));
}

// The first of accessible name, text, object name and class that is not empty. `property("text")`
// serves any class that has such a property and is empty for the others. A class name comes
// without quotes, which tells it from a real name in a message.
std::string widgetName(const QWidget* widget)
{
    QString name = widget->accessibleName();
    if (name.isEmpty())
        name = widget->property("text").toString();
    if (name.isEmpty())
        name = widget->objectName();
    if (name.isEmpty())
        return widget->metaObject()->className();
    return quoted(name);
}

// --- the standard checks ----------------------------------------------------------------------

WalkCheck readableTexts()
{
    return [](const WalkStop& stop, WalkReport& report) {
        // The rows of a menu are actions, not child widgets, so a walk over widgets would find no
        // text in it.
        if (auto* menu = qobject_cast<QMenu*>(stop.root)) {
            measureMenu(stop, menu, report);
            return;
        }
        for (const MeasuredText& text : measureTexts(stop.root, nullptr, kDrawnCore)) {
            // A lone symbol goes to the "marks" table with the floor for graphics; a word keeps
            // the floor that was worked out for its own font.
            const bool glyph = isGlyph(QString::fromStdString(text.text));
            report.measured(stop, glyph ? "marks" : "text",
                            (glyph ? "symbol " : "") + text.widget + " " + quoted(QString::fromStdString(text.text)),
                            text.ratio, glyph ? ui::kMarkContrast : text.required);
        }
    };
}

WalkCheck visibleControls()
{
    // The kind of each widget decides which rectangle has to stand out. The order of the branches
    // matters: check boxes, radio buttons, switches and tool buttons are all abstract buttons too,
    // and the icon-only branch near the end would take some of them if it came first.
    return [](const WalkStop& stop, WalkReport& report) {
        QWidget* window = stop.root->window();
        // Taken once, with everything in its present state. Parts shown in their other state are
        // grabbed anew, but only around the part.
        const QImage shot = grabWindow(window);
        // A part drawn in `area` (the widget's coordinates), in this state and in the other.
        auto measurePart = [&](QWidget* w, const QRect& area, const std::string& what, QAbstractButton* flip,
                               const char* now, const char* other) {
            // Measures the part in the shared picture and, when `flip` is given, once more in the
            // button's other state. The caller's `now` and `other` are settled before the flip, so
            // each measure carries the name of the state it was drawn in. A null `now` leaves the
            // state out of the message.
            const QRect part = inWindow(w, area);
            // A quarter of its outline: the straight parts of a small rounded box.
            const int enough = (area.width() + area.height()) / 2;
            report.measured(stop, "marks", what + (now ? std::string(" (") + now + ")" : ""),
                            partContrast(shot, part, enough), ui::kMarkContrast);
            if (flip)
                inOtherState(flip, [&] {
                    // Four pixels around the part leave room for the three-pixel band from which
                    // `partContrast` reads the ground.
                    const QRect around = grown(part, 4);
                    const QImage again = grabArea(window, around);
                    report.measured(stop, "marks", what + " (" + other + ")",
                                    partContrast(again, part.translated(-around.topLeft()), enough),
                                    ui::kMarkContrast);
                });
        };
        // Filled while the widgets are gone through and compared afterwards, since a segment can
        // only be judged once all checkable push buttons of the same parent are known.
        std::map<QWidget*, std::vector<QPushButton*>> segmentRows;
        for (QWidget* w : partsOf(stop.root)) {
            if (!w->isEnabled() || !shownWhole(w, stop.root))
                continue;
            if (auto* box = qobject_cast<QCheckBox*>(w)) {
                QStyleOptionButton option;
                option.initFrom(box);
                option.text = box->text();
                option.icon = box->icon();
                // The style places the indicator, and may use the text and icon to do so, which
                // `initFrom` does not fill in. Only the indicator is measured here; the words
                // beside it are the business of `readableTexts`.
                const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
                measurePart(box, indicator, "check box " + widgetName(box), box,
                            box->isChecked() ? "checked" : "unchecked", box->isChecked() ? "unchecked" : "checked");
            } else if (auto* radio = qobject_cast<QRadioButton*>(w)) {
                QStyleOptionButton option;
                option.initFrom(radio);
                option.text = radio->text();
                option.icon = radio->icon();
                const QRect indicator = radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, radio);
                // Measured only as it stands: turning a radio button on turns its checked sibling
                // off, and switching this one back would not turn the sibling on again.
                measurePart(radio, indicator, "radio button " + widgetName(radio), nullptr,
                            radio->isChecked() ? "on" : "off", nullptr);
            } else if (isSwitch(w)) {
                // Holds only while `ToggleSwitch` derives from `QAbstractButton`, as `isSwitch`
                // tests for the former alone.
                auto* toggle = static_cast<QAbstractButton*>(w);
                measurePart(toggle, toggle->rect(), "switch track " + widgetName(toggle), toggle,
                            toggle->isChecked() ? "on" : "off", toggle->isChecked() ? "off" : "on");
            } else if (auto* slider = qobject_cast<QSlider*>(w)) {
                // Its handle and groove, which tell where it stands.
                measurePart(slider, slider->rect().adjusted(1, 1, -1, -1), "slider " + widgetName(slider), nullptr,
                            nullptr, nullptr);
            } else if (isField(w)) {
                measurePart(w, w->rect(), "field edge " + widgetName(w), nullptr, nullptr, nullptr);
            } else if (auto* tool = qobject_cast<QToolButton*>(w); tool && tool->arrowType() != Qt::NoArrow &&
                                                                   !tool->text().isEmpty()) {
                // A disclosure arrow beside its words tells whether what it shows is open: drawn in
                // the icon's place, inside the frame (as Qt's styles lay a tool button out).
                const int frame = tool->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, tool);
                // With a frame of 2, an icon size of 16 and a button 30 high this is 20 wide and
                // 26 high, starting at (2, 2). The words begin further right and must stay out, or
                // their contrast would hide a faint arrow.
                const QRect arrow(frame, frame, tool->iconSize().width() + 4, tool->height() - 2 * frame);
                auto measureArrow = [&](const QImage& in, const QRect& area, const char* state) {
                    report.measured(stop, "marks", "disclosure arrow of " + widgetName(tool) + " (" + state + ")",
                                    drawnContrast(in, area), ui::kMarkContrast);
                };
                measureArrow(shot, inWindow(tool, arrow), tool->isChecked() ? "open" : "closed");
                if (tool->isCheckable())
                    inOtherState(tool, [&] {
                        // The small grab holds just the arrow, so its rectangle there starts at
                        // (0, 0). `isChecked` is read again inside the flip and so names the state
                        // being drawn.
                        const QRect area = inWindow(tool, arrow);
                        measureArrow(grabArea(window, area), QRect(QPoint(0, 0), area.size()),
                                     tool->isChecked() ? "open" : "closed");
                    });
            } else if (auto* button = qobject_cast<QAbstractButton*>(w); button && isIconOnly(button)) {
                // Two pixels more on each side bring some of the button's own ground into the area
                // the icon is compared with.
                report.measured(stop, "marks", "icon-only button " + widgetName(button),
                                drawnContrast(shot, inWindow(button, grown(iconArea(button), 2))), ui::kMarkContrast);
            } else if (auto* label = qobject_cast<QLabel*>(w); label && !label->pixmap().isNull()) {
                // A symbol inside a control (a card's mark that it is chosen) tells its state.
                QWidget* control = label->parentWidget();
                // Climbs to the nearest button around the label and goes no higher than the stop's
                // root. A pixmap that belongs to no button says nothing about a control's state
                // and is not measured.
                while (control && control != stop.root && !qobject_cast<QAbstractButton*>(control))
                    control = control->parentWidget();
                if (auto* owner = qobject_cast<QAbstractButton*>(control); owner && owner->text().isEmpty()) {
                    // The pixmap is taken to be centred in its label, at the size it has on screen
                    // rather than in device pixels, and cut to what the label can show.
                    QRect drawn(QPoint(0, 0), label->pixmap().deviceIndependentSize().toSize());
                    drawn.moveCenter(label->rect().center());
                    report.measured(stop, "marks", "symbol of " + widgetName(owner),
                                    drawnContrast(shot, inWindow(label, grown(drawn & label->rect(), 1))),
                                    ui::kMarkContrast);
                }
            }
            if (auto* push = qobject_cast<QPushButton*>(w); push && push->isCheckable() && w->parentWidget())
                segmentRows[w->parentWidget()].push_back(push);
        }
        // A row of exclusive buttons, one of them on: it has to stand out from the others.
        for (auto& [parent, buttons] : segmentRows) {
            // A parent with one checkable button, none on or several on is no choice of one among
            // many, so there is no selected segment to compare.
            const auto on = std::count_if(buttons.begin(), buttons.end(), [](auto* b) { return b->isChecked(); });
            if (buttons.size() < 2 || on != 1)
                continue;
            QPushButton* selected = *std::find_if(buttons.begin(), buttons.end(), [](auto* b) { return b->isChecked(); });
            // Two pixels inside the edge, so that borders and rounded corners do not count towards
            // the fill.
            const QRect selectedArea = inWindow(selected, selected->rect().adjusted(2, 2, -2, -2));
            for (QPushButton* other : buttons)
                if (other != selected)
                    report.measured(stop, "marks",
                                    "selected segment " + widgetName(selected) + " against " + widgetName(other),
                                    fillContrast(shot, selectedArea, inWindow(other, other->rect().adjusted(2, 2, -2, -2))),
                                    ui::kMarkContrast);
        }
    };
}

WalkCheck visibleFocus()
{
    return [](const WalkStop& stop, WalkReport& report) {
        // Focus goes only to the active window.
        if (!madeActive(stop, report, "to show focus"))
            return;
        for (QWidget* w : partsOf(stop.root)) {
            // A widget with a focus proxy hands its focus to another widget, which is measured in
            // its own right. The direct children of a scroll area are passed over as parts of it.
            if (!w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus) || !shownWhole(w, stop.root) ||
                w->focusProxy() || qobject_cast<QAbstractScrollArea*>(w->parentWidget()))
                continue;
            // Frames that only scroll what they hold are no control of their own (their contents are).
            if (auto* scroll = qobject_cast<QAbstractScrollArea*>(w); scroll && !qobject_cast<QAbstractItemView*>(w) &&
                                                                      !isField(w))
                continue;
            // Left invalid for ordinary controls, which makes `focusMarkContrast` take the
            // control's natural size.
            QSize marked;
            if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
                // A list marks its current row (the first, when none is current yet).
                if (!view->model() || view->model()->rowCount(view->rootIndex()) == 0)
                    continue;
                QModelIndex current = view->currentIndex();
                if (!current.isValid())
                    current = view->model()->index(0, 0, view->rootIndex());
                marked = view->visualRect(current).size();
                // An empty size still counts as valid in `focusMarkContrast`, where it would make
                // a ring of zero pixels and leave no entry to read the ratio from.
                if (marked.isEmpty())
                    continue;
            }
            report.measured(stop, "focus", widgetName(w), focusMarkContrast(w, {}, marked), kFocusMarkContrast);
        }
        // Focus leaves no mark behind on the stops that follow.
        stop.root->window()->setAttribute(Qt::WA_KeyboardFocusChange, false);
    };
}

WalkCheck pointerStates()
{
    return [](const WalkStop& stop, WalkReport& report) {
        QWidget* window = stop.root->window();
        for (QWidget* w : partsOf(stop.root)) {
            auto* button = qobject_cast<QAbstractButton*>(w);
            // Check boxes, radio buttons and buttons drawn by classes outside these two are left
            // out here.
            if (!button || !button->isEnabled() || !shownWhole(button, stop.root) ||
                !(qobject_cast<QPushButton*>(w) || qobject_cast<QToolButton*>(w)))
                continue;
            const bool iconOnly = isIconOnly(button);
            if (!iconOnly && button->text().trimmed().isEmpty())
                continue;
            // The text is looked for three pixels inside the button, so a border that lights up
            // under the pointer does not pass for readable text.
            const QRect area = inWindow(button, iconOnly ? grown(iconArea(button), 2) : button->rect().adjusted(3, 3, -3, -3));
            const double required =
                iconOnly || isGlyph(button->text()) ? ui::kMarkContrast : requiredContrast(button->font());
            const std::string name = (iconOnly ? "icon-only button " : "button ") + widgetName(button);
            // Grabbing renders the button anew, so each state can be measured right after it is
            // set, without going back to the event loop. The picture starts two pixels outside the
            // button, hence the shift of `area`.
            auto measure = [&](const char* state) {
                const QRect around = grown(inWindow(button, button->rect()), 2);
                const QImage shot = grabArea(window, around);
                report.measured(stop, "pointer", name + " " + state, drawnContrast(shot, area.translated(-around.topLeft())),
                                required);
            };
            const QPointF centre = QPointF(button->rect().center());
            QEnterEvent enter(centre, button->mapTo(window, centre), button->mapToGlobal(centre));
            // Both halves are needed: styles read the attribute to draw the hovered look, while
            // the event reaches whatever the widget itself does on entering. No real pointer is
            // moved.
            button->setAttribute(Qt::WA_UnderMouse, true);
            QApplication::sendEvent(button, &enter);
            measure("hovered");
            // Pressed is measured while still hovered, as it is under a real pointer. `setDown`
            // changes only the look and emits no `clicked`, so the button's action does not run.
            button->setDown(true);
            measure("pressed");
            button->setDown(false);
            QEvent leave(QEvent::Leave);
            // Cleared before the event goes out, so anything redrawn in answer to it is drawn
            // without the hover.
            button->setAttribute(Qt::WA_UnderMouse, false);
            QApplication::sendEvent(button, &leave);
        }
    };
}

WalkCheck fitsScreen()
{
    return [](const WalkStop& stop, WalkReport& report) {
        // Set by `visitDialog` alone; a window given to `visit` may be larger than the test's
        // screen.
        if (!stop.dialog)
            return;
        QWidget* window = stop.root->window();
        // The available area leaves out panels and the like, and the frame counts the title bar,
        // so a dialog whose contents alone would fit can still lie beyond the screen.
        const QRect screen = window->screen()->availableGeometry();
        const QRect frame = window->frameGeometry();
        if (!screen.contains(frame))
            report.fault(stop, "the window",
                         "lies beyond the screen: " + std::to_string(frame.width()) + "×" +
                             std::to_string(frame.height()) + " at " + std::to_string(frame.x()) + "," +
                             std::to_string(frame.y()) + " on " + std::to_string(screen.width()) + "×" +
                             std::to_string(screen.height()));
        for (auto* button : stop.root->findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(stop.root) || button->window() != window)
                continue;
            // What a scroll area holds is reached by scrolling.
            bool scrolled = false;
            for (QWidget* p = button->parentWidget(); p && p != stop.root; p = p->parentWidget())
                scrolled = scrolled || qobject_cast<QAbstractScrollArea*>(p) != nullptr;
            if (scrolled)
                continue;
            const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
            // Two ways to be cut off: lying past the screen's edge, or being clipped by the dialog
            // itself when that is too small for its contents.
            if (!screen.contains(onScreen) || button->visibleRegion().boundingRect().size() != button->size())
                report.fault(stop, "button " + widgetName(button), "is not whole on the screen");
        }
    };
}

// --- the walk ---------------------------------------------------------------------------------

void settleWindows()
{
    // Several rounds, because handling one event can post others, such as a layout that follows a
    // resize. Widgets given to `deleteLater` are not deleted by `processEvents` here, so those
    // events are sent by hand. After this call a plain pointer to such a widget is no longer
    // valid.
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

WalkCheck accessibleNames()
{
    return [](const WalkStop& stop, WalkReport& report) {
        for (const auto& problem : accessibleTreeProblems(stop.root, walkNames()))
            report.fault(stop, "screen reader", problem);
    };
}

WalkCheck plainDataTexts()
{
    // Both walks go through child widgets whether shown or not, so a label on a hidden page counts
    // at this stop too.
    return [](const WalkStop& stop, WalkReport& report) {
        for (const auto& found : richDataTexts(stop.root))
            report.fault(stop, "text from data", "shown as markup: " + found);
        for (const auto& found : rawMarkTexts(stop.root))
            report.fault(stop, "text from data", "shows a raw reordering mark: " + found);
    };
}

namespace {

// Whether a font of the system draws `c` in `font` (its family, or what Qt falls back to): a
// character none has comes out as the font's "missing" glyph, index 0.
bool drawable(char32_t c, const QFont& font)
{
    // Kept for the whole run, since laying out text for every character at every stop would be
    // slow. The key is the family and the character only: size and weight are taken to make no
    // difference to which characters exist.
    static std::map<std::pair<QString, char32_t>, bool> known;
    const auto key = std::pair{font.family(), c};
    if (const auto it = known.find(key); it != known.end())
        return it->second;
    QTextLayout layout(QString::fromUcs4(&c, 1), font);
    // Glyphs are there to be read only once a line has been laid out; that is also when Qt picks a
    // fallback font.
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    // Stays true when the layout gives no glyph at all; only a glyph of index 0 marks the
    // character as missing.
    bool found = true;
    for (const QGlyphRun& run : layout.glyphRuns())
        for (quint32 glyph : run.glyphIndexes())
            found = found && glyph != 0;
    return known[key] = found;
}

// The characters of `text` that no font draws (white space, controls and marks that draw nothing
// left out).
QString undrawable(const QString& text, const QFont& font)
{
    QString missing;
    // Goes by whole code points, so a symbol stored as two UTF-16 units is looked up once and not
    // as two halves that no font could draw.
    for (char32_t c : text.toUcs4()) {
        const auto category = QChar::category(c);
        if (QChar::isSpace(c) || category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Mark_NonSpacing || c == 0xFE0F)
            continue;
        if (!drawable(c, font))
            missing += QString::fromUcs4(&c, 1);
    }
    return missing;
}

} // namespace

WalkCheck drawableCharacters()
{
    return [](const WalkStop& stop, WalkReport& report) {
        auto check = [&](const std::string& what, const QString& text, const QFont& font) {
            if (const QString missing = undrawable(text, font); !missing.isEmpty())
                report.fault(stop, what + " " + quoted(text), "no font draws " + quoted(missing));
        };
        QList<QWidget*> widgets = stop.root->findChildren<QWidget*>();
        widgets.prepend(stop.root);
        for (QWidget* w : widgets) {
            if (!w->isVisible() || w->window() != stop.root->window())
                continue;
            if (auto* label = qobject_cast<QLabel*>(w)) {
                // Follows the label's own choice between markup and plain text, then checks only
                // what is drawn: tags drop out and "&amp;" becomes "&". Checking the raw text
                // would miss a character written as an entity.
                QTextDocument shown;
                if (label->textFormat() == Qt::RichText ||
                    (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
                    shown.setHtml(label->text());
                else
                    shown.setPlainText(label->text());
                check("label", shown.toPlainText(), label->font());
            } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                check("button", button->text(), button->font());
            } else if (auto* menu = qobject_cast<QMenu*>(w)) {
                // Reached when the stop's root is itself a menu; another menu is a window of its
                // own and was passed over above.
                for (QAction* action : menu->actions())
                    if (action->isVisible())
                        check("menu row", action->text(), menu->font());
            }
        }
    };
}

namespace {

std::vector<KeyboardPart>& keyboardParts()
{
    // Made on first use, so a hook can be registered before main without depending on the order in
    // which files are initialised. The hooks are asked in order of registration, and the first to
    // answer wins.
    static std::vector<KeyboardPart> parts;
    return parts;
}

// The interface the last focus event named (Qt's bridge hands these on to AT-SPI as its focus).
QAccessible::Id& lastFocusEvent()
{
    // An id and not a pointer, because the interface may be gone when it is looked up; the lookup
    // then gives null. It stays 0 until a first focus event arrives.
    static QAccessible::Id id = 0;
    return id;
}

void watchFocusEvents()
{
    // The static makes this run once, however many walks create the check. Qt holds a single
    // update handler, so this one takes the place of any installed before it.
    static const bool installed = [] {
        // As with a screen reader running: Qt sends its accessibility events only while active
        // (a platform without accessibility, as the offscreen one, stays inactive: the walk then
        // reads the focus from the interfaces alone).
        QAccessible::setActive(true);
        QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
            if (event->type() != QAccessible::Focus)
                return;
            if (QAccessibleInterface* iface = event->accessibleInterface())
                lastFocusEvent() = QAccessible::uniqueId(iface);
        });
        return true;
    }();
    (void)installed;
}

// The deepest focus child of the window's interface: what a screen reader asking for the focus
// is given.
QAccessibleInterface* reportedFocus(QWidget* window)
{
    // Null when the window has no interface, and the window's own interface when it names no focus
    // child. The depth limit ends the climb if interfaces name each other in a circle.
    QAccessibleInterface* at = QAccessible::queryAccessibleInterface(window);
    for (int depth = 0; at && depth < 32; ++depth) {
        QAccessibleInterface* next = at->focusChild();
        if (!next || next == at)
            break;
        at = next;
    }
    return at;
}

bool descendsFrom(QAccessibleInterface* iface, QAccessibleInterface* ancestor)
{
    // An interface counts as descending from itself, so a plain control that is its own deepest
    // focus child passes.
    for (int depth = 0; iface && depth < 64; ++depth, iface = iface->parent())
        if (iface == ancestor)
            return true;
    return false;
}

// What a user typed into `w`, when it is a field that takes typing.
std::optional<QString> typedText(QWidget* w)
{
    // An empty field gives an empty string and anything that takes no typing gives nothing, so the
    // caller can tell "nothing typed yet" from "not a field".
    if (auto* line = qobject_cast<QLineEdit*>(w); line && !line->isReadOnly())
        return line->text();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(w); plain && !plain->isReadOnly())
        return plain->toPlainText();
    if (auto* rich = qobject_cast<QTextEdit*>(w); rich && !rich->isReadOnly())
        return rich->toPlainText();
    return std::nullopt;
}

void restoreTypedText(QWidget* w, const QString& text)
{
    // Puts back what `typedText` read, which is plain words: formatting is neither compared nor
    // restored.
    if (auto* line = qobject_cast<QLineEdit*>(w))
        line->setText(text);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(w))
        plain->setPlainText(text);
    else if (auto* rich = qobject_cast<QTextEdit*>(w))
        rich->setPlainText(text);
}

// A control a user reaches: takes focus from Tab, or is a button a pointer presses.
bool isControl(QWidget* w)
{
    if (w->focusProxy())
        return false;
    if (w->focusPolicy() & Qt::TabFocus) {
        // Frames that only scroll what they hold are no control of their own.
        auto* scroll = qobject_cast<QAbstractScrollArea*>(w);
        return !scroll || qobject_cast<QAbstractItemView*>(w) || isField(w);
    }
    // A button counts even when its focus policy keeps Tab away from it. That is how
    // `keyboardReach` comes to report a button that only a pointer can press.
    auto* button = qobject_cast<QAbstractButton*>(w);
    if (!button)
        return false;
    // Parts of another control (a field's clear button, a spin box's arrows, a tool bar's
    // overflow) are reached through it.
    for (QWidget* up = w->parentWidget(); up; up = up->parentWidget())
        if (qobject_cast<QLineEdit*>(up) || qobject_cast<QComboBox*>(up) || qobject_cast<QAbstractSpinBox*>(up) ||
            qobject_cast<QAbstractItemView*>(up) || qobject_cast<QScrollBar*>(up))
            return false;
    // The object name Qt itself gives the button that opens a tool bar's overflow.
    return button->objectName() != QLatin1String("qt_toolbar_ext_button");
}

// Where the keyboard is, for messages; empty when it is nowhere a user can tell: no control, a
// hidden one, one in another window, or one without a name.
std::string namedFocus(QWidget* window)
{
    QWidget* focused = QApplication::focusWidget();
    if (!focused || focused->window() != window || !focused->isVisible())
        return {};
    std::optional<QString> part;
    for (const auto& hook : keyboardParts())
        if (!part)
            part = hook(focused);
    // A hook's answer stands in for the widget's accessible name, even when it is empty; only a
    // button's text can still fill in after that. A name of nothing but white space is trimmed to
    // empty and so counts as none.
    QString name = part.value_or(focused->accessibleName());
    if (name.isEmpty())
        if (auto* button = qobject_cast<QAbstractButton*>(focused))
            name = button->text();
    return name.trimmed().toStdString();
}

} // namespace

void addKeyboardPartName(KeyboardPart part)
{
    keyboardParts().push_back(std::move(part));
}

WalkCheck keyboardReach()
{
    // Runs when the check is created, not at a stop, so focus events are already being followed
    // when the first window takes the focus.
    watchFocusEvents();
    // The test on the position lets through the first one of each page: "scrolled 1/5" ends with "
    // 1/5" and goes on, "scrolled 2/5" and "scrolled 11/15" return. It depends on the wording
    // `stop` gives the position.
    return [](const WalkStop& stop, WalkReport& report) {
        // Once a stop: Tab walks the whole window, whatever is scrolled into view.
        if (!stop.position.empty() && !stop.position.ends_with(" 1/" + stop.position.substr(stop.position.rfind('/') + 1)))
            return;
        QWidget* window = stop.root->window();
        if (!madeActive(stop, report, "to take the keyboard"))
            return;
        std::vector<QWidget*> controls;
        // Whether a control is scrolled out of view does not matter here, unlike in the checks
        // that read pixels.
        for (QWidget* w : partsOf(stop.root))
            if (w->isEnabled() && w->isVisible() && w->window() == window && isControl(w))
                controls.push_back(w);
        if (controls.empty())
            return;
        // A guarded pointer, as the widget may be deleted while the keys are pressed. The walk
        // starts from it when it lies in this window, and from the first control otherwise.
        QPointer<QWidget> before = QApplication::focusWidget();
        if (!QApplication::focusWidget() || QApplication::focusWidget()->window() != window)
            controls.front()->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        std::set<QWidget*> reached;
        std::set<std::string> told;
        using Place = std::pair<QWidget*, QString>;
        // A place is a widget together with the part of it the keyboard is on. A widget with three
        // parts gives three places, and only meeting the same pair again means that Tab has come
        // round.
        std::vector<Place> seen;
        // Room for several parts in each control: 10 controls allow 70 steps, and from 120
        // controls on the cap of 400 holds. It ends a walk in which every step gives a new place.
        const int limit = std::min<int>(400, 3 * static_cast<int>(controls.size()) + 40);
        for (int step = 0; step < limit; ++step) {
            QWidget* focused = QApplication::focusWidget();
            if (!focused || focused->window() != window) {
                report.fault(stop, "Tab", "leaves the window after " + std::to_string(step) + " steps");
                break;
            }
            std::optional<QString> part;
            for (const auto& hook : keyboardParts())
                if (!part)
                    part = hook(focused);
            const Place place{focused, part.value_or(QString())};
            if (std::find(seen.begin(), seen.end(), place) != seen.end())
                break; // round the window once
            seen.push_back(place);
            // Everything around the focused widget counts as reached too, so a control whose inner
            // editor takes the focus is not reported later.
            for (QWidget* w = focused; w; w = w->parentWidget())
                reached.insert(w);
            if (QWidget* proxy = focused->focusProxy())
                reached.insert(proxy);

            // What a screen reader is told has the focus.
            const std::string where = widgetName(focused) + (part ? " (" + part->toStdString() + ")" : std::string());
            QAccessibleInterface* own = QAccessible::queryAccessibleInterface(focused);
            QAccessibleInterface* deepest = reportedFocus(window);
            QAccessibleInterface* announced = QAccessible::accessibleInterface(lastFocusEvent());
            // The first test that fails names the fault. The window's focus child must lie in the
            // focused widget; if a hook names a part, it must bear that name and say it is
            // focused; otherwise it must at least say it is focused. The last focus event is
            // compared only while accessibility is active, and an item view without a named part
            // may announce itself instead of its row.
            std::string fault;
            if (!deepest || !own || !descendsFrom(deepest, own))
                fault = "the window's focus child is " + (deepest ? accessibleLabel(deepest) : std::string("none"));
            else if (part && (deepest->text(QAccessible::Name) != *part || !deepest->state().focused))
                fault = "the focus child is " + accessibleLabel(deepest) + ", not the part the keyboard is on";
            else if (!deepest->state().focused)
                fault = "its focus child " + accessibleLabel(deepest) + " does not say it is focused";
            else if (QAccessible::isActive() && announced != deepest &&
                     !(announced == own && qobject_cast<QAbstractItemView*>(focused) && !part))
                fault = "the last focus event named " + (announced ? accessibleLabel(announced) : std::string("nothing"));
            // Faults go by place name, so the same control is reported once in a stop even if Tab
            // meets it in several ways.
            if (!fault.empty() && told.insert(where).second)
                report.fault(stop, "keyboard focus on " + where, fault);
            // Tab moves on from every control, text editors included: a field that is not for
            // tabs (none here is) passes it on, and what it holds stays as it was.
            const std::optional<QString> held = typedText(focused);
            QTest::keyClick(focused, Qt::Key_Tab);
            QApplication::processEvents();
            if (held && typedText(focused) != held) {
                report.fault(stop, "field " + widgetName(focused), "takes Tab as text");
                // Put back at once, so the later checks see the window as the test set it up.
                restoreTypedText(focused, *held);
            }
            // Asked again after Tab, because focus may stay on the same widget and still have
            // moved to another of its parts. Only when both are unchanged is the focus moved on by
            // hand.
            std::optional<QString> after;
            for (const auto& hook : keyboardParts())
                if (!after && QApplication::focusWidget())
                    after = hook(QApplication::focusWidget());
            // Past a widget that keeps Tab for itself (no field does), focus moves on as Tab would.
            if (QApplication::focusWidget() == focused && after.value_or(QString()) == place.second)
                for (QWidget* next = focused->nextInFocusChain(); next && next != focused; next = next->nextInFocusChain())
                    if (next->window() == window && next->isVisible() && next->isEnabled() &&
                        (next->focusPolicy() & Qt::TabFocus) && !next->focusProxy()) {
                        // If no other widget qualifies, focus stays where it is and the next step
                        // ends the loop at a place already seen.
                        next->setFocus(Qt::TabFocusReason);
                        QApplication::processEvents();
                        break;
                    }
        }
        // Shift+Tab goes back to a control that says what it is.
        if (QWidget* focused = QApplication::focusWidget(); focused && focused->window() == window) {
            // One step back is enough to see whether Shift+Tab leaves the user on something named;
            // the whole way back is not walked.
            QTest::keyClick(focused, Qt::Key_Backtab);
            QApplication::processEvents();
            if (namedFocus(window).empty())
                report.fault(stop, "Shift+Tab", "from " + widgetName(focused) + " leaves the keyboard on no named, visible control");
        }
        // A row of exclusive buttons is one stop of Tab (the arrow keys move within it).
        auto inReach = [&](QWidget* w) {
            if (reached.count(w))
                return true;
            auto* button = qobject_cast<QAbstractButton*>(w);
            if (!button)
                return false;
            QList<QAbstractButton*> row;
            if (button->group() && button->group()->exclusive())
                row = button->group()->buttons();
            else if (button->autoExclusive() && button->parentWidget())
                row = button->parentWidget()->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly);
            // In a row of three segments where Tab stops at the first, the other two pass because
            // a member of their row was reached.
            return std::any_of(row.begin(), row.end(), [&](QAbstractButton* b) { return reached.count(b) > 0; });
        };
        // Runs however the loop ended, so after Tab has left the window the controls it never came
        // to are listed as well.
        for (QWidget* w : controls)
            if (!inReach(w))
                report.fault(stop, "control " + widgetName(w), "is not reached by Tab");
        if (before)
            before->setFocus(Qt::OtherFocusReason);
        // Left set, it would make focus marks show in the pictures of later stops.
        window->setAttribute(Qt::WA_KeyboardFocusChange, false);
        QApplication::processEvents();
    };
}

namespace {

std::vector<ShownSelection>& shownSelections()
{
    // Never destroyed, as the hooks of the focus check.
    static auto* hooks = new std::vector<ShownSelection>;
    return *hooks;
}

// The row an item view shows selected, and the row its own keys stand on (its current index):
// the row that Return and the other keys act on must be the row the user sees selected.
// With no row selected, a cursor that no key moved is no claim on a row (Qt puts it on the first
// row when the view takes the focus).
std::optional<int> shownSelection(QAbstractItemView* view)
{
    // The first hook to answer wins. Nothing means that no hook knows this view, and the caller
    // turns to Qt's own selection.
    std::optional<int> shown;
    for (const auto& hook : shownSelections())
        if (!shown)
            shown = hook(view);
    return shown;
}

std::optional<std::string> selectionAstray(QAbstractItemView* view, bool moved)
{
    const QModelIndex current = view->currentIndex();
    std::optional<int> shown = shownSelection(view);
    // Qt's selection is asked only when no hook spoke. -1 stands for a current row that is not
    // among the selected ones.
    if (!shown && view->selectionMode() != QAbstractItemView::NoSelection && view->selectionModel() &&
        view->selectionModel()->hasSelection())
        shown = view->selectionModel()->isSelected(current) ? current.row() : -1;
    // The rows are counted from 0 here and from 1 in the message: shown 2 and current 4 gives
    // "shows row 3 selected while its keys stand on row 5". A negative row counts as a fault only
    // once a key has moved the cursor.
    if (!shown || !current.isValid() || *shown == current.row() || (*shown < 0 && !moved))
        return std::nullopt;
    return (*shown < 0 ? std::string("shows no row selected") : "shows row " + std::to_string(*shown + 1) + " selected") +
           " while its keys stand on row " +
           std::to_string(current.row() + 1);
}

} // namespace

void addShownSelection(ShownSelection hook)
{
    shownSelections().push_back(std::move(hook));
}

WalkCheck movingKeys()
{
    // Shared, so that copies of this check keep one common record of what has been swept. A window
    // and state are entered before anything is pressed, so a stop whose window could not be made
    // active is not tried again in the next theme.
    auto swept = std::make_shared<std::set<std::pair<std::string, std::string>>>();
    return [swept](const WalkStop& stop, WalkReport& report) {
        // Keys act alike in every theme: once a window and state, at its first position.
        if (!swept->insert({stop.window, stop.state}).second)
            return;
        QWidget* window = stop.root->window();
        std::vector<QAbstractItemView*> views;
        // One row leaves the keys nowhere to go. A view without Qt's selection takes part only if
        // a hook can tell which row it shows.
        for (QWidget* w : partsOf(stop.root))
            if (auto* view = qobject_cast<QAbstractItemView*>(w);
                view && view->isVisible() && view->isEnabled() && view->window() == window &&
                (view->focusPolicy() & Qt::TabFocus) && view->model() && view->model()->rowCount() > 1 &&
                (view->selectionMode() != QAbstractItemView::NoSelection || shownSelection(view)))
                views.push_back(view);
        if (views.empty() || !madeActive(stop, report, "for its keys"))
            return;
        QPointer<QWidget> before = QApplication::focusWidget();
        for (QAbstractItemView* view : views) {
            // Qt's own selection is put back after the keys (a settings sidebar shows its page again).
            const QModelIndex current = view->currentIndex();
            const QModelIndexList selected = view->selectionModel() ? view->selectionModel()->selectedIndexes() : QModelIndexList();
            const QString last = view->model()->index(view->model()->rowCount() - 1, 0).data().toString().left(1);
            // The order gives each key somewhere to go: End and Home run to both ends, Page Down
            // leaves the first row and Page Up returns. The letter typed last is the first one of
            // the last row's text; if that is empty, nothing is typed.
            const std::vector<std::pair<std::string, std::function<void()>>> keys{
                {"End", [&] { QTest::keyClick(view, Qt::Key_End); }},
                {"Home", [&] { QTest::keyClick(view, Qt::Key_Home); }},
                {"Page Down", [&] { QTest::keyClick(view, Qt::Key_PageDown); }},
                {"Page Up", [&] { QTest::keyClick(view, Qt::Key_PageUp); }},
                {"Down", [&] { QTest::keyClick(view, Qt::Key_Down); }},
                {"Up", [&] { QTest::keyClick(view, Qt::Key_Up); }},
                {"Right", [&] { QTest::keyClick(view, Qt::Key_Right); }},
                {"Left", [&] { QTest::keyClick(view, Qt::Key_Left); }},
                {"typing \"" + last.toStdString() + "\"", [&] { QTest::keyClicks(view, last); }},
            };
            view->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            for (const auto& [key, press] : keys) {
                // A key may have led to another page and hidden the view; the keys left over would
                // then go to something no longer shown.
                if (!view->isVisible())
                    break;
                // Persistent, so the comparison after the key still holds if rows were inserted or
                // removed meanwhile.
                const QPersistentModelIndex was = view->currentIndex();
                press();
                QApplication::processEvents();
                const std::string where = "after " + key + " in " + widgetName(view);
                if (namedFocus(window).empty())
                    report.fault(stop, "the keyboard", where + " is on no named, visible control");
                if (auto astray = selectionAstray(view, view->currentIndex() != was))
                    report.fault(stop, widgetName(view), *astray + " after " + key);
                // A key such as Right may hand the focus to another widget; the next key has to
                // start from the view again.
                if (QApplication::focusWidget() != view && view->isVisible())
                    view->setFocus(Qt::TabFocusReason);
            }
            if (view->isVisible() && view->selectionModel() && view->selectionMode() != QAbstractItemView::NoSelection) {
                // `NoUpdate` moves the cursor without touching the selection. The old selection
                // then follows as a single change, so listeners are not told of each row on its
                // own.
                view->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
                QItemSelection back;
                for (const QModelIndex& index : selected)
                    back.select(index, index);
                view->selectionModel()->select(back, QItemSelectionModel::ClearAndSelect);
            }
        }
        if (before)
            before->setFocus(Qt::OtherFocusReason);
        window->setAttribute(Qt::WA_KeyboardFocusChange, false);
        settleWindows();
    };
}

ScreenWalk::ScreenWalk(std::string title) : title_(std::move(title))
{
    // Clears what an earlier run of the same title left, so the folder shows only this run's
    // pictures. Two walks with one title share a folder, and the later one would delete the
    // pictures of the first. A failure to delete does not stop the walk.
    std::error_code ignored;
    std::filesystem::remove_all(shotFolder(), ignored);
    // Run in this order at each position. The checks that walk by pressing keys come last, after
    // those that read the window as the test left it; checks from `addCheck` follow them.
    checks_ = {readableTexts(), visibleControls(), visibleFocus(), pointerStates(), fitsScreen(),
               accessibleNames(), plainDataTexts(), drawableCharacters(), keyboardReach(), movingKeys()};
}

ScreenWalk::~ScreenWalk()
{
    // Reports even when a test returns early. The walk has to end inside the running test, since
    // the failures are raised from here.
    if (!finished_)
        finish();
}

void ScreenWalk::addCheck(WalkCheck check)
{
    checks_.push_back(std::move(check));
}

void ScreenWalk::use(ThemedApplication& themes, const ThemePair& pair)
{
    // The label is kept for every later stop until the next call. Events are settled afterwards,
    // so windows already open have taken the new style before they are measured.
    themes.use(pair.theme, pair.scheme);
    theme_ = pair.label;
    settleWindows();
}

void ScreenWalk::visit(QWidget* root, const std::string& window, const std::string& state)
{
    stop({window, state, theme_, root, false});
}

void ScreenWalk::visitDialog(QWidget* root, const std::string& window, const std::string& state)
{
    stop({window, state, theme_, root, true});
}

// Takes a copy, because the position is rewritten for each step of scrolling while window, state
// and theme stay the same.
void ScreenWalk::stop(WalkStop stop)
{
    if (!stop.root || !stop.root->isVisible()) {
        // Such a stop is not counted as visited, so a state asked for by `expectStates` is
        // reported as missing as well.
        report_.fault(stop, "the window", "is not shown");
        return;
    }
    settleWindows();
    report_.visited(stop);
    auto check = [&] {
        // Comparing the number of failures before and after tells whether anything failed at this
        // very position, and only then is a picture needed.
        const std::size_t before = report_.failures().size();
        for (const auto& c : checks_)
            c(stop, report_);
        // What failed is kept as it was drawn, for review (and every stop with TARNWICK_WALK_SHOTS).
        if (report_.failures().size() != before || std::getenv("TARNWICK_WALK_SHOTS"))
            saveShot(stop);
    };
    // Each scrolling page of the stop (not a list's rows: an item view's cells are measured where
    // they are), one after the other, from its top to its end and back.
    std::vector<QScrollArea*> pages;
    for (auto* scroll : stop.root->findChildren<QScrollArea*>())
        if (scroll->isVisible() && scroll->window() == stop.root->window() &&
            scroll->verticalScrollBar()->maximum() > 0)
            pages.push_back(scroll);
    // With nothing to scroll the checks run once, and the position stays empty.
    if (pages.empty()) {
        check();
        return;
    }
    for (QScrollArea* page : pages) {
        QScrollBar* bar = page->verticalScrollBar();
        const int start = bar->value();
        // Half a page a step, so a control cut off at one position is whole at another if it is no
        // taller than half a page. At least 1, as the next line divides by it.
        const int step = std::max(1, bar->pageStep() / 2);
        // Rounds up and adds the starting position. A range of 0 to 900 with steps of 200 gives
        // (900 + 199) / 200 + 1 = 6 positions: 0, 200, 400, 600, 800 and, held to the maximum,
        // 900.
        const int steps = (bar->maximum() - bar->minimum() + step - 1) / step + 1;
        int at = bar->minimum();
        for (int n = 1; n <= steps; ++n, at = std::min(bar->maximum(), at + step)) {
            bar->setValue(at);
            settleWindows();
            // Gives "scrolled 2/6", led by the page's name when there are several. `keyboardReach`
            // reads the numbers at the end, so the form has to stay.
            stop.position = (pages.size() > 1 ? widgetName(page) + " " : std::string()) + "scrolled " +
                            std::to_string(n) + "/" + std::to_string(steps);
            check();
        }
        // Each page goes back to where it was before the next one is scrolled, so two pages are
        // never both away from their starting place.
        bar->setValue(start);
    }
    settleWindows();
}

namespace {

std::string fileName(std::string text)
{
    // Works on bytes: in the plain C locale every byte of a character outside ASCII becomes a
    // dash. The cast is needed because `isalnum` is not defined for negative values.
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '-';
    return text;
}

} // namespace

std::filesystem::path ScreenWalk::shotFolder() const
{
    // The constructor deletes this folder with all it holds, so nothing else may be kept under it.
    // The title is part of the path and has to be set before this is called.
    const char* build = std::getenv("TARNWICK_BUILD_DIR");
    return std::filesystem::path(build ? build : std::filesystem::temp_directory_path().string()) / "screenshots" / "walk" /
           fileName(title_);
}

void ScreenWalk::saveShot(const WalkStop& stop) const
{
    auto clean = fileName;
    const std::filesystem::path folder = shotFolder();
    std::filesystem::create_directories(folder);
    // An empty position leaves two dashes in a row: window "Main", state "empty" and theme "Slate
    // dark" give "Main-empty--Slate-dark.png".
    const std::string name = clean(stop.window + " " + stop.state + " " + stop.position + " " + stop.theme);
    grabWindow(stop.root->window()).save(QString::fromStdString((folder / (name + ".png")).string()));
}

void ScreenWalk::unmeasurable(const std::string& window, const std::string& widget, const std::string& reason)
{
    report_.unmeasurable(window, widget, reason);
}

void ScreenWalk::expectStates(const std::string& window, const std::vector<std::string>& states)
{
    // Calls for one window add up, and nothing is compared until `finish`, so the list may be
    // given before or after the visits.
    auto& expected = expected_[window];
    expected.insert(expected.end(), states.begin(), states.end());
}

void ScreenWalk::finish()
{
    // Set first, so the destructor does not report everything a second time.
    finished_ = true;
    for (const auto& [window, states] : expected_) {
        // Catches the gap that no check can see: a state the test meant to show but never visited.
        // The stop made up for the message has no root, which is fine as `fault` uses only its
        // names.
        const auto& visited = report_.statesOf(window);
        for (const auto& state : states)
            if (!visited.count(state))
                report_.fault({window, state, "every theme"}, "the walk", "has no stop for this state");
    }
    std::printf("%s", report_.summary(title_).c_str());
    std::fflush(stdout);
    // Each failure is raised on its own and none ends the test, so one run lists them all.
    for (const auto& line : report_.failures())
        ADD_FAILURE() << line;
}

} // namespace tarnwick::testing
