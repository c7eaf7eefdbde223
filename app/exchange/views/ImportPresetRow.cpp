/*
 * Builds the widgets for one preset of an import: a header with selection, name, counts and
 * warnings, and below it, when expanded and selected, a line for each app and each folder stack.
 * The row draws the ImportPresetItem as it is at construction and does not change it. Clicks go to
 * the ImportWizardModel with the ids of the preset and entry, or to the callbacks, so a changed
 * item shows only in a row built anew. The handlers keep a plain pointer to the model, which must
 * outlive the row.
 */
#include "app/exchange/views/ImportPresetRow.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/exchange/views/Controls.h"
#include "app/exchange/views/PaletteColors.h"
#include "app/ui/NameField.h"
#include "app/ui/PlainText.h"
#include "app/ui/ReadableColors.h"

namespace tarnwick {

namespace {
// An entry row that is not selected lies on the theme's background at half its opacity.
QString unselectedRowBackground(const QWidget* row)
{
    // Halves the opacity the colour already has instead of setting a fixed one: 1.0 becomes 0.5,
    // and 0.8 becomes 0.4.
    QColor c = exchange_views::paletteColors(row->palette()).background;
    c.setAlphaF(c.alphaF() * 0.5f);
    return QString("background: rgba(%1,%2,%3,%4);").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}
} // namespace

using namespace exchange_views;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// `colour` where it reads on the sheet and on an entry row, selected or not; else a deeper shade
// (with the margin small antialiased text and symbols need).
QString readable(const QColor& colour, const QWidget* w)
{
    const auto colors = paletteColors(w->palette());
    const QColor selectedWash = washOf(chosenTint());
    // Four grounds are tested together: the background, the surface over it, and the selection
    // wash on each of the two. One result then serves a row in either state, and callers need not
    // say which they draw on.
    return ui::readableTint(colour, {colors.background, ui::over(colors.surface, colors.background),
                                             ui::over(selectedWash, colors.background),
                                             ui::over(selectedWash, ui::over(colors.surface, colors.background))},
                             ui::kDrawnSmallTextContrast)
        .name();
}

// A check box as narrow as its mark; its name says what pressing it does.
QCheckBox* selectionBox(bool selected, const QString& what, QWidget* parent)
{
    auto* b = new QCheckBox(parent);
    // The mark is set before the callers connect their handlers, and they listen to clicked, which
    // setChecked() does not emit; building a row therefore changes nothing in the model.
    b->setChecked(selected);
    b->setAccessibleName((selected ? "Deselect " : "Select ") + what);
    ui::setPlainToolTip(b, b->accessibleName());
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

// A text that keeps to one line: counts, warnings and names never wrap.
QLabel* oneLine(const QString& text, QWidget* parent, const QString& style = {})
{
    auto* l = label(text, parent, style);
    // label() turns wrapping on, so it has to be switched off afterwards.
    l->setWordWrap(false);
    return l;
}

// An entry row's frame: the background is the row's own (named), so it does not cascade onto
// the check box and buttons inside.
void frameEntryRow(QWidget* row, bool selected, bool dimmed)
{
    row->setObjectName("entryRow");
    row->setAttribute(Qt::WA_StyledBackground);
    // Unlike the background, the dimmed colour is meant to reach the labels inside. A label with a
    // colour in its own style sheet, such as a badge, keeps that colour, because a widget's own
    // sheet wins over an inherited one.
    row->setStyleSheet("#entryRow { " + (selected ? "background: " + settings::cssRgba(washOf(chosenTint())) + ";" : unselectedRowBackground(row))
                       + " border-radius: 6px; }" + (dimmed ? " QLabel { color: " + readable(paletteColors(row->palette()).secondaryText, row) + "; }" : ""));
}

// The part after the last "/", with trailing slashes ignored: "/data/Docs/" gives "Docs". A text
// without a slash comes back whole, and "/" gives an empty text.
QString lastComponent(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    auto slash = trimmed.rfind('/');
    return q(slash == std::string::npos ? trimmed : trimmed.substr(slash + 1));
}

// Every preset row, and every entry row in it, repeats the same buttons: their names say what
// they act on ("Check if app was installed for Slack"), then in which preset ("… in Work"), for
// a screen reader. The selection box of `own`, named after the entry or preset already, keeps its
// name within the entry.
void nameAfter(QWidget* row, const QString& what, const QString& connector, QAbstractButton* own)
{
    // The search covers all descendants, and the text is appended to the name already there. So it
    // must run once per level, after the buttons exist: the entry's call gives "… for Slack", the
    // preset's later call adds " in Work". An entry's own box is skipped only in the first call
    // and still gets the preset's name.
    for (auto* button : row->findChildren<QAbstractButton*>())
        if (button != own)
            button->setAccessibleName(button->accessibleName() + connector + what);
}

} // namespace

// With 3 of 5 apps and 1 of 2 stacks chosen this reads "3 of 5 apps • 1 of 2 items".
QString ImportPresetRow::countsText(const ImportPresetItem& item)
{
    return QString("%1 of %2 apps • %3 of %4 items")
        .arg(item.selectedAppsCount())
        .arg(item.apps.size())
        .arg(item.selectedFolderStacksCount())
        .arg(item.folderStacks.size());
}

// Apps and folders are added up: two missing apps and one missing folder give "3 missing". With
// none missing the text is empty, and the header then adds no label.
QString ImportPresetRow::missingText(const ImportPresetItem& item)
{
    int missing = item.missingAppsCount() + item.missingFoldersCount();
    return missing >= 1 ? QString("%1 missing").arg(missing) : QString();
}

// Empty when no web app needs setup, which the header takes as nothing to show.
QString ImportPresetRow::setupText(const ImportPresetItem& item)
{
    int n = item.safariWebAppsNeedingSetupCount();
    if (n < 1)
        return {};
    return n == 1 ? QString("%1 Safari Web App need setup").arg(n) : QString("%1 Safari Web Apps need setup").arg(n);
}

// `item` is only read during construction. What the handlers need later is copied into them, so
// the caller may change or drop the item once the row is built.
ImportPresetRow::ImportPresetRow(const ImportPresetItem& item, ImportWizardModel& model, bool isExpanded,
                                 Callbacks callbacks, QWidget* parent)
    : QWidget(parent), model_(&model), callbacks_(callbacks)
{
    setAccessibleName(q(item.originalDTO.name));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    const platform::Uuid presetID = item.id;
    ImportWizardModel* m = &model;

    // Header: the selection box beside two lines, the name with the name field and the expand
    // button, and under it the counts and warnings, which so have the row's width to themselves.
    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 8, 0, 8);
    header->setSpacing(12);
    auto* select = selectionBox(item.isSelected, "preset " + q(item.originalDTO.name), this);
    // Sends the opposite of the state the row was built with, not the box's current mark, so the
    // row has to be rebuilt once the model has changed.
    connect(select, &QCheckBox::clicked, this,
            [m, presetID, selected = item.isSelected] { m->setPresetSelected(presetID, !selected); });
    header->addWidget(select, 0, Qt::AlignTop);

    auto* titleBlock = new QVBoxLayout();
    titleBlock->setSpacing(4);
    auto* nameLine = new QHBoxLayout();
    nameLine->setSpacing(12);
    nameLine->addWidget(oneLine(q(item.originalDTO.name), this, "font-weight: 500; font-size: 14pt;"));
    nameLine->addStretch();
    titleBlock->addLayout(nameLine);
    auto* status = new QHBoxLayout();
    status->setSpacing(8);
    status->addWidget(oneLine(countsText(item), this, *kSecondary));
    if (auto text = missingText(item); !text.isEmpty())
        status->addWidget(oneLine("⚠ " + text, this, "color: " + readable(warningTint(), this) + ";"));
    if (auto text = setupText(item); !text.isEmpty())
        status->addWidget(oneLine("⚠ " + text, this, "color: " + readable(warningTint(), this) + ";"));
    // The same counts feed the two warnings above, so the refresh button is offered only beside at
    // least one warning.
    bool anyMissing = item.missingAppsCount() + item.missingFoldersCount() > 0
        || item.safariWebAppsNeedingSetupCount() > 0;
    // While a refresh runs, the indicator takes the button's place, so no second one can be
    // started from this row.
    if (model.isRefreshing(presetID)) {
        auto* progress = new QProgressBar(this);
        // An empty range makes Qt show a busy indicator without a percentage.
        progress->setRange(0, 0);
        progress->setFixedSize(14, 14);
        progress->setTextVisible(false);
        progress->setAccessibleName("Refreshing");
        status->addWidget(progress);
    } else if (anyMissing) {
        auto* refresh = symbolButton("↻", "Refresh status of missing items", this);
        connect(refresh, &QPushButton::clicked, this, [m, presetID] { m->refreshMissingItems(presetID); });
        status->addWidget(refresh);
    }
    status->addStretch();
    titleBlock->addLayout(status);
    header->addLayout(titleBlock, 1);

    if (item.isSelected) {
        // The name comes from the file and decides what is imported: its marks are shown.
        auto* name = new ui::NameField(q(item.importName), this);
        name->setPlaceholderText("Import name");
        name->setAccessibleName("Import name");
        name->setFixedWidth(150);
        auto setEditing = callbacks.setEditing;
        // textEdited reports typing only, not text set from code. The editing mark is up just
        // during the model call, so the owner can tell a change that comes from this field from
        // any other. setEditing may be left unset.
        connect(name, &QLineEdit::textEdited, this, [m, presetID, setEditing, name] {
            if (setEditing)
                setEditing(true);
            m->setImportName(presetID, name->name().toStdString());
            if (setEditing)
                setEditing(false);
        });
        nameLine->addWidget(name);
    }
    auto* expand = symbolButton(isExpanded ? "⌃" : "⌄", isExpanded ? "Hide details" : "Show details", this);
    connect(expand, &QPushButton::clicked, this,
            [setExpanded = callbacks.setExpanded, isExpanded] { setExpanded(!isExpanded); });
    nameLine->addWidget(expand);
    layout->addLayout(header);

    // A preset that is not selected shows its header alone, even when it is marked as expanded.
    // The buttons are named on this path too, as the constructor ends here.
    if (!(isExpanded && item.isSelected)) {
        nameAfter(this, q(item.originalDTO.name), " in ", select);
        return;
    }

    // Details.
    auto* details = new QWidget(this);
    auto* detailsLayout = new QVBoxLayout(details);
    detailsLayout->setContentsMargins(44, 0, 0, 8);
    detailsLayout->setSpacing(12);
    auto* line = new QFrame(details);
    line->setFrameShape(QFrame::HLine);
    detailsLayout->addWidget(line);

    // The lambda borrows the constructor's locals and is called only within it. The button
    // handlers outlive it, so they hold their own copy of setAll.
    auto section = [&](const QString& title, std::function<void(bool)> setAll) {
        auto* row = new QHBoxLayout();
        row->addWidget(oneLine(title, details, *kSecondary));
        row->addStretch();
        // Apps and items each have the pair: the name says which list it selects.
        auto* all = button("Select All", details, true);
        all->setAccessibleName("Select All " + title);
        connect(all, &QPushButton::clicked, details, [setAll] { setAll(true); });
        auto* none = button("Deselect All", details, true);
        none->setAccessibleName("Deselect All " + title);
        connect(none, &QPushButton::clicked, details, [setAll] { setAll(false); });
        row->addWidget(all);
        row->addWidget(none);
        detailsLayout->addLayout(row);
    };
    if (!item.apps.empty()) {
        section("Apps", [m, presetID](bool on) { m->setAllAppsSelected(presetID, on); });
        for (const auto& app : item.apps) {
            // appRow() creates its widget as a child of this row; adding it to the layout moves it
            // under details.
            detailsLayout->addWidget(appRow(item, app));
        }
    }
    if (!item.folderStacks.empty()) {
        section("Items", [m, presetID](bool on) { m->setAllFolderStacksSelected(presetID, on); });
        for (const auto& stack : item.folderStacks)
            detailsLayout->addWidget(stackRow(item, stack));
    }
    layout->addWidget(details);
    // Must come last: the entry rows have already added their own " for …", and the preset's name
    // belongs behind it.
    nameAfter(this, q(item.originalDTO.name), " in ", select);
}

QWidget* ImportPresetRow::appRow(const ImportPresetItem& item, const ImportAppItem& app)
{
    auto* row = new QWidget(this);
    row->setAccessibleName(q(app.displayName));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(8);
    // A missing app is dimmed, but a spacer is not, whatever its existsOnSystem says.
    frameEntryRow(row, app.isSelected, !app.existsOnSystem && !app.isSpacer);
    ImportWizardModel* m = model_;
    const platform::Uuid presetID = item.id, appID = app.id;
    auto* select = selectionBox(app.isSelected, q(app.displayName), row);
    // As with the preset's box, the opposite of the state at building time is sent, here for one
    // app within its preset.
    connect(select, &QCheckBox::clicked, row,
            [m, presetID, appID, on = app.isSelected] { m->setAppSelected(presetID, appID, !on); });
    layout->addWidget(select);
    if (app.isSpacer)
        layout->addWidget(oneLine("▭", row, "color: " + readable(chosenTint(), row) + ";"));
    layout->addWidget(oneLine(q(app.displayName), row, app.isSelected ? "" : *kSecondary));

    // Shared by the web app and the ordinary app branch below, of which a row takes at most one.
    auto recheck = [m, presetID, appID] { m->recheckApp(presetID, appID); };

    // The order of the tests decides the badge. A spacer is recognised first, then web apps split
    // into installed and needing setup, and the last branch takes ordinary apps that are missing.
    // An ordinary app that exists gets no badge and no further button.
    if (app.isSpacer) {
        layout->addWidget(badge("Dock Spacer", readable(chosenTint(), row), row));
    } else if (app.isSafariWebApp && app.existsOnSystem) {
        layout->addWidget(badge("Already Installed", readable(successTint(), row), row));
    } else if (app.isSafariWebApp) {
        layout->addWidget(badge("Needs Setup", readable(warningTint(), row), row));
        auto* setup = button("Setup Instructions", row, true);
        // The handler keeps copies of the callback and of the app, because the reference to the
        // app ends with the construction of the row. The callback is called without a test and
        // must be set.
        connect(setup, &QPushButton::clicked, row, [cb = callbacks_.onCreateSafariWebApp, app] { cb(app); });
        setup->setStyleSheet("color: " + readable(warningTint(), row) + "; text-decoration: underline;");
        layout->addWidget(setup);
        auto* retest = symbolButton("↻", "Check if Safari Web App was created", row);
        connect(retest, &QPushButton::clicked, row, recheck);
        layout->addWidget(retest);
    } else if (!app.existsOnSystem) {
        layout->addWidget(badge("Missing", readable(failureTint(), row), row));
        // Looked up by display name. Without a suggestion the row offers only the recheck button.
        if (auto suggestion = findDownloadSuggestion(app.displayName)) {
            auto* get = button("Get app now", row, true);
            connect(get, &QPushButton::clicked, row,
                    [m, presetID, appID, s = *suggestion] { m->openDownloadPage(presetID, appID, s); });
            get->setStyleSheet("text-decoration: underline;");
            layout->addWidget(get);
        }
        auto* retest = symbolButton("↻", "Check if app was installed", row);
        connect(retest, &QPushButton::clicked, row, recheck);
        layout->addWidget(retest);
    }
    layout->addStretch();
    // Called once all buttons of the row exist, since later ones would keep their bare names.
    nameAfter(row, q(app.displayName), " for ", select);
    return row;
}

QWidget* ImportPresetRow::stackRow(const ImportPresetItem& item, const ImportFolderStackItem& stack)
{
    const auto& s = stack.originalStack;
    // The first that is not empty wins: the label, then the last part of the path, then "URL". An
    // empty label with the path "/data/Docs/" gives "Docs". The same name is used for the row, its
    // selection box and its buttons.
    QString name = !s.label.empty() ? q(s.label) : !s.path.empty() ? lastComponent(s.path) : QString("URL");
    auto* row = new QWidget(this);
    row->setAccessibleName(name);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(8);
    // Dimmed for any entry that does not exist, while the badge and the recheck button below are
    // for folders only.
    frameEntryRow(row, stack.isSelected, !stack.existsOnSystem);
    ImportWizardModel* m = model_;
    const platform::Uuid presetID = item.id, stackID = stack.id;
    auto* select = selectionBox(stack.isSelected, name, row);
    connect(select, &QCheckBox::clicked, row,
            [m, presetID, stackID, on = stack.isSelected] { m->setFolderStackSelected(presetID, stackID, !on); });
    layout->addWidget(select);
    // The link symbol is the fallback: it stands for every type other than "folder" and "file".
    if (s.itemType == "folder")
        layout->addWidget(symbolImage("folder.fill", readable(chosenTint(), row), 14, row));
    else if (s.itemType == "file")
        layout->addWidget(symbolImage("doc.fill", readable(successTint(), row), 14, row));
    else
        layout->addWidget(symbolImage("link", readable(linkTint(), row), 14, row));
    layout->addWidget(oneLine(name, row, stack.isSelected ? "" : *kSecondary));
    if (!stack.existsOnSystem && s.itemType == "folder") {
        layout->addWidget(badge("Missing", readable(failureTint(), row), row));
        auto* retest = symbolButton("↻", "Check if folder was created", row);
        connect(retest, &QPushButton::clicked, row, [m, presetID, stackID] { m->recheckFolderStack(presetID, stackID); });
        layout->addWidget(retest);
    }
    layout->addStretch();
    // The stretch before it pushes this text to the right edge. Both values are shown as stored,
    // without translation into other words.
    layout->addWidget(oneLine(q(s.displayAs) + " • " + q(s.showAs), row, *kSecondary));
    nameAfter(row, name, " for ", select);
    return row;
}

} // namespace tarnwick
