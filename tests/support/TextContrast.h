#pragma once
// How readable a window's texts are as the user sees them: the window is grabbed from its real
// rendering and each visible text (labels, button and drop-down texts, line edits, the texts of
// item views) is measured against the pixels behind it, with WCAG's rule: 4.5:1 for body text,
// 3:1 for large text (18 pt, or 14 pt bold).
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tarnwick::testing {

// WCAG's contrast ratio of two colours (1 to 21).
inline double contrastRatio(QRgb a, QRgb b)
{
    auto luminance = [](QRgb c) {
        auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What WCAG asks of text in `font`: 3 for large text (18 pt, or bold from 14 pt), else 4.5.
inline double requiredContrast(const QFont& font)
{
    const double points = QFontInfo(font).pointSizeF();
    const bool large = points >= 18 || (font.weight() >= QFont::Bold && points >= 14);
    return large ? 3.0 : 4.5;
}

struct MeasuredText {
    std::string text;
    std::string widget; // the class of the widget that draws it
    std::string name;   // the object name of the widget that draws it (may be empty)
    double ratio = 21;
    double required = 4.5;
    bool poor() const { return ratio < required; }
};

// The contrast of the text drawn in `area` (window coordinates) of `shot`: between the area's most
// common colour (the ground) and the pixel farthest from it (the text's core; antialiased edges
// only come closer). 21 when the area holds one colour only (nothing drawn to measure).
// With `core` above 0, the ratio that share of the drawn pixels reaches instead of the farthest
// one's: small antialiased text whose strokes never reach their colour reads as weak as it draws.
inline double measuredContrast(const QImage& shot, const QRect& area, double core = 0)
{
    const qreal scale = shot.devicePixelRatio();
    const QRect pixels((QPointF(area.topLeft()) * scale).toPoint(), (QSizeF(area.size()) * scale).toSize());
    std::map<QRgb, int> counts;
    for (int y = std::max(0, pixels.top()); y <= std::min(shot.height() - 1, pixels.bottom()); ++y)
        for (int x = std::max(0, pixels.left()); x <= std::min(shot.width() - 1, pixels.right()); ++x)
            ++counts[shot.pixel(x, y) | 0xff000000u];
    if (counts.size() < 2)
        return 21;
    const QRgb ground =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    if (core <= 0) {
        double best = 1;
        for (const auto& [colour, n] : counts)
            best = std::max(best, contrastRatio(colour, ground));
        return best;
    }
    // The drawn pixels (those that stand apart from the ground at all), strongest first.
    std::vector<std::pair<double, int>> drawn;
    int total = 0;
    for (const auto& [colour, n] : counts)
        if (const double ratio = contrastRatio(colour, ground); ratio >= 1.2) {
            drawn.emplace_back(ratio, n);
            total += n;
        }
    if (drawn.empty())
        return 1;
    std::sort(drawn.begin(), drawn.end(), std::greater<>());
    const int wanted = std::max(2, static_cast<int>(total * core));
    int seen = 0;
    for (const auto& [ratio, n] : drawn)
        if ((seen += n) >= wanted)
            return ratio;
    return drawn.back().first;
}

// The widget drawn on top at `point` of `window` (window coordinates): the last shown child that
// holds it, all the way down. Unlike QWidget::childAt it counts widgets that let the mouse through
// (a label on a field, a symbol on a button): they are drawn all the same.
inline QWidget* drawnOnTopAt(QWidget* window, QPoint point)
{
    QWidget* top = window;
    for (bool deeper = true; deeper;) {
        deeper = false;
        const QObjectList& children = top->children();
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            auto* child = qobject_cast<QWidget*>(*it);
            if (!child || child->isWindow() || !child->isVisible())
                continue;
            const QPoint inChild = child->mapFrom(window, point);
            if (child->rect().contains(inChild) && (child->mask().isEmpty() || child->mask().contains(inChild))) {
                top = child;
                deeper = true;
                break;
            }
        }
    }
    return top;
}

// Every visible text of `root` (a window, or a part of one), measured on one grab of its window,
// so each text is measured against what is really behind it. Disabled controls are left out (WCAG
// asks nothing of them), as are texts for which `skip` says so.
inline std::vector<MeasuredText> measureTexts(QWidget* root,
                                              const std::function<bool(const QString&)>& skip = nullptr,
                                              double core = 0)
{
    QWidget* window = root->window();
    const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    std::vector<MeasuredText> found;
    QWidget* current = nullptr;
    auto add = [&](const QString& text, const char* widget, const QFont& font, const QRect& area) {
        if (text.trimmed().isEmpty() || (skip && skip(text)) || area.isEmpty())
            return;
        found.push_back({text.toStdString(), widget, current->objectName().toStdString(),
                         measuredContrast(shot, area, core), requiredContrast(font)});
    };
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    if (root != window)
        widgets.prepend(root);
    for (QWidget* w : widgets) {
        current = w;
        if (!w->isVisible() || !w->isEnabled() || w->visibleRegion().isEmpty() || w->window() != window)
            continue;
        // A text cut by a scrolled edge shows only antialiased slivers: it is measured where it
        // is whole (item views measure their cells themselves); one under a widget laid over it
        // (a toast) is not drawn where it stands.
        if (!qobject_cast<QAbstractItemView*>(w)) {
            if (w->visibleRegion().boundingRect().height() < w->height())
                continue;
            QWidget* top = drawnOnTopAt(window, w->mapTo(window, w->rect().center()));
            if (top != w && !w->isAncestorOf(top))
                continue;
        }
        const QRect shown = w->visibleRegion().boundingRect().translated(w->mapTo(window, QPoint(0, 0)));
        // Controls lose their frame (which has colours of its own) from the measured area.
        const QRect inner = shown.adjusted(3, 3, -3, -3);
        if (auto* label = qobject_cast<QLabel*>(w); label && label->pixmap().isNull())
            add(label->text(), "QLabel", label->font(), shown);
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            add(button->text(), w->metaObject()->className(), button->font(), inner);
        else if (auto* picker = qobject_cast<QComboBox*>(w))
            add(picker->currentText(), "QComboBox", picker->font(), inner);
        else if (auto* field = qobject_cast<QLineEdit*>(w))
            add(field->text(), "QLineEdit", field->font(), inner);
        else if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model()) {
            QAbstractItemModel* model = view->model();
            QWidget* port = view->viewport();
            const QRect portArea(port->mapTo(window, QPoint(0, 0)), port->size());
            for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
                for (int column = 0; column < model->columnCount(view->rootIndex()); ++column) {
                    const QModelIndex index = model->index(row, column, view->rootIndex());
                    const QRect cell = view->visualRect(index).translated(portArea.topLeft()) & portArea;
                    QFont font = view->font();
                    if (const QVariant f = index.data(Qt::FontRole); f.canConvert<QFont>())
                        font = f.value<QFont>();
                    add(index.data(Qt::DisplayRole).toString(), w->metaObject()->className(), font, cell);
                }
        }
    }
    return found;
}

// The symbol of each button of `window` that shows a symbol and no text, measured where its icon
// is drawn, as a mark that is not text (3:1); named by the button's accessible name.
inline std::vector<MeasuredText> measureSymbolButtons(QWidget* window)
{
    const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    std::vector<MeasuredText> found;
    for (auto* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || !button->isEnabled() || button->window() != window || !button->text().isEmpty() ||
            button->icon().isNull())
            continue;
        QRect icon(QPoint(0, 0), button->iconSize());
        icon.moveCenter(button->rect().center());
        found.push_back({button->accessibleName().toStdString(), button->metaObject()->className(),
                         button->objectName().toStdString(),
                         measuredContrast(shot, icon.translated(button->mapTo(window, QPoint(0, 0)))), 3.0});
    }
    return found;
}

// A text allowed below WCAG's floor: the widget it is drawn by (its object name, or its text when
// it has none) and why. Nothing is allowed by its ratio alone.
struct AllowedText {
    std::string widget;
    std::string why;
};

// `texts` without those `allowed` names.
inline std::vector<MeasuredText> withoutAllowed(std::vector<MeasuredText> texts, const std::vector<AllowedText>& allowed)
{
    std::erase_if(texts, [&](const MeasuredText& t) {
        return std::any_of(allowed.begin(), allowed.end(), [&](const AllowedText& a) {
            return (!t.name.empty() && a.widget == t.name) || a.widget == t.text;
        });
    });
    return texts;
}

// The texts below WCAG's floor, as "text (ratio < required)".
inline std::vector<std::string> poorTexts(const std::vector<MeasuredText>& texts)
{
    std::vector<std::string> poor;
    for (const auto& t : texts)
        if (t.poor()) {
            char line[64];
            std::snprintf(line, sizeof line, " (%.2f < %.1f, %s)", t.ratio, t.required, t.widget.c_str());
            poor.push_back(t.text + line);
        }
    return poor;
}

// The lowest ratio among `texts` with its text, for the table a test prints.
inline const MeasuredText* lowestContrast(const std::vector<MeasuredText>& texts)
{
    auto lowest = std::min_element(texts.begin(), texts.end(),
                                   [](const auto& a, const auto& b) { return a.ratio < b.ratio; });
    return lowest == texts.end() ? nullptr : &*lowest;
}

// A table of the lowest ratio per window, printed at the end of a test program.
class ContrastTable {
public:
    explicit ContrastTable(std::string title = "lowest text contrast per window") : title_(std::move(title)) {}
    void add(const std::string& window, const std::vector<MeasuredText>& texts)
    {
        const MeasuredText* low = lowestContrast(texts);
        auto& row = rows_[window];
        if (low && (!row.set || low->ratio < row.ratio))
            row = {true, low->ratio, low->required, low->text};
    }
    std::string text() const
    {
        std::string out = title_ + ":\n";
        for (const auto& [window, row] : rows_) {
            char ratio[32];
            std::snprintf(ratio, sizeof ratio, "%6.2f (needs %.1f)", row.ratio, row.required);
            out += "  " + window + std::string(window.size() < 44 ? 44 - window.size() : 1, ' ') + ratio + "  \"" +
                   row.text.substr(0, 40) + "\"\n";
        }
        return out;
    }

private:
    struct Row {
        bool set = false;
        double ratio = 21, required = 4.5;
        std::string text;
    };
    std::string title_;
    std::map<std::string, Row> rows_;
};

} // namespace tarnwick::testing
