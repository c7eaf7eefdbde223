#pragma once
// Names from data that markup or reordering marks would change, and walks over a window's widgets
// that find every label and tooltip showing one of them as rich text, and every drawn text that
// holds a reordering mark as it is. Each name carries a fragment that survives eliding and that
// rich text would not draw as it stands.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <QWidget>

#include <iterator>
#include <string>
#include <vector>

namespace tarnwick::testing {

struct HostileName {
    const char* name;     // as stored
    const char* fragment; // what rich text would swallow or turn into something else
};

inline const std::vector<HostileName>& hostileNames()
{
    static const std::vector<HostileName> names{
        {"<b>bold</b> Work", "<b>"},
        {"<img src=\"/tmp/tarnwick-red.png\" width=\"40\">", "<img"},
        {"News & <i>more</i>", "<i>"},
        {"R&amp;D\tteam \u202Eevil", "&amp;"},
        {"Report \u202Efdp.exe", "fdp.exe"},
    };
    return names;
}

// Names the walk's fixtures give everything a user names (presets, labels, profiles, files): each
// carries markup that rich text would swallow and a mark that would reorder what follows it, so
// a view that shows one as rich text, or a field or label that draws the mark, fails the walk.
inline QString walkName(std::size_t i)
{
    static const char16_t* const names[] = {
        u"<b>Work</b> \u202Efdp.exe",
        u"Travel <i>&amp;</i> \u2067Trips\u2069",
        u"Music \u202E<u>3pm</u>",
        u"Notes \u200F<s>old</s>",
    };
    return QString::fromUtf16(names[i % std::size(names)]);
}
// All of them, for checks that tell a view's markup from a name's own.
inline QStringList walkNames()
{
    QStringList names;
    for (std::size_t i = 0; i < 4; ++i)
        names << walkName(i);
    return names;
}
inline std::string walkNameText(std::size_t i)
{
    return walkName(i).toStdString();
}
// A walk name as a file or folder is named (no "/" in it): the same markup and mark.
inline std::string walkFileNameText(std::size_t i)
{
    return walkName(i).replace(QStringLiteral("</"), QStringLiteral("<")).toStdString();
}

inline QString hostileName(std::size_t i)
{
    return QString::fromUtf8(hostileNames().at(i).name);
}

// The fragment of a hostile name that `text` holds, or an empty string.
inline QString hostileFragmentIn(const QString& text)
{
    for (const auto& n : hostileNames())
        if (text.contains(QString::fromUtf8(n.fragment)))
            return QString::fromUtf8(n.fragment);
    return {};
}

// "what: text" for each label under `root` (and `root` itself) that shows a hostile name as rich
// text, and each tooltip that Qt would draw as rich text with a hostile name's markup in it.
inline std::vector<std::string> richDataTexts(QWidget* root)
{
    std::vector<std::string> found;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        const QString kind = QString::fromUtf8(w->metaObject()->className());
        if (auto* label = qobject_cast<QLabel*>(w)) {
            const QString text = label->text();
            if (!hostileFragmentIn(text).isEmpty() && label->textFormat() != Qt::PlainText
                && (label->textFormat() == Qt::RichText || Qt::mightBeRichText(text)))
                found.push_back(("label " + kind + " '" + label->objectName() + "': " + text).toStdString());
        }
        // A tooltip Qt takes for rich text may hold a name only escaped whole into one paragraph.
        const QString tip = w->toolTip();
        if (Qt::mightBeRichText(tip)) {
            QTextDocument shown;
            shown.setHtml(tip);
            QString inner = tip;
            inner.remove(QRegularExpression(QStringLiteral("^<p[^>]*>|</p>$")));
            const bool data = !hostileFragmentIn(tip).isEmpty() || !hostileFragmentIn(shown.toPlainText()).isEmpty();
            if (data && inner.contains(QLatin1Char('<')))
                found.push_back(("tooltip of " + kind + " '" + w->accessibleName() + "': " + tip).toStdString());
        }
    }
    return found;
}

// Every top-level window open now, walked.
inline std::vector<std::string> richDataTextsInOpenWindows()
{
    std::vector<std::string> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            for (auto& line : richDataTexts(w))
                found.push_back(std::move(line));
    return found;
}

// Whether `text` holds a mark that reorders what follows it when drawn (a right-to-left override
// turns "Report <U+202E>fdp.exe" into "Report exe.pdf").
inline bool holdsReorderingMark(const QString& text)
{
    static const QRegularExpression marks(QStringLiteral("[\\x{061C}\\x{200E}\\x{200F}\\x{202A}-\\x{202E}\\x{2066}-\\x{2069}]"));
    return text.contains(marks);
}

// "what: text" for each text drawn under `root` (and `root` itself) that holds a reordering mark
// as it is: labels, buttons, window titles, tooltips, the items of drop-downs and lists, and the
// rows of menus. What assistive technology reads (accessible names) may keep the mark, and a text
// field shows what is typed.
inline std::vector<std::string> rawMarkTexts(QWidget* root)
{
    std::vector<std::string> found;
    auto check = [&](const QString& what, const QString& text) {
        if (holdsReorderingMark(text))
            found.push_back((what + ": " + text).toStdString());
    };
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        const QString kind = QString::fromUtf8(w->metaObject()->className()) + " '" + w->objectName() + "'";
        if (auto* label = qobject_cast<QLabel*>(w))
            check("label " + kind, label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            check("button " + kind, button->text());
        if (w->isWindow())
            check("window title " + kind, w->windowTitle());
        check("tooltip of " + kind, w->toolTip());
        if (auto* combo = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < combo->count(); ++i)
                check("drop-down item " + kind, combo->itemText(i));
        if (auto* list = qobject_cast<QListWidget*>(w))
            for (int i = 0; i < list->count(); ++i)
                check("list item " + kind, list->item(i)->text());
        for (QAction* action : w->actions())
            check("menu row " + kind, action->text());
    }
    return found;
}

// Every top-level window open now, walked for raw reordering marks.
inline std::vector<std::string> rawMarkTextsInOpenWindows()
{
    std::vector<std::string> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            for (auto& line : rawMarkTexts(w))
                found.push_back(std::string(w->metaObject()->className()) + ": " + std::move(line));
    return found;
}

// True when a label or tooltip under `root` holds `fragment` (so the walk saw the name at all).
inline bool showsFragment(QWidget* root, const QString& fragment)
{
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        if (auto* label = qobject_cast<QLabel*>(w); label && label->text().contains(fragment))
            return true;
        if (w->toolTip().contains(fragment) || w->toolTip().contains(fragment.toHtmlEscaped()))
            return true;
    }
    return false;
}

} // namespace tarnwick::testing
