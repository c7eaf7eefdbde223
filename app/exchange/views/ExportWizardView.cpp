/*
 * Builds the export dialog and carries the chosen presets from the store to a written file. The
 * rows edit the entries of items_ in place and then call the dialog's refresh(), which derives the
 * counter, the visible page and the Export button from those entries. An export runs from
 * prepareExport() through a metadata read on the thread pool back to the main queue, then to
 * openSavePanel() and handleSaveAnswer(). Callbacks that may arrive after the dialog is gone hold
 * a weak reference to alive_ and test it before touching the view.
 */
#include "app/exchange/views/ExportWizardView.h"

#include "app/ui/ReadableColors.h"

#include <QCheckBox>
#include <QFrame>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/exchange/ExportDocument.h"
#include "app/exchange/SafariWebAppService.h"
#include "app/exchange/views/Controls.h"
#include "app/presets/PresetAppList.h"
#include "core/model/DockPreset.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/plist/AtomicFile.h"
#include "app/ui/NameField.h"
#include "app/ui/PlainText.h"
#include "app/ui/ScrolledAccessibility.h"

namespace tarnwick {

using namespace exchange_views;
using namespace std::chrono_literals;

namespace {

// Shown for a missing or empty preset name, and also the first export name of such a preset, so it
// can end up in the written file.
const char* kUntitled = "Untitled Preset";

} // namespace

// The row keeps a reference to the item, not a copy. The item must stay at its address as long as
// the row is in use, which is why the rows are rebuilt whenever items_ is refilled.
PresetSelectionRow::PresetSelectionRow(PresetSelectionItem& item, std::function<void()> changed, QWidget* parent)
    : QWidget(parent), item_(item), changed_(std::move(changed))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(12);
    check_ = symbolButton("", "", this);
    check_->setStyleSheet("font-size: 15pt; border: none;");
    // The item changes first, then the row redraws from it, and the owner is told last, so its
    // count already includes this click.
    connect(check_, &QPushButton::clicked, this, [this] {
        item_.isSelected = !item_.isSelected;
        refresh();
        if (changed_)
            changed_();
    });
    row->addWidget(check_);
    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    const std::string name = item_.preset->name().value_or("");
    auto* title = label(QString::fromStdString(name.empty() ? kUntitled : name), this, "font-weight: 500;");
    text->addWidget(title);
    const auto apps = decodePresetAppList(item_.preset->apps()).apps;
    const auto stacks = item_.preset->folderStacksArray();
    text->addWidget(label(QString("%1 apps • %2 items").arg(apps.size()).arg(stacks.size()), this,
                          "font-size: 9pt; " + *kSecondary));
    row->addLayout(text);
    row->addStretch();
    name_ = new ui::NameField(QString::fromStdString(item_.exportName), this);
    name_->setPlaceholderText("Export name");
    name_->setAccessibleName("Export name");
    name_->setFixedWidth(150);
    // Each change goes straight into the item. Nothing has to be collected from the rows at export
    // time, and a name typed before deselecting is still there when the preset is chosen again.
    connect(name_, &QLineEdit::textChanged, this, [this] { item_.exportName = name_->name().toStdString(); });
    row->addWidget(name_);
    refresh();
}

// Brings the widgets in line with the item. It does not call changed_, so the owner can refresh
// many rows and update itself once.
void PresetSelectionRow::refresh()
{
    check_->setText(item_.isSelected ? "☑" : "☐");
    // The mark in the system blue while chosen, else in the secondary colour: each deepened where
    // it would not read on the sheet (a thin glyph, computed with a margin).
    const QColor ground = ui::over(palette().color(QPalette::Window), QApplication::palette().color(QPalette::Window));
    const QColor mark = ui::readableTint(item_.isSelected ? chosenTint() : palette().color(QPalette::PlaceholderText),
                                         ground, ui::kDrawnTextContrast);
    check_->setStyleSheet(QString("font-size: 15pt; border: none; color: %1;").arg(mark.name()));
    // Named after its preset: the list repeats the box on every row.
    const std::string name = item_.preset->name().value_or("");
    const QString what = (item_.isSelected ? "Deselect " : "Select ") + QString::fromStdString(name.empty() ? kUntitled : name);
    check_->setAccessibleName(what);
    ui::setPlainToolTip(check_, what);
    // Hidden while not chosen; the text stays in the item.
    name_->setVisible(item_.isSelected);
    // Written only when the two differ: a refresh whose item already matches leaves the field and
    // its cursor untouched.
    if (name_->name().toStdString() != item_.exportName)
        name_->setName(QString::fromStdString(item_.exportName));
}

// The store context is held by reference and must outlive the dialog. The constructor reads no
// presets; that waits for the first show.
ExportWizardView::ExportWizardView(platform::ManagedObjectContext& viewContext, FileChooser* chooser, QWidget* parent)
    : QDialog(parent), context_(viewContext), chooser_(chooser)
{
    // chooser_ is the pointer used from here on; ownChooser_ only keeps the fallback alive, and a
    // chooser passed in is not owned.
    if (!chooser_) {
        ownChooser_ = std::make_unique<QtFileChooser>();
        chooser_ = ownChooser_.get();
    }
    setWindowTitle("Export Presets");
    setAccessibleName("Export Presets");
    setFixedSize(600, 500);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(20, 20, 20, 20);
    headerColumn->setSpacing(16);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(label("Export Presets", header, "font-size: 17pt; font-weight: 600;"));
    titleRow->addStretch();
    auto* cancelTop = button("Cancel", header, true);
    // The footer has a Cancel too: a screen reader tells the two apart.
    cancelTop->setAccessibleName("Cancel export");
    connect(cancelTop, &QPushButton::clicked, this, [this] { reject(); });
    titleRow->addWidget(cancelTop);
    headerColumn->addLayout(titleRow);
    headerColumn->addWidget(
        label("Select which presets to export and customize their names for the export file.", header, *kSecondary));
    folders_ = new QCheckBox("Include folders (Good for backups only)", header);
    folders_->setAccessibleName(folders_->text());
    // includeFolders_ follows the check box, also when the box is set from code.
    connect(folders_, &QCheckBox::toggled, this, [this](bool on) { includeFolders_ = on; });
    headerColumn->addSpacing(8);
    headerColumn->addWidget(folders_);
    column->addWidget(header);
    column->addWidget(divider(this, true));

    auto* bar = new QWidget(this);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(20, 12, 20, 12);
    auto* all = button("Select All", bar, true);
    connect(all, &QPushButton::clicked, this, [this] { setAllSelected(true); });
    auto* none = button("Deselect All", bar, true);
    connect(none, &QPushButton::clicked, this, [this] { setAllSelected(false); });
    barRow->addWidget(all);
    barRow->addWidget(none);
    barRow->addStretch();
    counter_ = label("", bar, "font-size: 9pt; " + *kSecondary);
    counter_->setWordWrap(false);
    barRow->addWidget(counter_);
    column->addWidget(bar);
    column->addWidget(divider(this, true));

    body_ = new QStackedWidget(this);
    auto* scroll = new QScrollArea(body_);
    ui::nameScrollArea(scroll, "Presets to export");
    scroll->setWidgetResizable(true);
    auto* list = new QWidget(scroll);
    rows_ = new QVBoxLayout(list);
    rows_->setContentsMargins(12, 8, 12, 8);
    // This stretch stays the last entry of the layout and holds the rows at the top; rebuildRows()
    // inserts in front of it.
    rows_->addStretch();
    scroll->setWidget(list);
    // The order of the pages matters: refresh() picks index 0 for this list and index 1 for the
    // empty message.
    body_->addWidget(scroll);
    auto* empty = new QWidget(body_);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setSpacing(16);
    emptyColumn->addStretch();
    for (auto* l : {label("▭", empty, "font-size: 36pt; " + *kSecondary),
                    label("No Presets Found", empty, "font-size: 15pt; font-weight: 500;"),
                    label("Create some presets first to export them.", empty, *kSecondary)}) {
        l->setAlignment(Qt::AlignCenter);
        emptyColumn->addWidget(l);
    }
    emptyColumn->addStretch();
    body_->addWidget(empty);
    column->addWidget(body_, 1);
    column->addWidget(divider(this, true));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 16, 16, 16);
    footer->addStretch();
    auto* cancel = button("Cancel", this);
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    footer->addWidget(cancel);
    export_ = button("Export", this);
    export_->setDefault(true);
    connect(export_, &QPushButton::clicked, this, [this] { prepareExport(); });
    footer->addWidget(export_);
    column->addLayout(footer);
    // With nothing loaded yet this shows the empty page and "0 of 0 selected", and disables
    // Export.
    refresh();
}

// The flag falls before any member is destroyed. Afterwards the weak references expire, so a late
// callback stops in either case.
ExportWizardView::~ExportWizardView() { *alive_ = false; }

void ExportWizardView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A show event can come more than once, for example when a minimised window is restored.
    // Loading again would throw away the selection and the typed names. The flag is set before
    // loading, so a failed load is not repeated by the next show.
    if (!loaded_) {
        loaded_ = true;
        loadPresets();
    }
}

// Goes through the check box so that its mark and includeFolders_ cannot differ; the toggled
// handler sets the field.
void ExportWizardView::setIncludeFolders(bool on) { folders_->setChecked(on); }

// Replaces the items and rows, and with them every selection and export name. When the fetch
// fails, the old items and rows stay and an alert tells why.
void ExportWizardView::loadPresets()
{
    auto request = DockPreset::fetchRequest();
    request.sortDescriptors = {{"name", true}};
    auto found = context_.fetch<DockPreset>(request);
    if (!found) {
        showAlert("Export Error", QString::fromStdString("Failed to load presets: " + found.error().localizedDescription));
        return;
    }
    items_.clear();
    for (const auto& preset : *found) {
        const std::string name = preset->name().value_or("");
        // Every preset starts chosen, under its stored name. The id is new on each load, so it
        // does not identify a preset across loads.
        items_.push_back({platform::Uuid::generate(), preset, true, name.empty() ? kUntitled : name});
    }
    rebuildRows();
    refresh();
}

void ExportWizardView::rebuildRows()
{
    // Deleting a widget also takes it out of its layout, which leaves only the stretch. The
    // deletion is immediate, so this must not be called from a handler of one of these rows.
    for (auto* row : rowViews_)
        delete row;
    rowViews_.clear();
    // Taken by reference, because the row stores the reference: a copy would be gone after the
    // loop step, and edits would not reach items_.
    for (auto& item : items_) {
        auto* row = new PresetSelectionRow(item, [this] { refresh(); }, rows_->parentWidget());
        // Inserts before the closing stretch: the first row goes to index 0 when count is 1, the
        // second to index 1 when count is 2, which keeps the order of items_.
        rows_->insertWidget(rows_->count() - 1, row);
        rowViews_.push_back(row);
    }
}

void ExportWizardView::setAllSelected(bool selected)
{
    // Writes the items directly and then redraws the rows, so the dialog's own refresh runs once
    // and not once per row.
    for (auto& item : items_)
        item.isSelected = selected;
    for (auto* row : rowViews_)
        row->refresh();
    refresh();
}

void ExportWizardView::refresh()
{
    const auto chosen = std::count_if(items_.begin(), items_.end(), [](const auto& i) { return i.isSelected; });
    counter_->setText(QString("%1 of %2 selected").arg(chosen).arg(items_.size()));
    counter_->setAccessibleName(counter_->text());
    body_->setCurrentIndex(items_.empty() ? 1 : 0);
    // Export needs at least one chosen preset and no metadata read under way.
    export_->setEnabled(chosen > 0 && !isProcessingMetadata_);
}

// Starts an export and returns at once; the save panel opens when the metadata has arrived. A
// second call during the read does nothing.
void ExportWizardView::prepareExport()
{
    if (isProcessingMetadata_)
        return;
    isProcessingMetadata_ = true;
    refresh();
    // The app entries are gathered here, so the pool job owns plain strings and does not reach
    // into the presets from another thread.
    std::vector<std::string> entries;
    for (const auto& item : items_)
        if (item.isSelected)
            for (auto& entry : decodePresetAppList(item.preset->apps()).apps)
                entries.push_back(std::move(entry));
    // The property-list tool blocks: the metadata is read on the pool and handed back here.
    std::weak_ptr<bool> alive = alive_;
    // The job only passes `this` along. The test of the flag and the use of the view both happen
    // in the task on the main queue.
    platform::ThreadPool::shared().post([alive, this, entries = std::move(entries)] {
        auto metadata = SafariWebAppService().extractMetadata(entries);
        platform::MainQueue::shared().post([alive, this, metadata = std::move(metadata)] {
            if (auto flag = alive.lock(); !flag || !*flag)
                return;
            metadata_ = metadata;
            // Cleared before refresh(), which reads it to enable Export again; after a cancelled
            // panel a new export can then be started.
            isProcessingMetadata_ = false;
            refresh();
            openSavePanel();
        });
    });
}

void ExportWizardView::openSavePanel()
{
    FileChooser::Request request;
    request.mode = FileChooser::Mode::save;
    request.title = "Export Presets";
    request.proposedName = ExportDocument::kDefaultFileName;
    std::weak_ptr<bool> alive = alive_;
    // The answer may come long after this call returns, and a chooser passed in can outlive the
    // dialog, hence the test of the flag.
    chooser_->choose(this, request, [alive, this](const FileChooser::Answer& answer) {
        if (auto flag = alive.lock(); flag && *flag)
            handleSaveAnswer(answer);
    });
}

// The answer has three outcomes: a value with an empty list means cancelled, no value means the
// panel failed with an error text, and otherwise the first path is the target.
void ExportWizardView::handleSaveAnswer(const FileChooser::Answer& answer)
{
    if (answer && answer->empty())
        return; // cancelled: nothing changes
    if (!answer) {
        showAlert("Export Error", QString::fromStdString(answer.error()));
        return;
    }
    // Filled from items_ as they stand when the answer arrives, together with the metadata read
    // before the panel opened.
    ExportDocument document;
    for (const auto& item : items_)
        if (item.isSelected)
            document.presets.push_back({item.preset, item.exportName});
    document.includeFolders = includeFolders_;
    document.appMetadata = metadata_;
    auto written = platform::writeFileAtomically(answer->front(), document.fileContents());
    // After a failed write the dialog stays open with its selection, so the user can export again
    // to another place.
    if (!written) {
        showAlert("Export Error", QString::fromStdString(written.error()));
        return;
    }
    showAlert("Export Successful", "Selected presets have been exported successfully!");
    std::weak_ptr<bool> alive = alive_;
    // Leaves the message readable for a second. The dialog may be destroyed within that time, so
    // the task tests the flag as well.
    platform::MainQueue::shared().postAfter(1000ms, [alive, this] {
        if (auto flag = alive.lock(); flag && *flag)
            accept();
    });
}

void ExportWizardView::showAlert(const QString& title, const QString& message)
{
    // At most one alert is kept. alert_ is a QPointer and turns null once the closed box deletes
    // itself, so it never points to a dead box.
    if (alert_)
        alert_->close();
    // The icon depends on the exact title: any text other than "Export Error" gives the
    // information icon.
    alert_ = new QMessageBox(title == "Export Error" ? QMessageBox::Warning : QMessageBox::Information, title, message,
                             QMessageBox::Ok, this);
    // The message names folders and files: shown as they stand.
    ui::makeTextsPlain(alert_);
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    alert_->setWindowModality(Qt::WindowModal);
    alert_->setAccessibleName(title);
    if (auto* ok = alert_->button(QMessageBox::Ok))
        ok->setAccessibleName("OK");
    // open() does not block, so the caller goes on while the alert is showing; handleSaveAnswer()
    // needs that to start its closing timer.
    alert_->open();
}

} // namespace tarnwick
