/*
 * Lays out two sections, each with a button that opens a wizard, and leaves the backup work itself
 * to those wizards. Both buttons go through showSheet(), which gets the wizard widget from the
 * page registry and notes it in the slot belonging to that button. The slot is what limits each
 * wizard to one sheet at a time. Labels that need the secondary text colour are gathered in a list
 * during construction, and one theme callback recolours them together with the icons.
 */
#include "app/settings/DataManagementDetailView.h"

#include "app/ui/SettingsBlocks.h"
#include "app/ui/SettingsControls.h"
#include "app/ui/SettingsStyle.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick::settings {

namespace {

// A row of a title, a wrapping caption and a button at the right.
QWidget* actionRow(const QString& title, const QString& caption, QPushButton* button, std::vector<QLabel*>& captions)
{
    // The row starts without a parent, so the caller must hand it to a container that takes it
    // over.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* text = new QVBoxLayout;
    text->setSpacing(8);
    auto* heading = new QLabel(title);
    heading->setFont(textFont(TextStyle::subheadline, QFont::Medium));
    heading->setAccessibleName(title);
    followTextColor(heading);
    auto* line = wrappingLabel(caption);
    line->setFont(textFont(TextStyle::caption));
    // Only the caption is listed for the caller's theme callback; the heading follows the text
    // colour through followTextColor().
    captions.push_back(line);
    text->addWidget(heading);
    text->addWidget(line);
    // Joining the row's layout also makes the two labels children of the row, since the nested
    // layout had no widget of its own until now.
    layout->addLayout(text, 1);
    layout->addWidget(button, 0, Qt::AlignVCenter);
    return row;
}

} // namespace

DataManagementDetailView::DataManagementDetailView(const SettingsPageContext& context, QWidget* parent)
    : QWidget(parent), context_(context)
{
    PageFrame frame = makePageFrame(this);
    frame.column->addWidget(new SettingsPageHeader(
        "Backup & Restore", "Export a backup of your presets or import presets from a backup file.", frame.body));
    QVBoxLayout* sections = addSubColumn(frame.column, 24);
    std::vector<QLabel*> captions;

    auto* exportSection = new SettingsSection("Export Backup", "Save your presets and related Tarnwick data to a JSON backup.");
    exportSection->setContentSpacing(16);
    export_ = new QPushButton("Export Backup");
    export_->setAccessibleName("Export Backup");
    export_->setProperty("symbolName", "square.and.arrow.up");
    exportSection->addContent(actionRow("Create a backup file", "Exports your presets, dock layouts, and folder stacks.",
                                        export_, captions));
    sections->addWidget(exportSection);

    auto* importSection =
        new SettingsSection("Import Backup", "Import presets from a backup or add presets shared by someone else.");
    importSection->setContentSpacing(16);
    import_ = new QPushButton("Import Backup");
    import_->setAccessibleName("Import Backup");
    import_->setProperty("symbolName", "square.and.arrow.down");
    // The prominent one of the two.
    import_->setDefault(true);
    importSection->addContent(actionRow("Import a backup file",
                                        "Adds presets from a backup file or from presets shared by someone else.",
                                        import_, captions));
    auto* note = new QWidget;
    auto* noteRow = new QHBoxLayout(note);
    noteRow->setContentsMargins(0, 0, 0, 0);
    noteRow->setSpacing(10);
    QLabel* noteIcon = symbolLabel("info.circle.fill", 14, note);
    noteIcon->setContentsMargins(0, 1, 0, 0);
    noteRow->addWidget(noteIcon, 0, Qt::AlignTop);
    QLabel* noteText = wrappingLabel(
        "Imported presets are added to your library. Existing presets are not removed during import.", note);
    noteText->setFont(textFont(TextStyle::callout));
    captions.push_back(noteText);
    noteRow->addWidget(noteText, 1, Qt::AlignTop);
    importSection->addContent(note);
    sections->addWidget(importSection);
    frame.column->addStretch(1);

    QObject::connect(export_, &QPushButton::clicked, this, [this] { showSheet(SettingsEmbed::exportWizard, exportSheet_); });
    QObject::connect(import_, &QPushButton::clicked, this, [this] { showSheet(SettingsEmbed::importWizard, importSheet_); });

    // The list is copied into the callback, so it must be complete by this point: two captions
    // from actionRow() and the import note, three labels in all. Button icons are drawn anew
    // because a pixmap does not change colour with the theme.
    SettingsTheme::follow(this, [this, captions, noteIcon] {
        const auto colors = SettingsTheme::instance().colors();
        for (QLabel* caption : captions)
            caption->setStyleSheet(colorStyle(SettingsTheme::color(colors.secondaryTextColor)));
        setSymbol(noteIcon, "info.circle.fill", SettingsTheme::color(colors.accentColor), 14);
        const QColor text = SettingsTheme::color(colors.textColor);
        export_->setIcon(symbolIcon("square.and.arrow.up", text, 14));
        import_->setIcon(symbolIcon("square.and.arrow.down", text, 14));
    });
}

void DataManagementDetailView::showSheet(SettingsEmbed wizard, QPointer<QWidget>& slot)
{
    // A sheet that is still open makes a further click do nothing. The slot empties itself when
    // the sheet is deleted, and the next click then builds a fresh wizard.
    if (slot)
        return;
    QWidget* sheet = SettingsPageRegistry::shared().makeEmbed(wizard, context_);
    if (!sheet)
        return;
    // A sheet: a window-modal dialog on the settings window, gone when it closes.
    sheet->setParent(window(), Qt::Dialog);
    // Modality has to be set before the sheet is shown, as a change on a visible window has no
    // effect.
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The slot is a reference to the page's own member, so the accessors in the header see the
    // sheet from here on.
    slot = sheet;
    // An embed need not be a QDialog. A plain widget is shown with show() and still blocks its
    // window through the modality set above.
    if (auto* dialog = qobject_cast<QDialog*>(sheet))
        dialog->open();
    else
        sheet->show();
}

} // namespace tarnwick::settings
