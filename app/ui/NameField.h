#pragma once
// A one-line field that edits a name from data (a preset's, or one an import file or an export
// gives). A mark that reorders what follows it would draw "Report <U+202E>fdp.exe" as
// "Report exe.pdf" in the field while the label beside it writes the mark out: the field writes
// it out the same way ("\u202E"), also when one is typed or pasted, and reads it back into the
// mark when the name is taken, so a name kept as it is stores exactly the characters it had.
#include <QLineEdit>
#include <QString>

namespace tarnwick::ui {

// `name` with each reordering mark written out as the labels write it. A run of backslashes that
// would otherwise read back as part of a mark is doubled, so that for every text x
// withMarksReadBack(withMarksWrittenOut(x)) == x.
QString withMarksWrittenOut(const QString& name);
// The name a field's text stands for: each written-out mark ("\u" and four capital hexadecimal
// digits of a reordering mark after an odd run of backslashes) read back into the mark, and such
// a run halved.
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
    void writeOutTypedMarks();
};

} // namespace tarnwick::ui
