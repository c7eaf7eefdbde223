#include "app/ui/PlainText.h"

#include "app/ui/NameField.h"
#include "platform/foundation/Text.h"


#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>

namespace tarnwick::ui {

QString withBidiControlsVisible(const QString& text)
{
    // The names' spelling, as the name fields show it, but for line breaks: a label or message of
    // several lines keeps them.
    if (!text.contains(QLatin1Char('\n')))
        return withMarksWrittenOut(text);
    return QString::fromStdString(platform::spelledName(text.toStdString(), true));
}

void setPlainText(QLabel* label, const QString& text)
{
    label->setTextFormat(Qt::PlainText);
    label->setText(withBidiControlsVisible(text));
}

QLabel* plainTextLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    setPlainText(label, text);
    return label;
}

QString plainToolTip(const QString& given)
{
    const QString text = withBidiControlsVisible(given);
    if (!Qt::mightBeRichText(text))
        return text;
    return "<p style=\"white-space:pre-wrap\">" + text.toHtmlEscaped() + "</p>";
}

void setPlainToolTip(QWidget* widget, const QString& text)
{
    widget->setToolTip(plainToolTip(text));
    // Qt hands a widget's tooltip to assistive technology as its description when it has none
    // of its own, markup and all: it gets the text itself.
    widget->setAccessibleDescription(text);
}

void makeTextsPlain(QMessageBox* box)
{
    box->setTextFormat(Qt::PlainText);
    // For text not yet written out: a second pass would double the backslashes of the first.
    box->setWindowTitle(withBidiControlsVisible(box->windowTitle()));
    box->setText(withBidiControlsVisible(box->text()));
    if (!box->informativeText().isEmpty())
        box->setInformativeText(withBidiControlsVisible(box->informativeText()));
    for (auto* label : box->findChildren<QLabel*>())
        if (label->objectName() == QLatin1String("qt_msgbox_label")
            || label->objectName() == QLatin1String("qt_msgbox_informativelabel"))
            label->setTextFormat(Qt::PlainText);
}

ElidingLabel::ElidingLabel(QWidget* parent, Qt::TextElideMode mode) : ElidingLabel(QString(), parent, mode) {}

ElidingLabel::ElidingLabel(const QString& text, QWidget* parent, Qt::TextElideMode mode) : QLabel(parent), mode_(mode)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidingLabel::setFullText(const QString& text)
{
    fullText_ = text;
    setAccessibleName(text);
    relayout();
}

// One line: spelled as a name is, its line breaks and tabs written out like its other controls.
QString ElidingLabel::oneLine() const
{
    return withMarksWrittenOut(fullText_);
}

QSize ElidingLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(oneLine()) + 2 + m.left() + m.right(), QLabel::sizeHint().height()};
}

QSize ElidingLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(QStringLiteral("W…")) + m.left() + m.right(),
            QLabel::minimumSizeHint().height()};
}

void ElidingLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidingLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        relayout();
}

void ElidingLabel::relayout()
{
    updateGeometry();
    // Laid out again now rather than on the next turn of the loop, so the text is elided to the
    // width it gets from the start (a row's name arrives after the row's first layout).
    if (auto* parent = parentWidget(); parent && parent->layout() && parent->isVisible())
        parent->layout()->activate();
    elide();
}

void ElidingLabel::showEvent(QShowEvent* event)
{
    QLabel::showEvent(event);
    elide();
}

void ElidingLabel::elide()
{
    const QString line = oneLine();
    // Not laid out yet: the whole text, until the label has its width.
    if (!isVisible()) {
        if (line != text())
            setText(line);
        setPlainToolTip(this, QString());
        return;
    }
    const QString shown = fontMetrics().elidedText(line, mode_, contentsRect().width());
    if (shown != text())
        setText(shown);
    setPlainToolTip(this, shown == line ? QString() : fullText_);
}

} // namespace tarnwick::ui
