/*
 * Builds the editor widget for one dock preset and keeps it in step with an EditPresetModel. The
 * constructor lays out header, section pages and add bar once; after that, clicks, keys and drops
 * call the model, and its signals run the refresh methods, which read the new state back into the
 * widgets. Drags and delete keys on the lists come in through eventFilter. Calls that may rebuild
 * a list are mostly queued with a zero timer, so that a row or list is not torn down while it is
 * still handling its own event.
 */
#include "app/mainwindow/EditPresetView.h"

#include "app/exchange/views/PresetShareButton.h"
#include "app/mainwindow/MainWindowAccessibility.h"
#include "app/mainwindow/MainWindowStyle.h"
#include "app/ui/PressStyle.h"
#include "app/ui/ReadableColors.h"
#include "app/mainwindow/ToastView.h"
#include "app/ui/FlowLayout.h"
#include "app/ui/SheetStyle.h"
#include "app/ui/WidgetBuilders.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick {

namespace {

// The least height of the section below the header: about two rows of a list.
constexpr int kSectionMinimumHeight = 120;

// The symbol is part of the visible text alone. The accessible label is what screen readers get
// and also the key addBarButton searches by, so it has to differ from that of the other bar
// buttons.
QPushButton* barButton(const QString& symbol, const QString& title, const QString& accessibleLabel, bool semibold,
                       const ThemeColors& colors, bool dark)
{
    auto* button = new QPushButton(symbol + "  " + title);
    QFont f = button->font();
    f.setPixelSize(13);
    f.setWeight(semibold ? QFont::DemiBold : QFont::Medium);
    button->setFont(f);
    button->setAccessibleName(accessibleLabel);
    button->setToolTip(accessibleLabel);
    button->setMinimumHeight(32);
    // Fixed in both directions keeps the button at its size hint, so a layout cannot squeeze the
    // label.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The font is the button's own, so the style sheet sets none.
    button->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: 0.5px solid %3; border-radius: 12px;"
                                  " padding: 6px 10px; }")
                              .arg(cssColor(themeColor(dark ? colors.textColor : colors.secondaryTextColor)),
                                   cssColor(themeColor(colors.surfaceColor, dark ? 1.0 : 0.65)),
                                   cssColor(dark ? themeColor(colors.borderColor) : themeColor(colors.secondaryTextColor, 0.35))));
    installPressStyle(button);
    return button;
}

// A list whose rows are dragged with a plain-text payload; what a drop does is decided by the
// editor, never by the list itself (so a drag never removes rows on its own).
class RowList : public WidgetRowList {
public:
    // Called with the current row before the drag begins, so the owner can note what is being
    // dragged before the first drag event arrives.
    std::function<void(int row)> onDragStart;

protected:
    void startDrag(Qt::DropActions) override
    {
        auto* current = currentItem();
        // Without a current row there is nothing to drag, and neither the callback nor the drag
        // starts.
        if (!current)
            return;
        if (onDragStart)
            onDragStart(row(current));
        auto* mime = new QMimeData;
        // The text makes the payload valid but is not read back by handleListDrag, which
        // recognises a drag from its own list by the event's source. As it holds no URLs, the
        // other list does not take it for dropped files.
        mime->setText(QString::number(row(current)));
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        // exec runs until the drop or the cancel, and its result is ignored: unlike the base
        // class, this override removes no rows after a move.
        drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
    }
};

// The empty state of a list section: symbol, title and message centred on a light surface.
QWidget* emptyState(const std::string& symbol, const QString& title, const QString& message, const ThemeColors& colors)
{
    auto* box = new QWidget;
    box->setObjectName("emptyState");
    box->setAttribute(Qt::WA_StyledBackground);
    // The selector names the box itself, so the background does not spread to the icon and labels
    // inside it.
    box->setStyleSheet(QString("#emptyState { background: %1; }").arg(cssColor(themeColor(colors.surfaceColor, 0.1))));
    box->setAccessibleName(title);
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(20);
    // This stretch and the one after the texts share the spare height, which centres the content
    // vertically.
    layout->addStretch();
    auto* icon = actionviews::symbolLabel(symbol, 48, themeColor(colors.secondaryTextColor, 0.5));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    auto* titleLabel = actionviews::textLabel(title, actionviews::TextStyle::title2, themeColor(colors.textColor), nullptr,
                                              QFont::DemiBold);
    titleLabel->setAlignment(Qt::AlignHCenter);
    auto* messageLabel = actionviews::textLabel(message, actionviews::TextStyle::body, themeColor(colors.secondaryTextColor));
    messageLabel->setAlignment(Qt::AlignHCenter);
    texts->addWidget(titleLabel);
    texts->addWidget(messageLabel);
    layout->addLayout(texts);
    layout->addStretch();
    return box;
}

std::vector<std::string> fileURLsOf(const QMimeData* mime)
{
    std::vector<std::string> urls;
    for (const auto& url : mime->urls())
        urls.push_back(url.toString(QUrl::FullyEncoded).toStdString());
    return urls;
}

} // namespace

// The order of the steps matters: the build methods connect to model_ and read from it, so it
// comes first; buildAddButtons needs the row made by buildFooter; connectModel needs toast_. The
// model is a child of the view and is therefore still alive while the view's destructor body runs.
EditPresetView::EditPresetView(std::shared_ptr<DockPreset> preset, platform::ManagedObjectContext& context,
                               MainWindowServices services, QWidget* parent)
    : QWidget(parent)
{
    EditPresetModel::Hooks hooks;
    installMainWindowAccessibility();
    model_ = new EditPresetModel(std::move(preset), context, std::move(services), std::move(hooks), this);
    setAccessibleName("Preset Editor");
    const auto colors = currentThemeColors();
    const bool dark = currentColorScheme() == ColorScheme::dark;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader(colors, dark));
    layout->addWidget(ui::divider());
    layout->addWidget(buildSectionArea(colors), 1);
    layout->addWidget(buildFooter(colors));
    toast_ = new ToastView(this);
    // A function is passed instead of a rectangle because the section area moves and changes size
    // with the window; the position has to be worked out when the toast is placed.
    toast_->placeWithin([this] { return listAreaRect(); });
    buildAddButtons(colors, dark);
    connectModel();

    // Quitting (TERM, the menu's Quit) writes a change that still waits for its save.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { model_->flushPendingSave(); });

    // The load runs once the signals are connected, and the refreshes follow it so that they read
    // the loaded state. Calling them by hand fills the widgets even for parts the load does not
    // announce.
    model_->loadPresetData();
    refreshName();
    refreshSections();
    refreshApps();
    refreshDockItems();
    refreshBanner();
}

// The name row, the Pelloray banner, the section picker and the section's description.
QWidget* EditPresetView::buildHeader(const ThemeColors& colors, bool dark)
{
    auto* header = new QWidget;
    header->setObjectName("header");
    header->setAttribute(Qt::WA_StyledBackground);
    // buildNameRow uses the same 0.6 to work out the colour behind the save button. Change both
    // together, or its contrast is computed against the wrong background.
    header->setStyleSheet(QString("#header { background: %1; }").arg(cssColor(themeColor(colors.surfaceColor, 0.6))));
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(20, 20, 20, 20);
    headerLayout->setSpacing(16);
    headerLayout->addLayout(buildNameRow());
    headerLayout->addWidget(buildBanner(colors, dark));
    headerLayout->addLayout(buildSectionPicker());
    // Left empty here; refreshSections fills in the text of the selected section.
    description_ = ui::plainTextLabel(QString());
    description_->setAlignment(Qt::AlignHCenter);
    description_->setStyleSheet(QString("color: %1;").arg(cssColor(themeColor(colors.secondaryTextColor))));
    headerLayout->addWidget(description_);
    return header;
}

// The preset's name with its rename button, or the rename field with save and cancel; then Share.
QLayout* EditPresetView::buildNameRow()
{
    // Holds the widgets of both modes side by side. refreshName shows either the name with its
    // pencil or the field with save and cancel, so switching modes does not rebuild the row.
    auto* nameRow = new QHBoxLayout;
    name_ = new ui::ElidingLabel;
    QFont title = name_->font();
    title.setPointSizeF(title.pointSizeF() * 1.5);
    title.setWeight(QFont::DemiBold);
    name_->setFont(title);
    auto symbolButton = [](const QString& symbol, const QString& name) {
        auto* button = new QPushButton(symbol);
        button->setFlat(true);
        // A glyph is all the button shows: large and heavy enough that its strokes reach their
        // colour.
        QFont glyph = button->font();
        glyph.setPointSizeF(glyph.pointSizeF() * 1.25);
        glyph.setWeight(QFont::DemiBold);
        button->setFont(glyph);
        button->setToolTip(name);
        button->setAccessibleName(name);
        return button;
    };
    renameButton_ = symbolButton("✎", "Rename preset");
    renameField_ = new ui::NameField;
    renameField_->setPlaceholderText("Preset name");
    renameField_->setAccessibleName("Preset name");
    renameField_->setFont(title);
    saveRename_ = symbolButton("✓", "Save rename");
    {
        // The theme's success colour, deepened where it would not read on the header.
        const auto colors = currentThemeColors();
        // The header, and the button's fill while it is held down.
        const QColor header = ui::over(themeColor(colors.surfaceColor, 0.6), themeColor(colors.backgroundColor));
        // The tint has to read on two backgrounds, the header at rest and the darker fill of a
        // pressed button. darker(115) divides the colour's HSV value by 1.15, so a value of 230
        // becomes 200.
        saveRename_->setStyleSheet(QString("color: %1; font-weight: bold;")
                                       .arg(cssColor(ui::readableTint(themeColor(colors.successColor),
                                                                      {header, header.darker(115)}, ui::kDrawnTextContrast))));
    }
    cancelRename_ = symbolButton("✕", "Cancel rename");
    nameRow->addWidget(name_);
    nameRow->addWidget(renameButton_);
    nameRow->addWidget(renameField_, 1);
    nameRow->addWidget(saveRename_);
    nameRow->addWidget(cancelRename_);
    nameRow->addStretch();
    // Share: upload the preset to Quenlo or save it as a file; hidden while renaming.
    auto* share = new PresetShareButton({[this] { return model_->preset(); }, [this] { return model_->appURLs(); },
                                         [this](const std::string& text, bool ok) { model_->showToastMessage(text, ok); }});
    // The button was given functions, not values, so it can ask for the preset and its app list as
    // they are at that moment. Its messages go through the model and come back as the editor's
    // toast.
    nameRow->addWidget(share);
    // The button itself is the receiver, so this connection ends with the button and is not among
    // those the destructor cuts.
    connect(model_, &EditPresetModel::nameChanged, share, [this, share] { share->setVisible(!model_->isRenaming()); });

    connect(renameButton_, &QPushButton::clicked, this, [this] {
        // The field is filled before renaming starts because refreshName decides by its text
        // whether save is enabled. A preset without a name gives an empty field and a disabled
        // save button.
        renameField_->setName(QString::fromStdString(model_->preset()->name().value_or("")));
        model_->startRename();
        renameField_->setFocus();
    });
    // Return and the save button end in the same commit. The name travels through setName and
    // name(), while text() serves just to see whether the field is empty.
    connect(renameField_, &QLineEdit::returnPressed, this, [this] { model_->commitRename(renameField_->name().toStdString()); });
    connect(renameField_, &QLineEdit::textChanged, this, [this](const QString& t) { saveRename_->setEnabled(!t.isEmpty()); });
    connect(saveRename_, &QPushButton::clicked, this, [this] { model_->commitRename(renameField_->name().toStdString()); });
    connect(cancelRename_, &QPushButton::clicked, this, [this] { model_->cancelRename(); });
    return nameRow;
}

// The promotion of the Pelloray integration: its guide, its settings, or away for good.
QWidget* EditPresetView::buildBanner(const ThemeColors& colors, bool dark)
{
    banner_ = new QFrame;
    banner_->setObjectName("banner");
    banner_->setStyleSheet(QString("#banner { background: %1; border-radius: 8px; }")
                               .arg(cssColor(themeColor(colors.accentColor, dark ? 0.1 : 0.08))));
    // The text has the banner's whole width above its buttons, so it wraps instead of being cut
    // in a narrow editor.
    auto* bannerLayout = new QVBoxLayout(banner_);
    bannerLayout->setContentsMargins(10, 10, 10, 10);
    bannerLayout->setSpacing(8);
    auto* textRow = new QHBoxLayout;
    auto* bannerText = new QLabel("Enable Pelloray integration to control additional docks from this preset");
    bannerText->setWordWrap(true);
    textRow->addWidget(bannerText, 1);
    auto* guide = new QPushButton("▶ Watch Guide");
    // The accessible names leave out the drawn glyphs, so a screen reader gets words instead of a
    // symbol.
    guide->setAccessibleName("Watch Guide");
    auto* enable = new QPushButton("Enable");
    enable->setAccessibleName("Enable");
    auto* close = new QPushButton("✕");
    close->setFlat(true);
    close->setAccessibleName("Dismiss");
    close->setToolTip("Dismiss");
    // Aligned to the top so the button stays in the corner when the text beside it wraps onto more
    // lines.
    textRow->addWidget(close, 0, Qt::AlignTop);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(guide);
    buttons->addWidget(enable);
    buttons->addStretch(1);
    bannerLayout->addLayout(textRow);
    bannerLayout->addLayout(buttons);
    // The three buttons tell the model and leave the banner as it is; it goes away when
    // bannerChanged leads to refreshBanner.
    connect(guide, &QPushButton::clicked, this, [this] { model_->openPellorayGuide(); });
    connect(enable, &QPushButton::clicked, this, [this] { model_->openPelloraySettings(); });
    connect(close, &QPushButton::clicked, this, [this] { model_->dismissPellorayPromotion(); });
    return banner_;
}

// Apps, Dock Items and Pelloray as segments, centred.
QLayout* EditPresetView::buildSectionPicker()
{
    sections_ = new QHBoxLayout;
    sections_->setSpacing(0);
    for (auto section : {PresetSection::apps, PresetSection::dockItems, PresetSection::pelloray}) {
        auto* button = new PressableButton(QString::fromStdString(sectionTitle(section)));
        button->setCheckable(true);
        // The section is stored on the button as its enum number. sectionButton and
        // refreshSections read it back to tell the buttons apart, so they do not depend on the
        // order in the vector.
        button->setProperty("section", static_cast<int>(section));
        connect(button, &QPushButton::clicked, this, [this, section] { model_->setSelectedSection(section); });
        sectionButtons_.push_back(button);
        sections_->addWidget(button);
    }
    auto* sectionRow = new QHBoxLayout;
    sectionRow->addStretch();
    sectionRow->addLayout(sections_);
    sectionRow->addStretch();
    return sectionRow;
}

// One page per section; each list section shows its empty state or its rows.
QWidget* EditPresetView::buildSectionArea(const ThemeColors& colors)
{
    area_ = new QStackedWidget;
    // Has to run before buildDockItemsSection, which puts the itemsPages_ made here into its own
    // layout.
    buildLists(colors);
    auto* itemsSection = buildDockItemsSection();
    pelloray_ = buildPelloraySection();
    // refreshSections uses the enum value of the selected section as the page index, so the pages
    // must be added in the order of the PresetSection values. A new section needs its page at the
    // matching place.
    area_->addWidget(appsPages_);
    area_->addWidget(itemsSection);
    area_->addWidget(pelloray_);
    // On a short screen the section gives way first (its lists scroll): the header above it,
    // the Pelloray banner's text and buttons included, and the add bar below keep their room,
    // whatever height the tallest of the stacked sections would ask for.
    area_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    // With an ignored size hint the area could shrink to nothing; this floor keeps part of a list
    // in reach.
    area_->setMinimumHeight(kSectionMinimumHeight);
    return area_;
}

// The Apps and Dock Items lists with their empty states; both take drops and the delete keys.
void EditPresetView::buildLists(const ThemeColors& colors)
{
    apps_ = new RowList;
    apps_->setAccessibleName("Apps");
    appsEmpty_ = emptyState("app.fill", "No Apps Added", "Add applications to include them in this preset", colors);
    appsPages_ = new QStackedWidget;
    appsPages_->addWidget(appsEmpty_);
    appsPages_->addWidget(apps_);
    dockItems_ = new RowList;
    dockItems_->setAccessibleName("Dock Items");
    // Only the dock items need this hook, since their order changes during the drag and the model
    // must know the moving item from the start. App rows are moved at the drop, from the
    // selection. The row is an index into the shown items, so it is checked against their present
    // number.
    static_cast<RowList*>(dockItems_)->onDragStart = [this](int row) {
        const auto shown = model_->shownDockItems();
        if (row >= 0 && row < static_cast<int>(shown.size()))
            model_->startDockItemDrag(shown[static_cast<std::size_t>(row)]);
        lastDropTarget_.reset();
    };
    itemsEmpty_ = emptyState("folder.fill", "No Dock Items Added", "Add items to your dock", colors);
    itemsPages_ = new QStackedWidget;
    itemsPages_->addWidget(itemsEmpty_);
    itemsPages_->addWidget(dockItems_);
    // Both lists and both empty pages exist by now. That matters because eventFilter compares
    // against these members and dereferences the two lists, and it can run as soon as the first
    // filter is installed.
    for (auto* list : {apps_, dockItems_}) {
        // The rows' own buttons and texts, not the cells that hold them, reach screen readers
        // (a WidgetRowList).
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setDragEnabled(true);
        list->setDragDropMode(QAbstractItemView::DragDrop);
        list->viewport()->setAcceptDrops(true);
        // Two filters are needed because a scrolling view receives drags and drops at its
        // viewport, while key presses go to the list itself.
        list->viewport()->installEventFilter(this);
        list->installEventFilter(this);
        list->setStyleSheet("QListWidget { background: transparent; border: none; }");
    }
    // setStyleSheet replaces the sheet set in the loop, so the list rule is repeated here along
    // with the rule that flattens the buttons inside the app rows.
    apps_->setStyleSheet("QListWidget { background: transparent; border: none; }"
                         "QPushButton { border: none; background: transparent; }");
    // The empty page stands in place of the list, which is hidden then and gets no drops; the page
    // therefore has to accept the first files itself.
    for (auto* empty : {appsEmpty_, itemsEmpty_}) {
        empty->setAcceptDrops(true);
        empty->installEventFilter(this);
    }
}

// The Dock Items section: the type filters above the list.
QWidget* EditPresetView::buildDockItemsSection()
{
    auto* itemsSection = new QWidget;
    auto* itemsLayout = new QVBoxLayout(itemsSection);
    itemsLayout->setContentsMargins(0, 0, 0, 0);
    itemsLayout->setSpacing(0);
    // The filters have a widget of their own so that refreshDockItems can hide the whole row,
    // margins included, while the preset has no dock items.
    itemsHeader_ = new QWidget;
    auto* filterRow = new QHBoxLayout(itemsHeader_);
    filterRow->setContentsMargins(16, 12, 16, 12);
    filterRow->setSpacing(0);
    filterRow->addStretch();
    for (auto filter : {DockItemFilter::all, DockItemFilter::folders, DockItemFilter::files, DockItemFilter::urls}) {
        auto* button = new PressableButton(QString::fromStdString(filterTitle(filter)));
        button->setCheckable(true);
        button->setProperty("filter", static_cast<int>(filter));
        connect(button, &QPushButton::clicked, this, [this, filter] { model_->setDockItemFilter(filter); });
        filterButtons_.push_back(button);
        filterRow->addWidget(button);
    }
    filterRow->addStretch();
    itemsLayout->addWidget(itemsHeader_);
    auto* itemsDivider = ui::divider();
    itemsLayout->addWidget(itemsDivider);
    itemsLayout->addWidget(itemsPages_, 1);
    // refreshDockItems finds the divider by this name to show and hide it together with the
    // filters, so the two strings must stay the same.
    itemsDivider->setObjectName("itemsDivider");
    return itemsSection;
}

// The Pelloray docks of the preset, or a note while the integration is not set up.
QWidget* EditPresetView::buildPelloraySection()
{
    // The section comes from a service function when one is set. The callback it receives holds a
    // guarded pointer, so a message that arrives after the model is gone is dropped. Messages from
    // here are passed on with false, the value other callers use for a failure.
    if (const auto& makeSection = model_->services().makePelloraySection)
        return makeSection(model_->preset(), [model = QPointer<EditPresetModel>(model_)](const std::string& text) {
            if (model)
                model->showToastMessage(text, false);
        });
    auto* placeholder = new QLabel("Pelloray docks are configured here once the Pelloray integration is set up.");
    placeholder->setAlignment(Qt::AlignCenter);
    return placeholder;
}

// The add bar: a wrapping row of the section's buttons, and the whole-preset action below it.
QWidget* EditPresetView::buildFooter(const ThemeColors& colors)
{
    auto* footer = new QWidget;
    footer->setObjectName("footer");
    footer->setAttribute(Qt::WA_StyledBackground);
    footer->setStyleSheet(QString("#footer { background: %1; }").arg(cssColor(themeColor(colors.backgroundColor))));
    auto* footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->addWidget(ui::divider());
    addBarRow_ = new QWidget;
    // The buttons keep their whole labels and wrap onto another row when the editor is too
    // narrow for all of them, so no label is ever cut.
    addBar_ = new ui::FlowLayout(12);
    // No bottom margin, because the row below brings its own 10 pixels at the top. That row keeps
    // its spacing when this one is hidden.
    addBar_->setContentsMargins(10, 10, 10, 0);
    addBarRow_->setLayout(addBar_);
    footerLayout->addWidget(addBarRow_);
    // "Set From Current Dock" acts on the whole preset: its own row, at the trailing end.
    wholePresetBar_ = new QHBoxLayout;
    wholePresetBar_->setContentsMargins(10, 10, 10, 10);
    wholePresetBar_->addStretch();
    footerLayout->addLayout(wholePresetBar_);
    return footer;
}

// Every button of the add bar; rebuildAddBar shows those of the selected section.
void EditPresetView::buildAddButtons(const ThemeColors& colors, bool dark)
{
    // One entry per button. The label doubles as the key by which rebuildAddBar picks the button,
    // so a changed label has to be changed there too.
    struct Spec {
        QString symbol, title, label;
        bool semibold;
        std::function<void()> action;
    };
    const std::vector<Spec> specs = {
        {"+", "App", "Add application to preset", true, [this] { showApplicationPicker(); }},
        {"␣", "Large Spacer", "Add spacer to preset", false, [this] { model_->addSpacer(); }},
        {"−", "Small Spacer", "Add small spacer to preset", false, [this] { model_->addSmallSpacer(); }},
        {"◆", "Custom Spacer", "Add custom spacer app to preset", false,
         [this] { model_->addCustomSpacer(); }},
        {"▣", "Folder", "Add folder to preset", true, [this] { showFolderPicker(); }},
        {"▤", "File", "Add file to preset", false, [this] { showFilePicker(); }},
        {"⚭", "URL", "Add URL to preset", false, [this] { showURLDialog(); }},
        {"↻", "Set From Current Dock", "Set preset from current dock", false, [this] { showUpdateAlert(); }},
    };
    for (const auto& spec : specs) {
        auto* button = barButton(spec.symbol, spec.title, spec.label, spec.semibold, colors, dark);
        // The editor owns every button, also those of the sections not shown: a button only ever
        // parented by the bar's layout would outlive the editor as a hidden window of its own.
        button->setParent(addBarRow_);
        // Hidden until rebuildAddBar puts it in a bar; a visible child outside the layout would be
        // drawn at the corner of the row.
        button->hide();
        connect(button, &QPushButton::clicked, this, spec.action);
        addButtons_.push_back(button);
    }
}

// The way back from the model to the widgets. The refresh methods take no arguments and read what
// they need from the model, so several signals can share one of them and an extra call does no
// harm.
void EditPresetView::connectModel()
{
    connect(model_, &EditPresetModel::nameChanged, this, &EditPresetView::refreshName);
    connect(model_, &EditPresetModel::labelsChanged, this, &EditPresetView::refreshSections);
    connect(model_, &EditPresetModel::sectionChanged, this, &EditPresetView::refreshSections);
    connect(model_, &EditPresetModel::appsChanged, this, &EditPresetView::refreshApps);
    connect(model_, &EditPresetModel::dockItemsChanged, this, &EditPresetView::refreshDockItems);
    connect(model_, &EditPresetModel::bannerChanged, this, &EditPresetView::refreshBanner);
    // The filter buttons carry labels from the model too, so this signal refreshes the dock items
    // in addition to the section picker.
    connect(model_, &EditPresetModel::labelsChanged, this, &EditPresetView::refreshDockItems);
    connect(model_, &EditPresetModel::dockItemsRefreshed, this, &EditPresetView::refreshDockItems);
    // The existing rows load again under the current token. Going through refreshApps would do
    // nothing here, as it returns early while the entries are unchanged.
    connect(model_, &EditPresetModel::appRowsReload, this, [this] {
        for (auto* row : appRows())
            row->model().reload(model_->appListRefreshToken());
    });
    connect(model_, &EditPresetModel::customSpaceDeleteRequested, this, &EditPresetView::showCustomSpaceAlert);
    connect(model_, &EditPresetModel::actionSettingsRequested, this, &EditPresetView::showActionSettings);
    connect(model_, &EditPresetModel::customSpaceWizardRequested, this, &EditPresetView::showCustomSpaceWizard);
    connect(model_, &EditPresetModel::dockItemSettingsRequested, this, &EditPresetView::showItemSettingsSheet);
    // The toast does not hide itself: the request goes to the model, and toastChanged brings the
    // new state back to the widget.
    connect(toast_, &ToastView::dismissRequested, model_, &EditPresetModel::dismissToast);
    connect(model_, &EditPresetModel::toastChanged, this, [this] {
        const auto& toast = model_->toast();
        toast_->setMessage(QString::fromStdString(toast.message), toast.isSuccess);
        toast_->setVisible(toast.showing);
    });
}

EditPresetView::~EditPresetView()
{
    // A waiting save is written first, while the model still exists. Then the model's signals to
    // the view are cut, because as a child it is destroyed after this body, when the view's own
    // members are already gone and a refresh would use them.
    model_->flushPendingSave();
    disconnect(model_, nullptr, this, nullptr);
}

// Finds a button by its exact accessible name and returns null when none matches. rebuildAddBar
// uses the result without a check, so the strings it passes must equal those in buildAddButtons.
QPushButton* EditPresetView::addBarButton(const QString& accessibleName) const
{
    for (auto* button : addButtons_)
        if (button->accessibleName() == accessibleName)
            return button;
    return nullptr;
}

QPushButton* EditPresetView::sectionButton(PresetSection section) const
{
    for (auto* button : sectionButtons_)
        if (button->property("section").toInt() == static_cast<int>(section))
            return button;
    return nullptr;
}

void EditPresetView::refreshName()
{
    const bool renaming = model_->isRenaming();
    name_->setFullText(QString::fromStdString(model_->displayName()));
    name_->setVisible(!renaming);
    renameButton_->setVisible(!renaming);
    renameField_->setVisible(renaming);
    saveRename_->setVisible(renaming);
    // Set here as well as on textChanged, since starting a rename with the same text as before
    // does not emit that signal.
    saveRename_->setEnabled(!renameField_->text().isEmpty());
    cancelRename_->setVisible(renaming);
}

void EditPresetView::refreshSections()
{
    const auto visible = model_->visibleSections();
    for (auto* button : sectionButtons_) {
        auto section = static_cast<PresetSection>(button->property("section").toInt());
        const QString label = QString::fromStdString(model_->sectionLabel(section));
        button->setText(label);
        button->setAccessibleName(label);
        // Hidden sections keep their buttons, so a section that becomes visible again needs no new
        // button or connection.
        button->setVisible(std::find(visible.begin(), visible.end(), section) != visible.end());
        button->setChecked(section == model_->selectedSection());
    }
    description_->setText(QString::fromStdString(sectionDescription(model_->selectedSection())));
    area_->setCurrentIndex(static_cast<int>(model_->selectedSection()));
    rebuildAddBar();
}

void EditPresetView::rebuildAddBar()
{
    // takeAt hands over the layout item but not the button, which belongs to addBarRow_. Deleting
    // the item therefore leaves the button alive for the next time its section is selected, and
    // hiding it keeps it from being drawn outside the layout.
    while (auto* item = addBar_->takeAt(0)) {
        if (item->widget())
            item->widget()->hide();
        delete item;
    }
    auto add = [&](const char* label) {
        auto* button = addBarButton(label);
        // The buttons appear in the order of these calls, so the label lists below also set the
        // order on screen.
        addBar_->addWidget(button);
        button->show();
    };
    switch (model_->selectedSection()) {
    case PresetSection::apps:
        for (auto* label : {"Add application to preset", "Add spacer to preset", "Add small spacer to preset",
                            "Add custom spacer app to preset"})
            add(label);
        break;
    case PresetSection::dockItems:
        for (auto* label : {"Add folder to preset", "Add file to preset", "Add URL to preset"})
            add(label);
        break;
    case PresetSection::pelloray:
        break;
    }
    // The Pelloray section adds no buttons, so its count is 0 and the row disappears instead of
    // leaving an empty strip.
    addBarRow_->setVisible(addBar_->count() > 0);
    auto* whole = addBarButton("Set preset from current dock");
    // The button is put in its bar on the first call and stays there, since indexOf is negative
    // only before that. Adding it moves it from addBarRow_ to the footer, so it remains visible
    // when that row is hidden.
    if (wholePresetBar_->indexOf(whole) < 0)
        wholePresetBar_->addWidget(whole);
    whole->show();
}

void EditPresetView::refreshApps()
{
    const auto& entries = model_->appURLs();
    // Rows are keyed by their entries: the same list keeps its rows (and their loads).
    if (shownAppEntries_ && *shownAppEntries_ == entries)
        return;
    // An unset value means nothing has been shown yet, which differs from an empty list. The first
    // call thus gets past the check even for a preset without apps and selects the empty page.
    shownAppEntries_ = entries;
    apps_->clear();
    appsPages_->setCurrentWidget(entries.empty() ? appsEmpty_ : static_cast<QWidget*>(apps_));
    for (std::size_t at = 0; at < entries.size(); ++at) {
        const auto& entry = entries[at];
        auto* item = new QListWidgetItem;
        // Made inside the viewport that will hold it: moving a built row there restyles all of it.
        auto* row = new AppRowView(entry, model_->preset(), model_->appListRefreshToken(), apps_->viewport());
        // A row acts on its own position: two spacer rows may hold the same entry.
        row->onSettings = [this, entry] { model_->openActionSettings(entry); };
        // The position goes along with the entry to tell equal entries apart: in a list of one app
        // and two identical spacers, the last spacer passes 2 and the one before it 1. Positions
        // stay valid because a changed list rebuilds the rows.
        row->onEditCustomSpace = [this, entry, at] { model_->editCustomSpace(entry, at); };
        row->onDelete = [this, entry, at] {
            // The row goes away with the list it changes: act once the click has returned.
            QTimer::singleShot(0, this, [this, entry, at] { model_->removeApp(entry, at); });
        };
        // A widget set on an item does not give the item its size, so the row height is stated
        // here; the dock items use the same 56.
        item->setSizeHint(QSize(0, 56));
        // The item must be in the list before setItemWidget and indexFromItem, as both look up its
        // place there.
        apps_->addItem(item);
        apps_->setItemWidget(item, row);
        // The row widget outlives its item by a turn of the loop after a rebuild: go by index.
        connect(&row->model(), &AppRowModel::changed, row,
                [list = apps_, index = QPersistentModelIndex(apps_->indexFromItem(item)), row] {
            // A row may learn its name later, when its load finishes. The item's accessible text
            // is then updated through the persistent index, which turns invalid once the item is
            // removed.
            if (index.isValid())
                list->model()->setData(index, QString::fromStdString(row->model().shownName()), Qt::AccessibleTextRole);
        });
        // The name known so far, until a change replaces it.
        item->setData(Qt::AccessibleTextRole, QString::fromStdString(row->model().shownName()));
    }
}

// Collects the row widgets in list order and skips items that hold no widget of this type, so the
// result never contains null.
std::vector<AppRowView*> EditPresetView::appRows() const
{
    std::vector<AppRowView*> rows;
    for (int i = 0; i < apps_->count(); ++i)
        if (auto* row = qobject_cast<AppRowView*>(apps_->itemWidget(apps_->item(i))))
            rows.push_back(row);
    return rows;
}

std::vector<ItemRowView*> EditPresetView::itemRows() const
{
    std::vector<ItemRowView*> rows;
    for (int i = 0; i < dockItems_->count(); ++i)
        if (auto* row = qobject_cast<ItemRowView*>(dockItems_->itemWidget(dockItems_->item(i))))
            rows.push_back(row);
    return rows;
}

QPushButton* EditPresetView::filterButton(DockItemFilter filter) const
{
    for (auto* button : filterButtons_)
        if (button->property("filter").toInt() == static_cast<int>(filter))
            return button;
    return nullptr;
}

void EditPresetView::refreshDockItems()
{
    for (auto* button : filterButtons_) {
        const auto filter = static_cast<DockItemFilter>(button->property("filter").toInt());
        const QString label = QString::fromStdString(model_->filterLabel(filter));
        button->setText(label);
        button->setAccessibleName(label);
        button->setChecked(filter == model_->dockItemFilter());
    }
    // Counts the unfiltered items. With two folders and the URL filter on, the list shows its
    // empty page but the filters stay, so the user can switch back.
    const bool any = !model_->dockItems().empty();
    itemsHeader_->setVisible(any);
    if (auto* divider = findChild<QFrame*>("itemsDivider"))
        divider->setVisible(any);
    const auto shown = model_->shownDockItems();
    const auto presetItems = model_->preset()->folderStacksArray();
    // Rebuilt on each call, with no comparison as in refreshApps, because labels, filter or
    // details of an item may have changed while the items stayed the same.
    dockItems_->clear();
    itemsPages_->setCurrentWidget(shown.empty() ? itemsEmpty_ : static_cast<QWidget*>(dockItems_));
    for (const auto& stack : shown) {
        auto* item = new QListWidgetItem;
        auto* row = new ItemRowView(stack, presetItems);
        row->setAccessibleName(row->titleLabel()->text());
        // Other types get no settings callback.
        if (stack->effectiveType() == "folder")
            row->onSettings = [this, stack] { model_->openDockItemSettings(stack); };
        row->onDelete = [this, stack] {
            // Waits for the click to return, since the removal can rebuild the list and with it
            // this row. The captured shared pointer keeps the item alive until then and still
            // names the right one if positions have shifted.
            QTimer::singleShot(0, this, [this, stack] { model_->removeDockItem(stack); });
        };
        item->setSizeHint(QSize(0, 56));
        item->setData(Qt::AccessibleTextRole, row->titleLabel()->text());
        dockItems_->addItem(item);
        dockItems_->setItemWidget(item, row);
    }
}

void EditPresetView::refreshBanner()
{
    banner_->setVisible(model_->showPellorayPromotion());
}

// The section area in the editor's own coordinates. It is nested below the editor, so its position
// has to be mapped. The toast's placement function calls this.
QRect EditPresetView::listAreaRect() const
{
    return QRect(area_->mapTo(this, QPoint(0, 0)), area_->size());
}

void EditPresetView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The toast is not part of the layout, so it has to be placed again when the editor changes
    // size.
    toast_->placeInParent();
}

// Handles three kinds of watched objects: the lists for keys, the empty pages for drops, and the
// viewports for drags over rows. Returning true ends the event here, and false lets the widget
// handle it as usual.
bool EditPresetView::eventFilter(QObject* watched, QEvent* event)
{
    // Delete or Backspace on the selected rows.
    if ((watched == apps_ || watched == dockItems_) && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Other keys, such as the arrows, go on to the list.
        if (key->key() != Qt::Key_Delete && key->key() != Qt::Key_Backspace)
            return false;
        auto* list = static_cast<QListWidget*>(watched);
        std::set<std::size_t> rows;
        for (auto* item : list->selectedItems())
            rows.insert(static_cast<std::size_t>(list->row(item)));
        // The model takes positions in the full list. With a type filter on, row 0 on screen may
        // be the fourth item of the preset, so the dock items are deleted by position only while
        // the filter shows them all.
        if (list == apps_)
            model_->deleteURL(rows);
        else if (model_->dockItemFilter() == DockItemFilter::all)
            model_->deleteDockItem(rows);
        return true;
    }
    const bool onEmptyApps = watched == appsEmpty_;
    const bool onEmptyItems = watched == itemsEmpty_;
    if (onEmptyApps || onEmptyItems) {
        // Qt sends the later moves and the drop only to a widget that accepted the entering drag.
        // Both event types derive from QDropEvent, which makes the cast valid.
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto* e = static_cast<QDropEvent*>(event);
            if (!e->mimeData()->hasUrls())
                return false;
            e->acceptProposedAction();
            return true;
        }
        if (event->type() == QEvent::Drop) {
            auto* e = static_cast<QDropEvent*>(event);
            e->acceptProposedAction();
            const auto urls = fileURLsOf(e->mimeData());
            // The drop may replace this empty page with the list, so the model is called after the
            // event has returned. An empty app list can only take files at position 0. The dock
            // items' empty page can also mean that a filter hides them all, so no position is
            // given there.
            QTimer::singleShot(0, this, [this, urls, onEmptyApps] {
                if (onEmptyApps)
                    model_->handleAppDrop(0, urls);
                else
                    model_->handleDockItemsDrop(std::nullopt, urls);
            });
            return true;
        }
        return false;
    }
    if (watched == apps_->viewport())
        return handleListDrag(apps_, event);
    if (watched == dockItems_->viewport())
        return handleListDrag(dockItems_, event);
    return false;
}

// Serves both lists. Files from outside are inserted at the pointer; a row of the list itself is
// reordered, live for dock items and at the drop for apps. A drag event that ends in false is left
// to the list.
bool EditPresetView::handleListDrag(QListWidget* list, QEvent* event)
{
    const auto type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return false;
    auto* e = static_cast<QDropEvent*>(event);
    const QPoint at = e->position().toPoint();
    // The source is the widget that started the drag, and null for a drag from another
    // application.
    const bool internal = e->source() == list;
    // The insertion index between rows: before the row under the pointer, or after it when the
    // pointer is on its lower half; the end below the last row.
    auto insertionIndex = [&]() -> std::size_t {
        // A row 1 that covers y 56 to 111 has its centre at 83: a pointer at y 80 gives index 1,
        // and one at y 90 gives index 2.
        if (auto* under = list->itemAt(at)) {
            const QRect rect = list->visualItemRect(under);
            return static_cast<std::size_t>(list->row(under) + (at.y() > rect.center().y() ? 1 : 0));
        }
        return static_cast<std::size_t>(list->count());
    };
    if (!internal) {
        // Rows dragged over from the other list end here, as they carry text and no URLs.
        if (!e->mimeData()->hasUrls())
            return false;
        e->acceptProposedAction();
        if (type == QEvent::Drop) {
            const auto urls = fileURLsOf(e->mimeData());
            // Worked out now and not in the queued call, because it belongs to the pointer
            // position of this event and the rows as they stand.
            const auto index = insertionIndex();
            QTimer::singleShot(0, this, [this, list, urls, index] {
                if (list == apps_)
                    model_->handleAppDrop(index, urls);
                else
                    model_->insertDockItems(index, urls);
            });
        }
        return true;
    }
    // A row of this list is dragged; the copy action keeps the list from removing rows itself.
    e->setDropAction(Qt::CopyAction);
    // Plain accept keeps the copy action set just before; acceptProposedAction would put the
    // proposed move back.
    e->accept();
    if (list == dockItems_) {
        // The order changes live while the pointer passes over rows.
        std::shared_ptr<DockFolderStack> target;
        // The target stays null when the pointer is below the last row, and the model is told of
        // that as well.
        if (auto* under = list->itemAt(at)) {
            const auto shown = model_->shownDockItems();
            const int row = list->row(under);
            if (row >= 0 && row < static_cast<int>(shown.size()))
                target = shown[static_cast<std::size_t>(row)];
        }
        if (type == QEvent::Drop) {
            // The order has already followed the pointer, so no position is passed at the drop.
            model_->performDockItemDrop();
            lastDropTarget_.reset();
        } else if (!lastDropTarget_ || *lastDropTarget_ != target) {
            // Moves arrive many times over one row, and only a change of target is passed on. The
            // optional tells no target yet from a null target, so the first move counts even when
            // it is below the last row. The model call is queued because it can rebuild the rows
            // under the pointer.
            lastDropTarget_ = target;
            QTimer::singleShot(0, this, [this, target] { model_->dockItemDropEntered(target); });
        }
        return true;
    }
    if (type == QEvent::Drop) {
        // App rows keep their places until the drop, and the whole selection moves, not just the
        // row that was grabbed.
        std::set<std::size_t> rows;
        for (auto* item : list->selectedItems())
            rows.insert(static_cast<std::size_t>(list->row(item)));
        const auto index = insertionIndex();
        // The index still counts the rows being moved: with rows 0 and 1 dropped on the lower half
        // of row 3, the model gets {0, 1} and 4.
        QTimer::singleShot(0, this, [this, rows, index] { model_->moveURLs(rows, index); });
    }
    return true;
}

} // namespace tarnwick
