#pragma once
// A one-line field that edits a name from data (a preset's, a link's label, a spacer's, one an
// import file or an export gives). A mark that reorders what follows it would draw
// "Report <U+202E>fdp.exe" as "Report exe.pdf" in the field while the label beside it writes the
// mark out: the field shows the name as the labels do ("\u202E"). What the user types is kept as
// typed: the field keeps the name itself and takes each edit into it, so six typed characters
// "\u202E" stay six characters (shown with their backslash doubled, as every label shows them),
// while a mark pasted or committed by an input method stays a mark.
#include <QLineEdit>
#include <QString>

#include <vector>

namespace tarnwick::ui {

// `name` as every place shows it (platform::spelledName): each reordering mark and control
// character written out, and a run of backslashes that would otherwise read back as part of one
// doubled, so that for every text x withMarksReadBack(withMarksWrittenOut(x)) == x.
QString withMarksWrittenOut(const QString& name);
// The name a shown text stands for: each written-out character ("\u" and four capital
// hexadecimal digits of a reordering mark or control character after an odd run of backslashes)
// read back into it, and such a run halved.
QString withMarksReadBack(const QString& shown);

class NameField : public QLineEdit {
public:
    explicit NameField(QWidget* parent = nullptr);
    explicit NameField(const QString& name, QWidget* parent = nullptr);

    // Shows `name`, its marks written out.
    void setName(const QString& name);
    // The name the field stands for now. Read this, never text(), whose marks are written out.
    QString name() const;

private:
    void takeEdit();
    void show(const QString& name, qsizetype cursorInName);

    QString name_;
    QString shown_; // what name_ was last shown as
};

} // namespace tarnwick::ui
