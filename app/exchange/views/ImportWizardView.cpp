/*
 * Shows the steps of an import model in a dialog of its own and turns clicks into calls on that
 * model. The constructor builds what stays: the header, the slot for a page and the lower buttons.
 * refresh() then puts a new page for the model's current step into the slot, sets the buttons and
 * opens the alert, success panel or guide that the model asks for. The model answers through
 * onChange, which leads to refresh(), and onDismiss, which closes the dialog. Which presets are
 * opened and whether a name is being edited is kept in the view, because pages are thrown away at
 * a refresh.
 */
#include "app/exchange/views/ImportWizardView.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/exchange/views/Controls.h"
#include "app/exchange/views/PaletteColors.h"
#include "app/exchange/views/ImportPresetRow.h"
#include "app/exchange/views/SafariWebAppCreationView.h"
#include "app/ui/PlainText.h"
#include "app/ui/ReadableColors.h"
#include "app/ui/ScrolledAccessibility.h"

namespace tarnwick {

using namespace exchange_views;

namespace {

// A centred column: symbol, title, text.
QVBoxLayout* centredColumn(QWidget* page, const std::string& symbol, const QString& symbolColour, const QString& title,
                           const QString& text)
{
    auto* layout = new QVBoxLayout(page);
    // Only the upper stretch is added here. Callers put their own widgets under the text and then
    // close the column with a second stretch, which centres the whole. The stretch is item 0 of
    // the layout and the symbol item 1.
    layout->addStretch();
    layout->addWidget(symbolImage(symbol, symbolColour, 48, page), 0, Qt::AlignHCenter);
    auto* t = label(title, page, "font-size: 17pt; font-weight: bold;");
    t->setAlignment(Qt::AlignCenter);
    layout->addWidget(t);
    auto* x = label(text, page, *kSecondary);
    x->setAlignment(Qt::AlignCenter);
    layout->addWidget(x);
    return layout;
}

// The full size; showEvent() cuts it down on a small screen.
const QSize kWizardSize(700, 600);

// A prominent button: the theme's primary colour as its fill (as the other windows take it, not
// the system's blue), its title in a colour that reads on that fill.
QPushButton* prominent(const QString& text, QWidget* parent)
{
    auto* b = button(text, parent);
    const auto colors = paletteColors(b->palette());
    // Chosen from the fill, so a light primary colour and a dark one can get different title
    // colours.
    const QColor title = ui::readableTextOn(colors.primary);
    // Held back, it reads as unavailable: the theme's surface and secondary text, with their opacity.
    const auto rgba = [](const QColor& c) {
        // QColor::name() gives #rrggbb and drops the alpha, so the disabled colours are written
        // out with it: opaque white becomes rgba(255, 255, 255, 1).
        return QString("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
    };
    b->setStyleSheet(QString("QPushButton { background: %1; color: %2; border-radius: 6px; padding: 4px 14px;"
                             " font-weight: 600; }"
                             "QPushButton:disabled { background: %3; color: %4; }")
                         .arg(colors.primary.name(), title.name(), rgba(colors.surface), rgba(colors.secondaryText)));
    return b;
}

} // namespace

// Both callbacks are set before the first refresh(), and that call comes last, because it uses the
// step labels, the page slot and both navigation buttons.
ImportWizardView::ImportWizardView(ImportWizardModel::Services services, std::optional<platform::Url> downloadURL,
                                   FileChooser* chooser, QWidget* parent)
    : QDialog(parent)
    , model_(std::make_unique<ImportWizardModel>(std::move(services), std::move(downloadURL)))
    , chooser_(chooser)
{
    // After this block chooser_ is not null. A chooser passed in stays the caller's, while the
    // fallback is owned by the view and dies with it.
    if (!chooser_) {
        ownChooser_ = std::make_unique<QtFileChooser>();
        chooser_ = ownChooser_.get();
    }
    setWindowTitle("Import Presets");
    setFixedSize(kWizardSize);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* header = new QWidget(this);
    auto* headerLayout = new QVBoxLayout(header);
    auto* titleRow = new QHBoxLayout();
    titleRow->addWidget(label("Import Presets", header, "font-size: 20pt; font-weight: bold;"));
    titleRow->addStretch();
    auto* cancel = button("Cancel", header, true);
    cancel->setObjectName("cancel");
    // The dialog is not closed here: the model decides, and closes it through onDismiss.
    connect(cancel, &QPushButton::clicked, this, [this] { model_->cancel(); });
    titleRow->addWidget(cancel);
    headerLayout->addLayout(titleRow);
    auto* stepRow = new QHBoxLayout();
    for (ImportStep step : kAllImportSteps) {
        auto* l = label({}, header);
        // The step's title is escaped into its coloured marks.
        l->setTextFormat(Qt::RichText);
        // The step's value is its index into steps_, which has three slots. A further step needs a
        // larger array, and the values must run from 0.
        steps_[static_cast<int>(step)] = l;
        stepRow->addWidget(l);
    }
    stepRow->addStretch();
    headerLayout->addLayout(stepRow);
    layout->addWidget(header);
    layout->addWidget(divider(this));

    // Holds one page at a time. With its stretch of 1 it takes the height that the header and the
    // buttons leave.
    pageHost_ = new QVBoxLayout();
    layout->addLayout(pageHost_, 1);

    layout->addWidget(divider(this));
    auto* nav = new QHBoxLayout();
    nav->setContentsMargins(16, 12, 16, 12);
    back_ = button("Back", this);
    connect(back_, &QPushButton::clicked, this, [this] { model_->previousStep(); });
    nav->addWidget(back_);
    nav->addStretch();
    forward_ = prominent("Next", this);
    forward_->setDefault(true);
    connect(forward_, &QPushButton::clicked, this, [this] { model_->forward(); });
    nav->addWidget(forward_);
    layout->addLayout(nav);

    // A refresh replaces the page and with it the name field, so while a name is edited the
    // model's changes are not drawn; otherwise the field would vanish under the cursor.
    model_->onChange = [this] {
        if (!editingName_)
            refresh();
    };
    // done() and not reject(): reject() is overridden to ask the model to cancel, which would lead
    // back into the model. The result is Rejected whatever ended the import, so a host cannot tell
    // success from it.
    model_->onDismiss = [this] { done(QDialog::Rejected); };
    refresh();
}

void ImportWizardView::keepReturnForForward()
{
    // Return belongs to the forward button (or, after the import, to the panel's "OK"). A button
    // that is auto-default takes Return for itself whenever it has the focus, so that Return on
    // a focused "Cancel" would close the wizard; none of the others is. Space still presses
    // the focused button.
    for (auto* b : findChildren<QPushButton*>()) {
        // Climbs to the nearest dialog above the button. For the alert's "OK" that is the message
        // box, not the wizard, so the button is left alone.
        const QWidget* owner = b->parentWidget();
        while (owner && owner != this && !qobject_cast<const QDialog*>(owner))
            owner = owner->parentWidget();
        if (owner != this)
            continue; // a button of the guide or an alert: their own dialogs decide
        // Once the success panel exists its "OK" takes over from the forward button, so that
        // Return does not press a button lying behind the panel.
        const bool takesReturn = successOK_ ? b == successOK_ : b == forward_;
        b->setAutoDefault(takesReturn);
        b->setDefault(takesReturn);
    }
}

ImportWizardView::~ImportWizardView()
{
    // Both callbacks are cut before close(), so that nothing the model does while closing can call
    // refresh() or done() on a dialog that is being destroyed.
    model_->onChange = nullptr;
    model_->onDismiss = nullptr;
    model_->close();
}

void ImportWizardView::showEvent(QShowEvent* event)
{
    // On a screen shorter (or narrower) than the wizard, as 800 by 600 is under its menu bar, it
    // keeps to the screen so that its buttons stay on it; its pages scroll or give way.
    if (QScreen* shownOn = screen())
        setFixedSize(kWizardSize.boundedTo(shownOn->availableGeometry().size()));
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimised window is restored.
    // They are passed over, so that appear() answers just a show made by the program.
    if (!event->spontaneous())
        model_->appear();
}

// QDialog::reject() is not called, so the dialog stays open until the model calls onDismiss.
void ImportWizardView::reject() { model_->cancel(); }

void ImportWizardView::chooseFile()
{
    // If the answer comes when the wizard is already gone, the pointer is null and the answer is
    // dropped. Capturing a bare `this` would leave it dangling.
    QPointer<ImportWizardView> self(this);
    chooser_->choose(this, {FileChooser::Mode::open, "Select Import File", {"JSON (*.json)"}, {}},
                     [self](const FileChooser::Answer& answer) {
                         if (self)
                             self->model_->handleFileImport(answer);
                     });
}

void ImportWizardView::updateStepIndicator()
{
    // Steps are compared by value. With 1 as the current step, step 0 takes the success tint, step
    // 1 the chosen tint and step 2 the secondary colour.
    int current = static_cast<int>(model_->currentStep());
    for (ImportStep step : kAllImportSteps) {
        int i = static_cast<int>(step);
        // Steps still to come in the theme's secondary text colour (a fixed grey is too faint on
        // some themes' grounds).
        const QString secondary = palette().color(QPalette::PlaceholderText).name();
        // A finished step's dot is the only mark that tells it from the current one: each reads
        // as a mark on the header.
        QString colour = i < current    ? readableOnWindow(successTint())
                         : i == current ? readableOnWindow(chosenTint())
                                        : secondary;
        QString text = QString("%1  %2").arg(i + 1).arg(importStepTitle(step));
        // arg() with three strings fills the places in one pass, so a "%1" inside a title would
        // not be replaced. The title is escaped because the label reads rich text.
        steps_[i]->setText(QString("<span style='color:%1'>●</span> <span style='%2'>%3</span>")
                               .arg(colour, i <= current ? "" : "color: " + secondary + ";", text.toHtmlEscaped()));
        // The plain text, without the dot and the markup, is what assistive tools get.
        steps_[i]->setAccessibleName(text);
    }
}

QWidget* ImportWizardView::fileSelectionPage()
{
    auto* page = new QWidget(this);
    // A running download is tested first. After it, no link means the user picks a file, and the
    // last case is a link whose download is not running.
    if (model_->isDownloading()) {
        auto* layout = centredColumn(page, "arrow.down.circle.fill", readableOnWindow(chosenTint()), "Downloading preset...",
                                     "Please wait while we fetch your preset from Quenlo");
        auto* progress = new QProgressBar(page);
        // A range from 0 to 0 turns the bar into a busy indicator, as no share of the download is
        // known here.
        progress->setRange(0, 0);
        progress->setAccessibleName("Downloading");
        // Index 1 lies between the upper stretch and the symbol, so the bar stands above the
        // symbol.
        layout->insertWidget(1, progress);
        layout->addStretch();
    } else if (!model_->downloadURL()) {
        auto* layout = centredColumn(page, "doc.text", readableOnWindow(chosenTint()), "Select Import File",
                                     "Choose a JSON file containing presets to import");
        auto* choose = prominent("Choose File", page);
        connect(choose, &QPushButton::clicked, this, [this] { chooseFile(); });
        layout->addWidget(choose, 0, Qt::AlignCenter);
        if (const auto& file = model_->selectedFileURL()) {
            auto* panel = new QFrame(page);
            // The same wash goes into the style sheet and into the contrast computation below, so
            // change it here for both: the green has to read on the washed panel, not on the bare
            // window.
            const QColor panelWash(128, 128, 128, 20);
            panel->setStyleSheet("QFrame { background: " + settings::cssRgba(panelWash) + "; border-radius: 8px; }");
            auto* panelLayout = new QVBoxLayout(panel);
            auto* selected = label("✔ File Selected", panel);
            selected->setStyleSheet(
                "color: " + readableOnWindow(successTint(), ui::drawnTextContrast(selected->font()), {panelWash}) + ";");
            panelLayout->addWidget(selected);
            panelLayout->addWidget(label(QString::fromStdString(file->filename().string()), panel, *kSecondary));
            layout->addWidget(panel, 0, Qt::AlignCenter);
        }
        layout->addStretch();
    } else {
        auto* layout = centredColumn(page, "link", readableOnWindow(chosenTint()), "Import from Link", "Importing preset from Quenlo");
        layout->addStretch();
    }
    return page;
}

QWidget* ImportWizardView::previewPage()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* toolbar = new QHBoxLayout();
    toolbar->setContentsMargins(12, 6, 12, 6);
    auto* all = button("Select All", page, true);
    connect(all, &QPushButton::clicked, this, [this] { model_->setAllPresetsSelected(true); });
    auto* none = button("Deselect All", page, true);
    connect(none, &QPushButton::clicked, this, [this] { model_->setAllPresetsSelected(false); });
    toolbar->addWidget(all);
    toolbar->addWidget(none);
    toolbar->addStretch();
    toolbar->addWidget(label(QString::fromStdString(model_->previewCounterText()), page, *kSecondary));
    layout->addLayout(toolbar);
    // Comes before the test for an empty list, so that a file whose presets were all refused still
    // names them above "No Presets Found".
    if (!model_->refusedItems().empty()) {
        // What the file held and is not imported is named before anything is: the rest comes in.
        QString text = "Not imported:";
        for (const auto& item : model_->refusedItems())
            text += "\n" + QString::fromStdString(item);
        auto* refused = label(text, page, *kSecondary);
        refused->setObjectName("refusedItems");
        refused->setContentsMargins(12, 0, 12, 6);
        layout->addWidget(refused);
    }
    layout->addWidget(divider(page));

    if (model_->importPresets().empty()) {
        // A widget of its own, because centredColumn() installs a layout on the widget it gets and
        // the page already has one.
        auto* empty = new QWidget(page);
        centredColumn(empty, "tray", readableOnWindow(paletteColors(palette()).secondaryText), "No Presets Found", "The selected file doesn't contain any valid presets.")
            ->addStretch();
        layout->addWidget(empty, 1);
        return page;
    }
    auto* scroll = new QScrollArea(page);
    ui::nameScrollArea(scroll, "Presets to import");
    scroll->setWidgetResizable(true);
    auto* list = new QWidget(scroll);
    auto* listLayout = new QVBoxLayout(list);
    for (const auto& item : model_->importPresets()) {
        // Copied for the callback below, which runs later, when the model's list may have changed
        // and `item` may no longer be valid.
        platform::Uuid id = item.id;
        ImportPresetRow::Callbacks callbacks;
        // Being open is state of the view and not of the model, so no onChange follows and
        // refresh() is called directly. The id finds the preset again when its row is rebuilt.
        callbacks.setExpanded = [this, id](bool open) {
            if (open)
                expanded_.insert(id);
            else
                expanded_.erase(id);
            refresh();
        };
        // The guide is not opened here: updateAlerts() does so when a refresh finds the model
        // asking for it.
        callbacks.onCreateSafariWebApp = [this](const ImportAppItem& app) { model_->showSafariWebAppGuide(app); };
        // Sets the flag without a refresh, so what changed during the edit is drawn at the next
        // one.
        callbacks.setEditing = [this](bool editing) { editingName_ = editing; };
        listLayout->addWidget(new ImportPresetRow(item, *model_, expanded_.contains(id), callbacks, list));
        listLayout->addWidget(divider(list));
    }
    // Keeps a few rows together at the top instead of spreading them over the height.
    listLayout->addStretch();
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);
    return page;
}

QWidget* ImportWizardView::confirmationPage()
{
    auto* page = new QWidget(this);
    bool importing = model_->isImporting();
    auto* layout = centredColumn(page, importing ? "arrow.clockwise" : "checkmark.circle.fill", readableOnWindow(importing ? chosenTint() : successTint()),
                                 importing ? "Importing Presets..." : "Ready to Import",
                                 importing ? "Please wait while we import your selected presets"
                                           : "Review the import summary below");
    // The summary is for review before the start, so it is left out while the import runs.
    if (!importing) {
        auto* summary = new QFrame(page);
        summary->setStyleSheet("QFrame { background: rgba(128,128,128,0.08); border-radius: 8px; }");
        auto* rows = new QVBoxLayout(summary);
        auto row = [&](const QString& name, int value) {
            auto* line = new QHBoxLayout();
            line->addWidget(label(name, summary));
            line->addStretch();
            line->addWidget(label(QString::number(value), summary));
            rows->addLayout(line);
        };
        row("Presets to import:", model_->selectedPresetCount());
        row("Total apps:", model_->totalSelectedApps());
        row("Total items:", model_->totalSelectedItems());
        // A centred widget shrinks to its size hint, which would draw names and numbers together;
        // the fixed width keeps the numbers in a column at the right.
        summary->setFixedWidth(360);
        layout->addWidget(summary, 0, Qt::AlignCenter);
    }
    layout->addStretch();
    return page;
}

// The page is rebuilt whole, not updated, so anything held just in its widgets is lost. What has
// to outlast a refresh belongs in the model or in a member such as expanded_.
void ImportWizardView::refresh()
{
    updateStepIndicator();
    // Null at the first call, from the constructor.
    if (page_) {
        pageHost_->removeWidget(page_);
        page_->hide();
        // A refresh can start from a click on this very page, as "Select All" does through the
        // model. Deleting at once would destroy the button while its signal is still running.
        // Until the deletion the page stays a child of the dialog, hence the hide().
        page_->deleteLater();
    }
    switch (model_->currentStep()) {
    case ImportStep::fileSelection: page_ = fileSelectionPage(); break;
    case ImportStep::preview: page_ = previewPage(); break;
    case ImportStep::confirmation: page_ = confirmationPage(); break;
    }
    pageHost_->addWidget(page_);

    back_->setVisible(model_->isBackVisible());
    QString forwardTitle = QString::fromStdString(model_->forwardTitle());
    forward_->setText(forwardTitle);
    forward_->setAccessibleName(forwardTitle);
    forward_->setEnabled(model_->isForwardEnabled());
    updateAlerts();
    // A page built after the success panel would lie over it and take its clicks.
    if (successPanel_)
        successPanel_->raise();
    // Comes last: updateAlerts() may just have set successOK_, and the new page brings new push
    // buttons, which are auto-default inside a dialog unless told otherwise.
    keepReturnForForward();
}

// Runs at each refresh, so a window is built only when the model asks for it and its pointer is
// still null; otherwise a second refresh would stack another one on top.
void ImportWizardView::updateAlerts()
{
    if (model_->showError() && !alert_) {
        alert_ = new QMessageBox(QMessageBox::Warning, "Import Error", QString::fromStdString(model_->errorMessage()),
                                 QMessageBox::Ok, this);
        ui::makeTextsPlain(alert_);
        // Deletion on closing resets the QPointer alert_, which lets a later error open a new
        // alert.
        alert_->setAttribute(Qt::WA_DeleteOnClose);
        alert_->setWindowModality(Qt::WindowModal);
        alert_->setAccessibleName("Import Error");
        if (auto* ok = alert_->button(QMessageBox::Ok))
            ok->setAccessibleName("OK");
        // finished comes however the alert is closed, by "OK" or by Escape, so the model's error
        // is dismissed either way.
        connect(alert_, &QMessageBox::finished, this, [this] { model_->dismissError(); });
        // open() returns at once, unlike exec(), so the refresh in progress runs to its end.
        alert_->open();
    }

    if (model_->showSuccess() && !successPanel_) {
        // A plain child of the wizard, outside its layout, so it floats over the page. It has to
        // be sized, placed and raised by hand.
        successPanel_ = new QFrame(this);
        successPanel_->setObjectName("successPanel");
        successPanel_->setStyleSheet("#successPanel { background: palette(window); border: 1px solid palette(mid);"
                                     " border-radius: 12px; }");
        auto* panel = new QVBoxLayout(successPanel_);
        panel->setContentsMargins(32, 24, 32, 24);
        // The system green, deepened where it would not stand out from the panel.
        const QColor ground = ui::over(palette().color(QPalette::Window), QApplication::palette().color(QPalette::Window));
        auto* symbol = label("✔", successPanel_,
                             "font-size: 40pt; color: " + ui::readableTint(successTint(), ground, ui::kDrawnMarkContrast).name() + ";");
        symbol->setAlignment(Qt::AlignCenter);
        panel->addWidget(symbol);
        auto* title = label("Import Successful", successPanel_, "font-size: 17pt; font-weight: bold;");
        title->setAlignment(Qt::AlignCenter);
        panel->addWidget(title);
        panel->addWidget(label("Selected presets have been imported successfully!", successPanel_, *kSecondary));
        auto* ok = prominent("OK", successPanel_);
        successOK_ = ok;
        connect(ok, &QPushButton::clicked, this, [this] { model_->confirmSuccess(); });
        panel->addWidget(ok, 0, Qt::AlignCenter);
        // The centring below needs the final size, so this comes first. In a wizard 700 wide a
        // panel of 400 would be put at x = 150.
        successPanel_->adjustSize();
        successPanel_->move((width() - successPanel_->width()) / 2, (height() - successPanel_->height()) / 2);
        successPanel_->show();
        successPanel_->raise();
        ok->setFocus();
    }

    // The last condition guards the dereference in the next line: the model has to name an app as
    // well as ask for the guide.
    if (model_->showSafariWebAppCreation() && !guide_ && model_->selectedSafariWebAppForCreation()) {
        guide_ = new SafariWebAppCreationView(*model_->selectedSafariWebAppForCreation(), this);
        guide_->setWindowModality(Qt::WindowModal);
        connect(guide_, &QDialog::finished, this, [this] { model_->closeSafariWebAppGuide(); });
        guide_->open();
    }
}

} // namespace tarnwick
