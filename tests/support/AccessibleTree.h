#pragma once
// What a screen reader is told about a window, read through Qt's accessibility interfaces (the
// ones the AT-SPI bridge hands on), walked from the window down its accessible children. Each
// check names what it found wrong, so a walk over many windows and states can call them all:
// - descriptions are plain text: no markup or entities a view wrapped a text in (Qt hands a
//   widget's rich tooltip on as its description); a name from data may look like markup itself:
//   give the texts in play as `dataTexts`;
// - buttons repeated in one window have distinct names, so each says what it acts on, also on the
//   rows of a list (a reader that lists the window's buttons, or lands on one by Tab, does not
//   name the row first);
// - every scroll area that Tab stops at is named;
// - no control is named by a colour code ("#ff3aafa9");
// - a widget scrolled out of its scroll area's view is not reported showing (Qt's bridge drops
//   AT-SPI's "showing" and "visible" for a state that is `offscreen` or `invisible`), and one in
//   view is;
// - a field shows no raw reordering mark (it writes it out as the labels do).
#include "tests/support/HostileNames.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tarnwick::testing {

// Every interface under `root` that a reader reaches (itself included), skipping what is
// invisible (hidden widgets are not read) and guarding against cycles.
inline std::vector<QAccessibleInterface*> accessibleDescendants(QAccessibleInterface* root)
{
    std::vector<QAccessibleInterface*> found;
    QSet<QAccessibleInterface*> seen;
    std::vector<std::pair<QAccessibleInterface*, int>> stack{{root, 0}};
    while (!stack.empty()) {
        auto [iface, depth] = stack.back();
        stack.pop_back();
        if (!iface || !iface->isValid() || seen.contains(iface) || depth > 64)
            continue;
        seen.insert(iface);
        if (iface->state().invisible)
            continue;
        found.push_back(iface);
        for (int i = iface->childCount() - 1; i >= 0; --i)
            stack.emplace_back(iface->child(i), depth + 1);
    }
    return found;
}

// What `iface` stands for, for a message: its role's number, name and object.
inline std::string accessibleLabel(QAccessibleInterface* iface)
{
    QString what = QStringLiteral("role %1 '%2'").arg(int(iface->role())).arg(iface->text(QAccessible::Name));
    if (QObject* object = iface->object())
        what += QStringLiteral(" (%1 '%2')").arg(QString::fromUtf8(object->metaObject()->className()), object->objectName());
    return what.toStdString();
}

// `text` with each reordering mark written out ("\\u202E"), as the views write it.
inline QString marksWrittenOut(const QString& text)
{
    QString out;
    for (QChar c : text)
        out += holdsReorderingMark(QString(c)) ? QString::asprintf("\\u%04X", unsigned(c.unicode())) : QString(c);
    return out;
}

// Whether `text` carries markup or entities beyond those of the data texts it holds.
inline bool holdsMarkup(QString text, const QStringList& dataTexts)
{
    for (const QString& data : dataTexts)
        if (!data.isEmpty()) {
            text.remove(data);
            text.remove(marksWrittenOut(data));
        }
    // Tags of rich text only: a placeholder such as "<preset-uuid>" is plain text.
    static const QRegularExpression tag(QStringLiteral(
        "<\\s*/?\\s*(p|br|b|i|u|s|a|img|span|div|font|html|body|head|style|qt|table|tr|td|th|h[1-6]|ul|ol|li|pre|"
        "code|em|strong|sub|sup|small|big|hr|tt|center|blockquote|!DOCTYPE)(\\s[^<>]*)?/?>"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression entity(QStringLiteral("&(#[0-9]+|#x[0-9A-Fa-f]+|[A-Za-z]+);"));
    return text.contains(tag) || text.contains(entity);
}

// The list item (or row, or cell) that `iface` lies in, if any.
inline QAccessibleInterface* enclosingItem(QAccessibleInterface* iface)
{
    for (QAccessibleInterface* up = iface->parent(); up; up = up->parent()) {
        const auto role = up->role();
        if (role == QAccessible::ListItem || role == QAccessible::TreeItem || role == QAccessible::Row
            || role == QAccessible::Cell)
            return up;
        if (up->object() && up->object()->isWidgetType() && static_cast<QWidget*>(up->object())->isWindow())
            return nullptr;
    }
    return nullptr;
}

inline bool isButtonRole(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::ButtonDropGrid:
    case QAccessible::Link:
        return true;
    default:
        return false;
    }
}

// Whether any part of `widget` lies inside the view of every scroll area it is scrolled in: false
// when one of them has scrolled it wholly out of sight. A widget in no scroll area is in view.
inline bool inScrolledView(const QWidget* widget)
{
    QRect rect = widget->rect();
    for (const QWidget* at = widget; !at->isWindow() && at->parentWidget(); at = at->parentWidget()) {
        rect.translate(at->pos());
        const QWidget* parent = at->parentWidget();
        auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
        if (area && area->viewport() == parent) {
            rect &= parent->rect();
            if (rect.isEmpty())
                return false;
        }
    }
    return true;
}

// "what: detail" for each fault that the checks above find under `window`.
inline std::vector<std::string> accessibleTreeProblems(QWidget* window, const QStringList& dataTexts = {})
{
    std::vector<std::string> found;
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window);
    if (!root)
        return {"no accessible interface for the window"};
    std::map<std::pair<QAccessibleInterface*, QString>, std::vector<QAccessibleInterface*>> buttonsByName;
    static const QRegularExpression colourCode(QStringLiteral("^#[0-9A-Fa-f]{6}([0-9A-Fa-f]{2})?$"));
    for (QAccessibleInterface* iface : accessibleDescendants(root)) {
        const QString name = iface->text(QAccessible::Name);
        const QString description = iface->text(QAccessible::Description);
        if (holdsMarkup(description, dataTexts))
            found.push_back("description with markup: " + accessibleLabel(iface) + ": " + description.toStdString());
        if (name.contains(colourCode))
            found.push_back("named by a colour code: " + accessibleLabel(iface));
        const QAccessible::State state = iface->state();
        if (isButtonRole(iface->role()))
            buttonsByName[{nullptr, name}].push_back(iface);
        auto* widget = qobject_cast<QWidget*>(iface->object());
        if (!widget || !widget->isVisible())
            continue;
        auto* area = qobject_cast<QAbstractScrollArea*>(widget);
        if (area && (area->focusPolicy() & Qt::TabFocus) && name.trimmed().isEmpty())
            found.push_back("unnamed scroll area that Tab stops at: " + accessibleLabel(iface));
        const bool inView = inScrolledView(widget);
        if (!inView && !state.offscreen && !state.invisible)
            found.push_back("scrolled out of view but showing: " + accessibleLabel(iface));
        if (inView && state.offscreen)
            found.push_back("in view but offscreen: " + accessibleLabel(iface));
        if (auto* field = qobject_cast<QLineEdit*>(widget); field && holdsReorderingMark(field->text()))
            found.push_back("field shows a raw reordering mark: " + accessibleLabel(iface));
    }
    for (const auto& [key, buttons] : buttonsByName)
        if (buttons.size() > 1)
            found.push_back(std::to_string(buttons.size()) + " buttons named '" + key.second.toStdString()
                            + "', e.g. " + accessibleLabel(buttons.front()));
    return found;
}

inline ::testing::AssertionResult checkAccessibleTree(QWidget* window, const QStringList& dataTexts = {})
{
    const auto problems = accessibleTreeProblems(window, dataTexts);
    if (problems.empty())
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << window->metaObject()->className() << " '"
                                                 << window->accessibleName().toStdString() << "':";
    for (const auto& p : problems)
        failure << "\n  " << p;
    return failure;
}

// Every visible top-level window, checked.
inline ::testing::AssertionResult checkAccessibleTreesOfOpenWindows(const QStringList& dataTexts = {})
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            if (auto result = checkAccessibleTree(w, dataTexts); !result)
                return result;
    return ::testing::AssertionSuccess();
}

} // namespace tarnwick::testing
