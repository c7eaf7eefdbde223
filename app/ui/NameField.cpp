#include "app/ui/NameField.h"

#include "platform/foundation/Text.h"

#include <algorithm>
#include <optional>

namespace tarnwick::ui {

namespace {

bool isMark(QChar c)
{
    // Every reordering mark lies in the Basic Multilingual Plane, so one UTF-16 unit is one mark.
    return platform::isBidiControl(c.unicode());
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

NameField::NameField(QWidget* parent) : NameField(QString(), parent) {}

NameField::NameField(const QString& name, QWidget* parent) : QLineEdit(parent)
{
    setName(name);
    // Connected first, so the field's own handlers of the same edit already see it written out.
    connect(this, &QLineEdit::textEdited, this, [this] { writeOutTypedMarks(); });
}

void NameField::setName(const QString& name)
{
    setText(withMarksWrittenOut(name));
}

QString NameField::name() const
{
    return withMarksReadBack(text());
}

void NameField::writeOutTypedMarks()
{
    const QString shown = text();
    if (std::none_of(shown.begin(), shown.end(), isMark))
        return;
    // The cursor keeps its place after what was before it.
    const qsizetype cursor = withMarksWrittenOut(withMarksReadBack(shown.left(cursorPosition()))).size();
    setText(withMarksWrittenOut(withMarksReadBack(shown)));
    setCursorPosition(static_cast<int>(cursor));
}

} // namespace tarnwick::ui
