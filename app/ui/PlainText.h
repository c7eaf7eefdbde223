#pragma once
// Text that came from data (a preset's name, a note, a link's label, a file name) is shown as it
// stands: a name such as "<b>Work</b>" or "<img src=…>" is never read as markup. Qt reads a
// label's, a tooltip's and a message box's text as rich text when it merely looks like HTML, so
// everything that shows such text goes through these.
#include <QLabel>
#include <QString>

class QMessageBox;
class QWidget;

namespace tarnwick::ui {

// `text` spelled as names are (platform::spelledName), its line breaks kept: the marks that
// reorder what is drawn (U+061C, U+200E/F, U+202A-202E, U+2066-2069) and control characters
// written out as "\u202E", "\u001B": a name such as "Report <U+202E>fdp.exe" must not read
// "Report exe.pdf". Text that spells one keeps its backslashes doubled ("\\u202E"), so a name
// typed that way never looks like one holding the mark.
QString withBidiControlsVisible(const QString& text);

// `text` set on `label` as plain text, reordering marks written out.
void setPlainText(QLabel* label, const QString& text);
// A new plain-text label showing `text`.
QLabel* plainTextLabel(const QString& text, QWidget* parent = nullptr);
// A tooltip that shows `text` as it stands: unchanged when Qt would not take it for rich text,
// otherwise escaped into a paragraph that keeps its white space.
QString plainToolTip(const QString& text);
// That tooltip on `widget`; `text` itself becomes its accessible description (which Qt would
// otherwise take from the tooltip, markup and all).
void setPlainToolTip(QWidget* widget, const QString& text);
// The message box's title, text and informative text as plain text with reordering marks
// written out (call after setting them: the informative text's label exists only once it is set).
void makeTextsPlain(QMessageBox* box);

// A one-line plain-text label that gives way to the controls beside it: the whole text when it has
// room, else cut with an ellipsis at `mode` to its width; the whole text stays its accessible name
// and becomes its tooltip while cut. It never asks for more than an ellipsis's width.
class ElidingLabel : public QLabel {
public:
    explicit ElidingLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideRight);
    ElidingLabel(const QString& text, QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideRight);

    void setFullText(const QString& text);
    QString fullText() const { return fullText_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QString oneLine() const;
    void relayout();
    void elide();

    QString fullText_;
    Qt::TextElideMode mode_;
};

} // namespace tarnwick::ui
