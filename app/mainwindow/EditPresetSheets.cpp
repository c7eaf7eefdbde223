// The preset editor's alerts, sheets and pickers: the application, folder and file pickers, the
// action settings and the custom spacer wizard, the custom spacer delete and the update alerts,
// the dock item settings sheet and the URL bookmark dialog.
#include "app/actions/views/ActionSettingsView.h"
#include "app/mainwindow/AppPickerDialog.h"
#include "app/mainwindow/EditPresetView.h"
#include "app/ui/ReadableColors.h"
#include "app/mainwindow/MainWindowStyle.h"
#include "app/ui/AccessibleComboBox.h"
#include "app/ui/NameField.h"
#include "app/ui/PlainText.h"
#include "app/ui/SheetStyle.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// A warning alert over `parent`, closed for good when it closes.
QMessageBox* warningAlert(QWidget* parent, const QString& title, const QString& text)
{
    // No standard button is requested, so the alert shows just the buttons its caller adds, each
    // with its own role. Because the box deletes itself on closing, a caller that keeps the
    // pointer in a member must clear it when the alert finishes.
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

// A button of the alert, named by its title.
QPushButton* addAlertButton(QMessageBox* box, const QString& title, QMessageBox::ButtonRole role)
{
    // The box owns the new button. The returned pointer is what a finished handler compares with
    // clickedButton() to learn the answer, so callers keep it for each choice they act on.
    auto* button = box->addButton(title, role);
    button->setAccessibleName(title);
    return button;
}

// A sheet over `parent` of a fixed `size`, named `title` (its window title, accessible name and
// centred heading), closed for good when it closes; its column is 20 apart.
struct Sheet {
    // Both pointers are borrowed: the parent widget owns the dialog and the dialog owns the
    // layout. Neither may be used once the sheet has closed.
    QDialog* dialog;
    QVBoxLayout* layout;
};
Sheet makeSheet(QWidget* parent, const QString& title, QSize size, const ThemeColors& colors)
{
    auto* dialog = new QDialog(parent);
    dialog->setWindowTitle(title);
    dialog->setAccessibleName(title);
    dialog->setFixedSize(size);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Passing the dialog installs this as its top-level layout, so widgets and nested layouts
    // added later become the dialog's children and are deleted with it.
    auto* layout = new QVBoxLayout(dialog);
    layout->setSpacing(20);
    auto* heading = actionviews::textLabel(title, actionviews::TextStyle::title2, themeColor(colors.textColor));
    heading->setAlignment(Qt::AlignHCenter);
    layout->addWidget(heading);
    return {dialog, layout};
}

QPushButton* prominentButton(const QString& text, const ThemeColors& colors)
{
    auto* button = new QPushButton(text);
    button->setAccessibleName(text);
    // In a dialog, Enter in a text field presses the default button. If another auto-default
    // button such as Cancel has the focus, Enter presses that one instead.
    button->setDefault(true);
    // The theme's text colour where it reads on the primary fill (Default's teal, light or dark),
    // else the one of its two text colours that does.
    const QColor fill = themeColor(colors.primaryColor);
    // The disabled rule replaces the background alone; text colour, radius and padding still come
    // from the first rule. It shows in the bookmark dialog while a field is empty.
    button->setStyleSheet(QString("QPushButton { background: %1; color: %2; border-radius: 6px; padding: 5px 16px; }"
                                  " QPushButton:disabled { background: %3; }")
                              .arg(cssColor(fill), cssColor(ui::readableTextOn(fill, themeColor(colors.textColor),
                                                                               ui::kDrawnTextContrast)),
                                   cssColor(themeColor(colors.primaryColor, 0.4))));
    return button;
}

// Cancel and the prominent `confirm` button, centred 20 apart, at the foot of `layout`.
struct SheetButtons {
    // Borrowed pointers to buttons the dialog owns. Nothing is connected yet: each sheet decides
    // what its two buttons do.
    QPushButton* cancel;
    QPushButton* confirm;
};
SheetButtons addSheetButtons(QVBoxLayout* layout, const QString& confirm, const ThemeColors& colors)
{
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(20);
    buttons->addStretch();
    auto* cancel = new QPushButton("Cancel");
    cancel->setAccessibleName("Cancel");
    auto* confirmButton = prominentButton(confirm, colors);
    buttons->addWidget(cancel);
    buttons->addWidget(confirmButton);
    buttons->addStretch();
    // Both buttons were created without a parent. Joining the row to a layout already installed on
    // the dialog gives them one, and with it their owner.
    layout->addLayout(buttons);
    return {cancel, confirmButton};
}

// "Display As" of the dock item settings: one exclusive checkable button per option.
QLayout* displayAsSegments(EditPresetModel& model, QDialog* sheet)
{
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    // A button group is not a widget and no layout adopts it, so the sheet is made its parent to
    // delete it.
    auto* group = new QButtonGroup(sheet);
    for (const auto& option : EditPresetModel::displayAsOptions()) {
        auto* button = new QPushButton(QString::fromStdString(EditPresetModel::capitalized(option)));
        button->setAccessibleName(button->text());
        button->setCheckable(true);
        // If the stored value matches none of the options, no segment starts checked and the field
        // keeps its value until the user clicks one.
        button->setChecked(option == model.itemSettings().displayAs);
        group->addButton(button);
        segments->addWidget(button);
        // The clicked signal comes from a press, not from setChecked, so the initial state above
        // writes nothing back. The option is captured by value, while the model is captured by
        // reference and must live as long as the sheet.
        QObject::connect(button, &QPushButton::clicked, sheet,
                         [&model, option] { model.itemSettings().displayAs = option; });
    }
    group->setExclusive(true);
    return segments;
}

// A menu of `options` (shown capitalised) bound to one field of the dock item settings.
QComboBox* settingsPicker(EditPresetModel& model, QDialog* sheet, const std::vector<std::string>& options,
                          std::string EditPresetModel::ItemSettings::*field, const QString& name)
{
    ui::nameDropDownsByLabel();
    auto* combo = new QComboBox;
    combo->setAccessibleName(name);
    // Each item shows the capitalised word and carries the raw one as its data: "name" appears as
    // "Name" but goes back into the settings as "name".
    for (const auto& option : options)
        combo->addItem(QString::fromStdString(EditPresetModel::capitalized(option)), QString::fromStdString(option));
    // findData gives -1 for a value that is not among the options, which leaves the menu without a
    // selection and the field unchanged. This has to come before the connection below: adding the
    // first item already selects index 0, and a connected handler would then overwrite the field
    // with the first option.
    combo->setCurrentIndex(combo->findData(QString::fromStdString(model.itemSettings().*field)));
    // The member pointer selects the field to write, so one function serves both "Show As" and
    // "Sort By". A choice changes just the model's draft; saveDockItemSettings is what stores it.
    QObject::connect(combo, &QComboBox::currentIndexChanged, sheet, [&model, combo, field] {
        model.itemSettings().*field = combo->currentData().toString().toStdString();
    });
    return combo;
}

} // namespace

void EditPresetView::showApplicationPicker()
{
    AppPickerDialog picker(this);
    if (picker.exec() != QDialog::Accepted)
        return;
    // No position is passed, so placement is left to addApp's default. With three applications
    // chosen, addApp runs three times, in the order the picker returns them.
    for (const auto& path : picker.selectedApplications())
        model_->addApp(platform::Url::fileURL(path, true));
}

void EditPresetView::showFolderPicker()
{
    QString folder = QFileDialog::getExistingDirectory(this, "Choose a Folder", QDir::homePath(),
                                                       QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // A cancelled picker returns an empty string, and then nothing is added.
    if (!folder.isEmpty())
        model_->addFolder(platform::Url::fileURL(folder.toStdString(), true));
}

void EditPresetView::showFilePicker()
{
    QString file = QFileDialog::getOpenFileName(this, "Choose a File", QString(), QString(), nullptr,
                                                QFileDialog::DontUseNativeDialog);
    if (!file.isEmpty())
        model_->addFile(platform::Url::fileURL(file.toStdString(), false));
}

void EditPresetView::showActionSettings(const std::string& appURL, const std::string& appName)
{
    // The callback can outlive the model, for example when the editor is replaced while the sheet
    // is open. The QPointer becomes null in that case and the reload is skipped.
    presentActionSettings(window(), model_->preset(), appURL, appName, [model = QPointer<EditPresetModel>(model_)] {
        if (model)
            model->reloadAppRows();
    });
}

void EditPresetView::showCustomSpaceWizard(const EditPresetModel::CustomSpaceSheetContext& context)
{
    // The wizard is an optional service. An empty function gets a message here, since calling it
    // would throw.
    const auto& present = model_->services().presentCustomSpaceWizard;
    if (!present) {
        QMessageBox::information(this, "Custom Spacer", "The custom spacer wizard is not available.");
        return;
    }
    QPointer<EditPresetModel> model = model_;
    // The context is copied into the callback because the caller's reference may be gone when the
    // wizard finishes. It brings back the edited row's URL and position, by which the model can
    // tell an edit from a new spacer, even if the list holds the same entry twice.
    present(this, model_->appURLs(), context.editingCustomSpaceURL, [model, context](const platform::Url& bundle) {
        if (model)
            model->handleCustomSpaceResult(bundle, context);
    });
}

void EditPresetView::showCustomSpaceAlert()
{
    auto* box = warningAlert(this, "Delete Custom Spacer",
                             "This Custom Spacer will be removed from this preset. Would you also like to delete the "
                             "app file from disk?");
    auto* presetOnly = addAlertButton(box, "Remove from Preset Only", QMessageBox::AcceptRole);
    auto* fileToo = addAlertButton(box, "Delete App File Too", QMessageBox::DestructiveRole);
    // Escape and closing the window count as a click on Cancel, so they take the same path as the
    // button.
    box->setEscapeButton(addAlertButton(box, "Cancel", QMessageBox::RejectRole));
    customSpaceAlert_ = box;
    // The box is still valid in this handler, because delete-on-close removes it through a
    // deferred deletion after finished has been emitted.
    connect(box, &QMessageBox::finished, this, [this, box, presetOnly, fileToo] {
        auto* clicked = box->clickedButton();
        customSpaceAlert_ = nullptr;
        // Each way of closing ends in one of three model calls, so the delete the model holds as
        // pending does not stay open. The last branch also covers a close without a clicked
        // button.
        if (clicked == presetOnly)
            model_->removeCustomSpaceFromPresetOnly();
        else if (clicked == fileToo)
            model_->deleteCustomSpaceAppFileToo();
        else
            model_->cancelCustomSpaceDelete();
    });
    // open() returns at once and leaves the alert modal to its window, so the answer arrives
    // through the finished handler and no code may follow here that expects it.
    box->open();
}

void EditPresetView::showUpdateAlert()
{
    auto* box = warningAlert(this, "Update from Current Dock",
                             "This will replace all content with your current dock layout. This action cannot be "
                             "undone.");
    auto* cancel = addAlertButton(box, "Cancel", QMessageBox::RejectRole);
    auto* update = addAlertButton(box, "Update", QMessageBox::DestructiveRole);
    // Cancel is the default as well as the escape button, so pressing Enter by reflex does not
    // replace the preset's content.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    updateAlert_ = box;
    // The view is the context object of both this connection and the zero timer inside it. If the
    // view is destroyed first, the update is dropped instead of running on a dead object.
    connect(box, &QMessageBox::finished, this, [this, box, update] {
        const bool confirmed = box->clickedButton() == update;
        updateAlert_ = nullptr;
        // The alert has closed before the Dock is read.
        if (confirmed)
            QTimer::singleShot(0, this, [this] { model_->updateFromCurrentDock(); });
    });
    box->open();
}

void EditPresetView::showItemSettingsSheet()
{
    // This copy of the shared pointer goes into the Save handler, so the item being edited stays
    // alive and stays the same even if the model's selection changes while the sheet is open.
    auto item = model_->selectedFolderStack();
    if (!item)
        return;
    const auto colors = currentThemeColors();
    const Sheet made = makeSheet(this, "Dock Item Settings", QSize(400, 350), colors);
    auto* sheet = made.dialog;
    auto* layout = made.layout;
    // An item without a path gets no name line, and the form follows the heading directly.
    if (auto path = item->path()) {
        auto* name = actionviews::textLabel(QString::fromStdString(ItemRowText::lastComponent(*path)),
                                            actionviews::TextStyle::subheadline, themeColor(colors.secondaryTextColor));
        name->setAlignment(Qt::AlignHCenter);
        layout->addWidget(name);
    }
    auto* form = new QFormLayout;
    // The row labels end in a colon: a label and the control it names never share one name.
    form->addRow("Display As:", displayAsSegments(*model_, sheet));
    form->addRow("Show As:", settingsPicker(*model_, sheet, EditPresetModel::showAsOptions(),
                                            &EditPresetModel::ItemSettings::showAs, "Show As"));
    form->addRow("Sort By:", settingsPicker(*model_, sheet, EditPresetModel::sortOrderOptions(),
                                            &EditPresetModel::ItemSettings::sortOrder, "Sort By"));
    layout->addLayout(form);
    layout->addStretch();
    const SheetButtons buttons = addSheetButtons(layout, "Save", colors);
    auto* save = buttons.confirm;
    connect(buttons.cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    connect(save, &QPushButton::clicked, sheet, [this, sheet, item] {
        // A refused save keeps the sheet open with its choices.
        if (model_->saveDockItemSettings(item))
            sheet->accept();
    });
    // Cancel and Escape both end in reject(), so this one connection covers them. A successful
    // save calls accept(), which does not emit rejected, and the model's cancel is not run after
    // it.
    connect(sheet, &QDialog::rejected, this, [this] { model_->cancelDockItemSettings(); });
    connect(sheet, &QObject::destroyed, this, [this] { itemSettingsSheet_ = nullptr; });
    itemSettingsSheet_ = sheet;
    sheet->open();
}

void EditPresetView::showURLDialog()
{
    const auto colors = currentThemeColors();
    const Sheet made = makeSheet(this, "Add URL Bookmark", QSize(400, 250), colors);
    auto* dialog = made.dialog;
    auto* layout = made.layout;
    auto* form = new QFormLayout;
    // The fields start with the texts the model holds, so the dialog shows whatever was left there
    // when it opens.
    auto* url = new QLineEdit(QString::fromStdString(model_->newURLString));
    url->setAccessibleName("URL");
    url->setPlaceholderText("URL");
    auto* label = new ui::NameField(QString::fromStdString(model_->newURLLabel));
    label->setAccessibleName("Label");
    label->setPlaceholderText("Label");
    // The row labels end in a colon: a label and the field it names never share one name.
    form->addRow("URL:", url);
    form->addRow("Label:", label);
    layout->addLayout(form);
    const SheetButtons buttons = addSheetButtons(layout, "Add", colors);
    auto* add = buttons.confirm;
    // Copies both fields into the model on each edit, since addURLBookmark takes no arguments and
    // reads them there. Add is enabled when neither field is empty: a typed URL with a blank label
    // keeps it disabled.
    auto update = [this, url, label, add] {
        model_->newURLString = url->text().toStdString();
        model_->newURLLabel = label->name().toStdString();
        add->setEnabled(!url->text().isEmpty() && !label->text().isEmpty());
    };
    // Run once by hand because textChanged has not fired yet; with two empty fields, Add starts
    // disabled.
    update();
    connect(url, &QLineEdit::textChanged, dialog, update);
    connect(label, &QLineEdit::textChanged, dialog, update);
    connect(buttons.cancel, &QPushButton::clicked, dialog, [this, dialog] {
        model_->cancelURLBookmark();
        dialog->reject();
    });
    // The model checks the link and shows its own toast on refusal. The dialog then stays open
    // with the typed text, ready to be corrected.
    connect(add, &QPushButton::clicked, dialog, [this, dialog] {
        if (model_->addURLBookmark())
            dialog->accept();
    });
    connect(dialog, &QObject::destroyed, this, [this] { urlDialog_ = nullptr; });
    urlDialog_ = dialog;
    dialog->open();
}

} // namespace tarnwick
