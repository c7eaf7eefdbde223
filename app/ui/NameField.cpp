#include "app/ui/NameField.h"

#include "platform/foundation/Text.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace tarnwick::ui {

namespace {

// Whether the name's spelling writes `c` out (platform::spelledName): a reordering mark or a
// control character. Every one lies in the Basic Multilingual Plane: one UTF-16 unit is one.
bool isMark(QChar c)
{
    return platform::isWrittenOutInNames(c.unicode());
}

int hexDigit(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    return -1;
}

// The mark that `text` writes out at `at` ("u" and four capital hex digits), if it writes one.
std::optional<QChar> writtenMarkAt(const QString& text, qsizetype at)
{
    if (at + 5 > text.size() || text[at] != QLatin1Char('u'))
        return std::nullopt;
    char16_t value = 0;
    for (qsizetype i = at + 1; i < at + 5; ++i) {
        const int digit = hexDigit(text[i]);
        if (digit < 0)
            return std::nullopt;
        value = static_cast<char16_t>(value * 16 + digit);
    }
    const QChar mark(value);
    return isMark(mark) ? std::optional<QChar>(mark) : std::nullopt;
}

qsizetype backslashesFrom(const QString& text, qsizetype at)
{
    qsizetype end = at;
    while (end < text.size() && text[end] == QLatin1Char('\\'))
        ++end;
    return end - at;
}

} // namespace

QString withMarksWrittenOut(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size();) {
        const QChar c = name[i];
        if (c == QLatin1Char('\\')) {
            const qsizetype run = backslashesFrom(name, i);
            const qsizetype next = i + run;
            // Doubled where the run meets something that reads back as a mark: a mark (written
            // out below, its own backslash then making the run odd) or text that spells one.
            const bool meetsMark = next < name.size() && (isMark(name[next]) || writtenMarkAt(name, next));
            out += QString(meetsMark ? 2 * run : run, QLatin1Char('\\'));
            i = next;
            continue;
        }
        if (isMark(c))
            out += QString::asprintf("\\u%04X", static_cast<unsigned>(c.unicode()));
        else
            out += c;
        ++i;
    }
    return out;
}

QString withMarksReadBack(const QString& shown)
{
    QString out;
    out.reserve(shown.size());
    for (qsizetype i = 0; i < shown.size();) {
        if (shown[i] != QLatin1Char('\\')) {
            out += shown[i++];
            continue;
        }
        const qsizetype run = backslashesFrom(shown, i);
        const qsizetype next = i + run;
        const auto mark = writtenMarkAt(shown, next);
        if (!mark) {
            out += QString(run, QLatin1Char('\\'));
            i = next;
            continue;
        }
        out += QString(run / 2, QLatin1Char('\\'));
        if (run % 2 == 1) {
            out += *mark;
            i = next + 5;
        } else {
            i = next; // the "u…" stays text
        }
    }
    return out;
}

namespace {

// Where each character of `name` ends in `shown`, its written-out form: a mark takes six
// characters, a backslash of a doubled run two, everything else one.
std::vector<qsizetype> shownEnds(const QString& name, const QString& shown)
{
    std::vector<qsizetype> ends;
    ends.reserve(static_cast<std::size_t>(name.size()));
    qsizetype at = 0;
    for (qsizetype i = 0; i < name.size();) {
        if (name[i] == QLatin1Char('\\')) {
            // The run is doubled when the shown text holds at least twice as many here.
            const qsizetype run = backslashesFrom(name, i);
            const qsizetype each = backslashesFrom(shown, at) >= 2 * run ? 2 : 1;
            for (qsizetype k = 0; k < run; ++k)
                ends.push_back(at += each);
            i += run;
            continue;
        }
        ends.push_back(at += isMark(name[i]) ? 6 : 1);
        ++i;
    }
    return ends;
}

} // namespace

NameField::NameField(QWidget* parent) : NameField(QString(), parent) {}

NameField::NameField(const QString& name, QWidget* parent) : QLineEdit(parent)
{
    setName(name);
    // Connected first, so the field's own handlers of the same edit already see the name.
    connect(this, &QLineEdit::textEdited, this, [this] { takeEdit(); });
    // Text set by code stands for the name it writes out.
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (text() != shown_) {
            shown_ = text();
            name_ = withMarksReadBack(shown_);
        }
    });
}

void NameField::setName(const QString& name)
{
    show(name, -1);
}

QString NameField::name() const
{
    return name_;
}

void NameField::show(const QString& name, qsizetype cursorInName)
{
    name_ = name;
    shown_ = withMarksWrittenOut(name);
    if (text() != shown_)
        setText(shown_);
    if (cursorInName > 0)
        setCursorPosition(static_cast<int>(shownEnds(name, shown_)[static_cast<std::size_t>(cursorInName - 1)]));
    else if (cursorInName == 0)
        setCursorPosition(0);
}

void NameField::takeEdit()
{
    // The edit replaced one stretch of the shown text, ending where the cursor now is: what lies
    // before and after it stands for the same characters of the name as before; what was put in
    // is taken as it came (typed text as typed, a pasted mark as a mark), and a written-out mark
    // the edit cut into leaves its remaining characters as text.
    const QString before = shown_;
    const QString now = text();
    if (now == before)
        return;
    const qsizetype cursor = cursorPosition();
    qsizetype tail = now.size() - cursor;
    if (tail > before.size() || now.mid(cursor) != before.right(tail)) {
        tail = 0;
        while (tail < now.size() && tail < before.size() && now[now.size() - 1 - tail] == before[before.size() - 1 - tail])
            ++tail;
    }
    qsizetype head = 0;
    const qsizetype headRoom = std::min(now.size(), before.size()) - tail;
    while (head < headRoom && now[head] == before[head])
        ++head;
    head = std::min(head, now.size() - tail);
    const QString inserted = now.mid(head, now.size() - tail - head);

    const std::vector<qsizetype> ends = shownEnds(name_, before);
    const qsizetype tailStart = before.size() - tail;
    QString kept;
    QString left;
    QString right;
    QString after;
    for (qsizetype i = 0, begin = 0; i < name_.size(); begin = ends[static_cast<std::size_t>(i)], ++i) {
        const qsizetype end = ends[static_cast<std::size_t>(i)];
        if (end <= head)
            kept += name_[i];
        else if (begin >= tailStart)
            after += name_[i];
        else if (name_[i] == QLatin1Char('\\') && end - begin == 2) {
            // One backslash shown doubled: gone when either half is, kept when text went between.
            if (std::max(begin, head) >= std::min(end, tailStart))
                left += name_[i];
        } else {
            // A written-out mark cut by the edit: what of it stays in view is text now.
            if (begin < head)
                left += before.mid(begin, head - begin);
            if (end > tailStart)
                right += before.mid(std::max(begin, tailStart), end - std::max(begin, tailStart));
        }
    }
    const QString taken = kept + left + inserted;
    show(taken + right + after, taken.size());
}

} // namespace tarnwick::ui
