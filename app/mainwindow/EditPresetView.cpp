#include "app/mainwindow/EditPresetView.h"

#include "app/actions/views/ActionSettingsView.h"
#include "app/ui/SheetStyle.h"
#include "app/exchange/views/PresetShareButton.h"
#include "app/mainwindow/AppPickerDialog.h"
#include "app/mainwindow/IconLoader.h"
#include "app/mainwindow/MainWindowAccessibility.h"
#include "app/mainwindow/MainWindowStyle.h"
#include "app/mainwindow/ToastView.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDrag>
#include <QFormLayout>
#include <QKeyEvent>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTimer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

// The add bar's rows: buttons keep their whole labels and wrap onto the next row when the
// editor is too narrow for all of them, so no label is ever cut.
class AddBarFlowLayout final : public QLayout {
public:
    explicit AddBarFlowLayout(int spacing) { setSpacing(spacing); }
    ~AddBarFlowLayout() override
    {
        while (auto* item = takeAt(0))
            delete item;
    }
    void addItem(QLayoutItem* item) override { items_.push_back(item); }
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override
    {
        return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
    }
    QLayoutItem* takeAt(int index) override
    {
        if (index < 0 || index >= count())
            return nullptr;
        auto* item = items_[static_cast<std::size_t>(index)];
        items_.erase(items_.begin() + index);
        return item;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    QSize sizeHint() const override
    {
        // Everything on one row.
        const auto m = contentsMargins();
        int width = 0, height = 0, shown = 0;
        for (auto* item : items_) {
            if (item->isEmpty())
                continue;
            width += item->sizeHint().width();
            height = std::max(height, item->sizeHint().height());
            ++shown;
        }
        width += std::max(0, shown - 1) * spacing();
        return {width + m.left() + m.right(), height + m.top() + m.bottom()};
    }
    QSize minimumSize() const override
    {
        // The widest button alone on its row.
        const auto m = contentsMargins();
        QSize size;
        for (auto* item : items_)
            if (!item->isEmpty())
                size = size.expandedTo(item->sizeHint());
        return size + QSize(m.left() + m.right(), m.top() + m.bottom());
    }

private:
    int arrange(const QRect& rect, bool place) const
    {
        const auto m = contentsMargins();
        const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
        int x = area.x(), y = area.y(), line = 0;
        for (auto* item : items_) {
            if (item->isEmpty())
                continue;
            const QSize size = item->sizeHint();
            if (x > area.x() && x + size.width() > area.right() + 1) {
                x = area.x();
                y += line + spacing();
                line = 0;
            }
            if (place)
                item->setGeometry(QRect(QPoint(x, y), size));
            x += size.width() + spacing();
            line = std::max(line, size.height());
        }
        return y + line - rect.y() + m.bottom();
    }

    std::vector<QLayoutItem*> items_;
};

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
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The font is the button's own, so the style sheet sets none.
    button->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: 0.5px solid %3; border-radius: 12px;"
                                  " padding: 6px 10px; }")
                              .arg(cssColor(themeColor(dark ? colors.textColor : colors.secondaryTextColor)),
                                   cssColor(themeColor(colors.surfaceColor, dark ? 1.0 : 0.65)),
                                   cssColor(dark ? themeColor(colors.borderColor) : themeColor(colors.secondaryTextColor, 0.35))));
    return button;
}

// A list whose rows are dragged with a plain-text payload; what a drop does is decided by the
// editor, never by the list itself (so a drag never removes rows on its own).
class RowList : public WidgetRowList {
public:
    std::function<void(int row)> onDragStart;

protected:
    void startDrag(Qt::DropActions) override
    {
        auto* current = currentItem();
        if (!current)
            return;
        if (onDragStart)
            onDragStart(row(current));
        auto* mime = new QMimeData;
        mime->setText(QString::number(row(current)));
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
    }
};

// The empty state of a list section: symbol, title and message centred on a light surface.
QWidget* emptyState(const std::string& symbol, const QString& title, const QString& message, const ThemeColors& colors)
{
    auto* box = new QWidget;
    box->setObjectName("emptyState");
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QString("#emptyState { background: %1; }").arg(cssColor(themeColor(colors.surfaceColor, 0.1))));
    box->setAccessibleName(title);
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(20);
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

EditPresetView::EditPresetView(std::shared_ptr<DockPreset> preset, platform::ManagedObjectContext& context,
                               MainWindowServices services, QWidget* parent)
    : QWidget(parent)
{
    EditPresetModel::Hooks hooks;
    installMainWindowAccessibility();
    model_ = new EditPresetModel(std::move(preset), context, std::move(services), std::move(hooks), this);
    setAccessibleName("Preset Editor");
    const auto colors = themeColorsFor(parent);
    const bool dark = colorSchemeOf(parent) == ColorScheme::dark;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header: name row, banner, section picker, description.
    auto* header = new QWidget;
    header->setObjectName("header");
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QString("#header { background: %1; }").arg(cssColor(themeColor(colors.surfaceColor, 0.6))));
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(20, 20, 20, 20);
    headerLayout->setSpacing(16);
    auto* nameRow = new QHBoxLayout;
    name_ = new QLabel;
    QFont title = name_->font();
    title.setPointSizeF(title.pointSizeF() * 1.5);
    title.setWeight(QFont::DemiBold);
    name_->setFont(title);
    renameButton_ = new QPushButton("✎");
    renameButton_->setFlat(true);
    renameButton_->setToolTip("Rename preset");
    renameButton_->setAccessibleName("Rename preset");
    renameField_ = new QLineEdit;
    renameField_->setPlaceholderText("Preset name");
    renameField_->setAccessibleName("Preset name");
    renameField_->setFont(title);
    saveRename_ = new QPushButton("✓");
    saveRename_->setFlat(true);
    saveRename_->setToolTip("Save rename");
    saveRename_->setAccessibleName("Save rename");
    saveRename_->setStyleSheet("color: rgb(52, 199, 89);");
    cancelRename_ = new QPushButton("✕");
    cancelRename_->setFlat(true);
    cancelRename_->setToolTip("Cancel rename");
    cancelRename_->setAccessibleName("Cancel rename");
    nameRow->addWidget(name_);
    nameRow->addWidget(renameButton_);
    nameRow->addWidget(renameField_, 1);
    nameRow->addWidget(saveRename_);
    nameRow->addWidget(cancelRename_);
    nameRow->addStretch();
    // Share: upload the preset to Quenlo or save it as a file; hidden while renaming.
    auto* share = new PresetShareButton({[this] { return model_->preset(); }, [this] { return model_->appURLs(); },
                                         [this](const std::string& text, bool ok) { model_->showToastMessage(text, ok); }});
    nameRow->addWidget(share);
    connect(model_, &EditPresetModel::nameChanged, share, [this, share] { share->setVisible(!model_->isRenaming()); });
    headerLayout->addLayout(nameRow);

    banner_ = new QFrame;
    banner_->setObjectName("banner");
    banner_->setStyleSheet(QString("#banner { background: %1; border-radius: 8px; }")
                               .arg(cssColor(dark ? QColor(0, 122, 255, 25) : themeColor(colors.accentColor, 0.08))));
    auto* bannerLayout = new QHBoxLayout(banner_);
    bannerLayout->setContentsMargins(10, 10, 10, 10);
    bannerLayout->setSpacing(10);
    auto* bannerText = new QLabel("Enable Pelloray integration to control additional docks from this preset");
    bannerText->setWordWrap(true);
    bannerLayout->addWidget(bannerText, 1);
    auto* guide = new QPushButton("▶ Watch Guide");
    guide->setAccessibleName("Watch Guide");
    auto* enable = new QPushButton("Enable");
    enable->setAccessibleName("Enable");
    auto* close = new QPushButton("✕");
    close->setFlat(true);
    close->setAccessibleName("Dismiss");
    close->setToolTip("Dismiss");
    bannerLayout->addWidget(guide);
    bannerLayout->addWidget(enable);
    bannerLayout->addWidget(close);
    headerLayout->addWidget(banner_);

    sections_ = new QHBoxLayout;
    sections_->setSpacing(0);
    for (auto section : {PresetSection::apps, PresetSection::dockItems, PresetSection::pelloray}) {
        auto* button = new PressableButton(QString::fromStdString(sectionTitle(section)));
        button->setCheckable(true);
        button->setProperty("section", static_cast<int>(section));
        connect(button, &QPushButton::clicked, this, [this, section] { model_->setSelectedSection(section); });
        sectionButtons_.push_back(button);
        sections_->addWidget(button);
    }
    auto* sectionRow = new QHBoxLayout;
    sectionRow->addStretch();
    sectionRow->addLayout(sections_);
    sectionRow->addStretch();
    headerLayout->addLayout(sectionRow);
    description_ = new QLabel;
    description_->setAlignment(Qt::AlignHCenter);
    description_->setStyleSheet(QString("color: %1;").arg(cssColor(themeColor(colors.secondaryTextColor))));
    headerLayout->addWidget(description_);
    layout->addWidget(header);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);

    // Section area: each list section shows its empty state or its rows.
    area_ = new QStackedWidget;
    apps_ = new RowList;
    apps_->setAccessibleName("Apps");
    appsEmpty_ = emptyState("app.fill", "No Apps Added", "Add applications to include them in this preset", colors);
    appsPages_ = new QStackedWidget;
    appsPages_->addWidget(appsEmpty_);
    appsPages_->addWidget(apps_);
    dockItems_ = new RowList;
    dockItems_->setAccessibleName("Dock Items");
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
    for (auto* list : {apps_, dockItems_}) {
        // The rows' own buttons and texts, not the cells that hold them, reach screen readers
        // (a WidgetRowList).
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setDragEnabled(true);
        list->setDragDropMode(QAbstractItemView::DragDrop);
        list->viewport()->setAcceptDrops(true);
        list->viewport()->installEventFilter(this);
        list->installEventFilter(this);
        list->setStyleSheet("QListWidget { background: transparent; border: none; }");
    }
    for (auto* empty : {appsEmpty_, itemsEmpty_}) {
        empty->setAcceptDrops(true);
        empty->installEventFilter(this);
    }
    auto* itemsSection = new QWidget;
    auto* itemsLayout = new QVBoxLayout(itemsSection);
    itemsLayout->setContentsMargins(0, 0, 0, 0);
    itemsLayout->setSpacing(0);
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
    auto* itemsDivider = new QFrame;
    itemsDivider->setFrameShape(QFrame::HLine);
    itemsLayout->addWidget(itemsDivider);
    itemsLayout->addWidget(itemsPages_, 1);
    itemsDivider->setObjectName("itemsDivider");
    if (const auto& makeSection = model_->services().makePelloraySection) {
        pelloray_ = makeSection(model_->preset(), [model = QPointer<EditPresetModel>(model_)](const std::string& text) {
            if (model)
                model->showToastMessage(text, false);
        });
    } else {
        auto* placeholder = new QLabel("Pelloray docks are configured here once the Pelloray integration is set up.");
        placeholder->setAlignment(Qt::AlignCenter);
        pelloray_ = placeholder;
    }
    area_->addWidget(appsPages_);
    area_->addWidget(itemsSection);
    area_->addWidget(pelloray_);
    layout->addWidget(area_, 1);

    // Footer: the add bar.
    auto* footer = new QWidget;
    footer->setObjectName("footer");
    footer->setAttribute(Qt::WA_StyledBackground);
    footer->setStyleSheet(QString("#footer { background: %1; }").arg(cssColor(themeColor(colors.backgroundColor))));
    auto* footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    auto* footerDivider = new QFrame;
    footerDivider->setFrameShape(QFrame::HLine);
    footerLayout->addWidget(footerDivider);
    addBarRow_ = new QWidget;
    addBar_ = new AddBarFlowLayout(12);
    addBar_->setContentsMargins(10, 10, 10, 0);
    addBarRow_->setLayout(addBar_);
    footerLayout->addWidget(addBarRow_);
    // "Set From Current Dock" acts on the whole preset: its own row, at the trailing end.
    wholePresetBar_ = new QHBoxLayout;
    wholePresetBar_->setContentsMargins(10, 10, 10, 10);
    wholePresetBar_->addStretch();
    footerLayout->addLayout(wholePresetBar_);
    layout->addWidget(footer);

    toast_ = new ToastView(this);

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
        connect(button, &QPushButton::clicked, this, spec.action);
        addButtons_.push_back(button);
    }

    connect(renameButton_, &QPushButton::clicked, this, [this] {
        renameField_->setText(QString::fromStdString(model_->preset()->name().value_or("")));
        model_->startRename();
        renameField_->setFocus();
    });
    connect(renameField_, &QLineEdit::returnPressed, this, [this] { model_->commitRename(renameField_->text().toStdString()); });
    connect(renameField_, &QLineEdit::textChanged, this, [this](const QString& t) { saveRename_->setEnabled(!t.isEmpty()); });
    connect(saveRename_, &QPushButton::clicked, this, [this] { model_->commitRename(renameField_->text().toStdString()); });
    connect(cancelRename_, &QPushButton::clicked, this, [this] { model_->cancelRename(); });
    connect(guide, &QPushButton::clicked, this, [this] { model_->openPellorayGuide(); });
    connect(enable, &QPushButton::clicked, this, [this] { model_->openPelloraySettings(); });
    connect(close, &QPushButton::clicked, this, [this] { model_->dismissPellorayPromotion(); });

    connect(model_, &EditPresetModel::nameChanged, this, &EditPresetView::refreshName);
    connect(model_, &EditPresetModel::labelsChanged, this, &EditPresetView::refreshSections);
    connect(model_, &EditPresetModel::sectionChanged, this, &EditPresetView::refreshSections);
    connect(model_, &EditPresetModel::appsChanged, this, &EditPresetView::refreshApps);
    connect(model_, &EditPresetModel::dockItemsChanged, this, &EditPresetView::refreshDockItems);
    connect(model_, &EditPresetModel::bannerChanged, this, &EditPresetView::refreshBanner);
    connect(model_, &EditPresetModel::labelsChanged, this, &EditPresetView::refreshDockItems);
    connect(model_, &EditPresetModel::dockItemsRefreshed, this, &EditPresetView::refreshDockItems);
    connect(model_, &EditPresetModel::appRowsReload, this, [this] {
        for (auto* row : appRows())
            row->model().reload(model_->appListRefreshToken());
    });
    connect(model_, &EditPresetModel::customSpaceDeleteRequested, this, &EditPresetView::showCustomSpaceAlert);
    connect(model_, &EditPresetModel::actionSettingsRequested, this, &EditPresetView::showActionSettings);
    connect(model_, &EditPresetModel::customSpaceWizardRequested, this,
            [this](const EditPresetModel::CustomSpaceSheetContext& context) {
                const auto& present = model_->services().presentCustomSpaceWizard;
                if (!present) {
                    QMessageBox::information(this, "Custom Spacer", "The custom spacer wizard is not available.");
                    return;
                }
                QPointer<EditPresetModel> model = model_;
                present(this, model_->appURLs(), context.editingCustomSpaceURL,
                        [model, context](const platform::Url& bundle) {
                            if (model)
                                model->handleCustomSpaceResult(bundle, context);
                        });
            });
    connect(model_, &EditPresetModel::dockItemSettingsRequested, this, &EditPresetView::showItemSettingsSheet);
    connect(toast_, &ToastView::dismissRequested, model_, &EditPresetModel::dismissToast);
    connect(model_, &EditPresetModel::toastChanged, this, [this] {
        const auto& toast = model_->toast();
        toast_->setMessage(QString::fromStdString(toast.message), toast.isSuccess);
        toast_->setVisible(toast.showing);
    });

    // Quitting (TERM, the menu's Quit) writes a change that still waits for its save.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { model_->flushPendingSave(); });

    model_->loadPresetData();
    refreshName();
    refreshSections();
    refreshApps();
    refreshDockItems();
    refreshBanner();
}

EditPresetView::~EditPresetView()
{
    model_->flushPendingSave();
    disconnect(model_, nullptr, this, nullptr);
}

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
    name_->setText(QString::fromStdString(model_->displayName()));
    name_->setAccessibleName(name_->text());
    name_->setVisible(!renaming);
    renameButton_->setVisible(!renaming);
    renameField_->setVisible(renaming);
    saveRename_->setVisible(renaming);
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
        button->setVisible(std::find(visible.begin(), visible.end(), section) != visible.end());
        button->setChecked(section == model_->selectedSection());
    }
    description_->setText(QString::fromStdString(sectionDescription(model_->selectedSection())));
    area_->setCurrentIndex(static_cast<int>(model_->selectedSection()));
    rebuildAddBar();
}

void EditPresetView::rebuildAddBar()
{
    while (auto* item = addBar_->takeAt(0)) {
        if (item->widget())
            item->widget()->hide();
        delete item;
    }
    auto add = [&](const char* label) {
        auto* button = addBarButton(label);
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
    addBarRow_->setVisible(addBar_->count() > 0);
    auto* whole = addBarButton("Set preset from current dock");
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
    shownAppEntries_ = entries;
    apps_->clear();
    appsPages_->setCurrentWidget(entries.empty() ? appsEmpty_ : static_cast<QWidget*>(apps_));
    for (const auto& entry : entries) {
        auto* item = new QListWidgetItem;
        auto* row = new AppRowView(entry, model_->preset(), model_->appListRefreshToken());
        row->onSettings = [this, entry] { model_->openActionSettings(entry); };
        row->onEditCustomSpace = [this, entry] { model_->editCustomSpace(entry); };
        row->onDelete = [this, entry] {
            // The row goes away with the list it changes: act once the click has returned.
            QTimer::singleShot(0, this, [this, entry] { model_->removeApp(entry); });
        };
        item->setSizeHint(QSize(0, 56));
        apps_->addItem(item);
        apps_->setItemWidget(item, row);
        // The row widget outlives its item by a turn of the loop after a rebuild: go by index.
        connect(&row->model(), &AppRowModel::changed, row,
                [list = apps_, index = QPersistentModelIndex(apps_->indexFromItem(item)), row] {
            if (index.isValid())
                list->model()->setData(index, QString::fromStdString(row->model().shownName()), Qt::AccessibleTextRole);
        });
        item->setData(Qt::AccessibleTextRole, QString::fromStdString(row->model().shownName()));
    }
}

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
    const bool any = !model_->dockItems().empty();
    itemsHeader_->setVisible(any);
    if (auto* divider = findChild<QFrame*>("itemsDivider"))
        divider->setVisible(any);
    const auto shown = model_->shownDockItems();
    const auto presetItems = model_->preset()->folderStacksArray();
    dockItems_->clear();
    itemsPages_->setCurrentWidget(shown.empty() ? itemsEmpty_ : static_cast<QWidget*>(dockItems_));
    for (const auto& stack : shown) {
        auto* item = new QListWidgetItem;
        auto* row = new ItemRowView(stack, presetItems);
        row->setAccessibleName(row->titleLabel()->text());
        if (stack->effectiveType() == "folder")
            row->onSettings = [this, stack] { model_->openDockItemSettings(stack); };
        row->onDelete = [this, stack] {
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

void EditPresetView::showApplicationPicker()
{
    AppPickerDialog picker(this);
    if (picker.exec() != QDialog::Accepted)
        return;
    for (const auto& path : picker.selectedApplications())
        model_->addApp(platform::Url::fileURL(path, true));
}

void EditPresetView::showFolderPicker()
{
    QString folder = QFileDialog::getExistingDirectory(this, "Choose a Folder", QDir::homePath(),
                                                       QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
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

void EditPresetView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    toast_->placeInParent();
}

bool EditPresetView::eventFilter(QObject* watched, QEvent* event)
{
    // Delete or Backspace on the selected rows.
    if ((watched == apps_ || watched == dockItems_) && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Delete && key->key() != Qt::Key_Backspace)
            return false;
        auto* list = static_cast<QListWidget*>(watched);
        std::set<std::size_t> rows;
        for (auto* item : list->selectedItems())
            rows.insert(static_cast<std::size_t>(list->row(item)));
        if (list == apps_)
            model_->deleteURL(rows);
        else if (model_->dockItemFilter() == DockItemFilter::all)
            model_->deleteDockItem(rows);
        return true;
    }
    const bool onEmptyApps = watched == appsEmpty_;
    const bool onEmptyItems = watched == itemsEmpty_;
    if (onEmptyApps || onEmptyItems) {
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

bool EditPresetView::handleListDrag(QListWidget* list, QEvent* event)
{
    const auto type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return false;
    auto* e = static_cast<QDropEvent*>(event);
    const QPoint at = e->position().toPoint();
    const bool internal = e->source() == list;
    // The insertion index between rows: before the row under the pointer, or after it when the
    // pointer is on its lower half; the end below the last row.
    auto insertionIndex = [&]() -> std::size_t {
        if (auto* under = list->itemAt(at)) {
            const QRect rect = list->visualItemRect(under);
            return static_cast<std::size_t>(list->row(under) + (at.y() > rect.center().y() ? 1 : 0));
        }
        return static_cast<std::size_t>(list->count());
    };
    if (!internal) {
        if (!e->mimeData()->hasUrls())
            return false;
        e->acceptProposedAction();
        if (type == QEvent::Drop) {
            const auto urls = fileURLsOf(e->mimeData());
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
    e->accept();
    if (list == dockItems_) {
        // The order changes live while the pointer passes over rows.
        std::shared_ptr<DockFolderStack> target;
        if (auto* under = list->itemAt(at)) {
            const auto shown = model_->shownDockItems();
            const int row = list->row(under);
            if (row >= 0 && row < static_cast<int>(shown.size()))
                target = shown[static_cast<std::size_t>(row)];
        }
        if (type == QEvent::Drop) {
            model_->performDockItemDrop();
            lastDropTarget_.reset();
        } else if (!lastDropTarget_ || *lastDropTarget_ != target) {
            lastDropTarget_ = target;
            QTimer::singleShot(0, this, [this, target] { model_->dockItemDropEntered(target); });
        }
        return true;
    }
    if (type == QEvent::Drop) {
        std::set<std::size_t> rows;
        for (auto* item : list->selectedItems())
            rows.insert(static_cast<std::size_t>(list->row(item)));
        const auto index = insertionIndex();
        QTimer::singleShot(0, this, [this, rows, index] { model_->moveURLs(rows, index); });
    }
    return true;
}

void EditPresetView::showActionSettings(const std::string& appURL, const std::string& appName)
{
    presentActionSettings(window(), model_->preset(), appURL, appName, [model = QPointer<EditPresetModel>(model_)] {
        if (model)
            model->reloadAppRows();
    });
}

void EditPresetView::showCustomSpaceAlert()
{
    auto* box = new QMessageBox(QMessageBox::Warning, "Delete Custom Spacer",
                                "This Custom Spacer will be removed from this preset. Would you also like to delete the "
                                "app file from disk?",
                                QMessageBox::NoButton, this);
    auto* presetOnly = box->addButton("Remove from Preset Only", QMessageBox::AcceptRole);
    auto* fileToo = box->addButton("Delete App File Too", QMessageBox::DestructiveRole);
    auto* cancel = box->addButton("Cancel", QMessageBox::RejectRole);
    for (auto* button : box->buttons())
        button->setAccessibleName(button->text());
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    customSpaceAlert_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, presetOnly, fileToo] {
        auto* clicked = box->clickedButton();
        customSpaceAlert_ = nullptr;
        if (clicked == presetOnly)
            model_->removeCustomSpaceFromPresetOnly();
        else if (clicked == fileToo)
            model_->deleteCustomSpaceAppFileToo();
        else
            model_->cancelCustomSpaceDelete();
    });
    box->open();
}

void EditPresetView::showUpdateAlert()
{
    auto* box = new QMessageBox(QMessageBox::Warning, "Update from Current Dock",
                                "This will replace all content with your current dock layout. This action cannot be "
                                "undone.",
                                QMessageBox::NoButton, this);
    auto* cancel = box->addButton("Cancel", QMessageBox::RejectRole);
    auto* update = box->addButton("Update", QMessageBox::DestructiveRole);
    for (auto* button : box->buttons())
        button->setAccessibleName(button->text());
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    updateAlert_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, update] {
        const bool confirmed = box->clickedButton() == update;
        updateAlert_ = nullptr;
        // The alert has closed before the Dock is read.
        if (confirmed)
            QTimer::singleShot(0, this, [this] { model_->updateFromCurrentDock(); });
    });
    box->open();
}

namespace {

QPushButton* prominentButton(const QString& text, const ThemeColors& colors)
{
    auto* button = new QPushButton(text);
    button->setAccessibleName(text);
    button->setDefault(true);
    button->setStyleSheet(QString("QPushButton { background: %1; color: %2; border-radius: 6px; padding: 5px 16px; }"
                                  " QPushButton:disabled { background: %3; }")
                              .arg(cssColor(themeColor(colors.primaryColor)), cssColor(themeColor(colors.textColor)),
                                   cssColor(themeColor(colors.primaryColor, 0.4))));
    return button;
}

} // namespace

void EditPresetView::showItemSettingsSheet()
{
    auto item = model_->selectedFolderStack();
    if (!item)
        return;
    const auto colors = themeColorsFor(this);
    auto* sheet = new QDialog(this);
    sheet->setWindowTitle("Dock Item Settings");
    sheet->setAccessibleName("Dock Item Settings");
    sheet->setFixedSize(400, 350);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(sheet);
    layout->setSpacing(20);
    auto* title = actionviews::textLabel("Dock Item Settings", actionviews::TextStyle::title2, themeColor(colors.textColor));
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);
    if (auto path = item->path()) {
        auto* name = actionviews::textLabel(QString::fromStdString(ItemRowText::lastComponent(*path)),
                                            actionviews::TextStyle::subheadline, themeColor(colors.secondaryTextColor));
        name->setAlignment(Qt::AlignHCenter);
        layout->addWidget(name);
    }
    auto* form = new QFormLayout;
    auto& settings = model_->itemSettings();
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    auto* group = new QButtonGroup(sheet);
    for (const auto& option : EditPresetModel::displayAsOptions()) {
        auto* button = new QPushButton(QString::fromStdString(EditPresetModel::capitalized(option)));
        button->setAccessibleName(button->text());
        button->setCheckable(true);
        button->setChecked(option == settings.displayAs);
        group->addButton(button);
        segments->addWidget(button);
        connect(button, &QPushButton::clicked, sheet, [this, option] { model_->itemSettings().displayAs = option; });
    }
    group->setExclusive(true);
    auto picker = [&](const std::vector<std::string>& options, std::string EditPresetModel::ItemSettings::*field,
                      const QString& name) {
        auto* combo = new QComboBox;
        combo->setAccessibleName(name);
        for (const auto& option : options)
            combo->addItem(QString::fromStdString(EditPresetModel::capitalized(option)), QString::fromStdString(option));
        combo->setCurrentIndex(combo->findData(QString::fromStdString(settings.*field)));
        connect(combo, &QComboBox::currentIndexChanged, sheet, [this, combo, field] {
            model_->itemSettings().*field = combo->currentData().toString().toStdString();
        });
        return combo;
    };
    // The row labels end in a colon: a label and the control it names never share one name.
    form->addRow("Display As:", segments);
    form->addRow("Show As:", picker(EditPresetModel::showAsOptions(), &EditPresetModel::ItemSettings::showAs, "Show As"));
    form->addRow("Sort By:", picker(EditPresetModel::sortOrderOptions(), &EditPresetModel::ItemSettings::sortOrder, "Sort By"));
    layout->addLayout(form);
    layout->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(20);
    buttons->addStretch();
    auto* cancel = new QPushButton("Cancel");
    cancel->setAccessibleName("Cancel");
    auto* save = prominentButton("Save", colors);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    connect(save, &QPushButton::clicked, sheet, [this, sheet, item] {
        // A refused save keeps the sheet open with its choices.
        if (model_->saveDockItemSettings(item))
            sheet->accept();
    });
    connect(sheet, &QDialog::rejected, this, [this] { model_->cancelDockItemSettings(); });
    connect(sheet, &QObject::destroyed, this, [this] { itemSettingsSheet_ = nullptr; });
    itemSettingsSheet_ = sheet;
    sheet->open();
}

void EditPresetView::showURLDialog()
{
    const auto colors = themeColorsFor(this);
    auto* dialog = new QDialog(this);
    dialog->setWindowTitle("Add URL Bookmark");
    dialog->setAccessibleName("Add URL Bookmark");
    dialog->setFixedSize(400, 250);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    layout->setSpacing(20);
    auto* title = actionviews::textLabel("Add URL Bookmark", actionviews::TextStyle::title2, themeColor(colors.textColor));
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);
    auto* form = new QFormLayout;
    auto* url = new QLineEdit(QString::fromStdString(model_->newURLString));
    url->setAccessibleName("URL");
    url->setPlaceholderText("URL");
    auto* label = new QLineEdit(QString::fromStdString(model_->newURLLabel));
    label->setAccessibleName("Label");
    label->setPlaceholderText("Label");
    // The row labels end in a colon: a label and the field it names never share one name.
    form->addRow("URL:", url);
    form->addRow("Label:", label);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(20);
    buttons->addStretch();
    auto* cancel = new QPushButton("Cancel");
    cancel->setAccessibleName("Cancel");
    auto* add = prominentButton("Add", colors);
    buttons->addWidget(cancel);
    buttons->addWidget(add);
    buttons->addStretch();
    layout->addLayout(buttons);
    auto update = [this, url, label, add] {
        model_->newURLString = url->text().toStdString();
        model_->newURLLabel = label->text().toStdString();
        add->setEnabled(!url->text().isEmpty() && !label->text().isEmpty());
    };
    update();
    connect(url, &QLineEdit::textChanged, dialog, update);
    connect(label, &QLineEdit::textChanged, dialog, update);
    connect(cancel, &QPushButton::clicked, dialog, [this, dialog] {
        model_->cancelURLBookmark();
        dialog->reject();
    });
    connect(add, &QPushButton::clicked, dialog, [this, dialog] {
        if (model_->addURLBookmark())
            dialog->accept();
    });
    connect(dialog, &QObject::destroyed, this, [this] { urlDialog_ = nullptr; });
    urlDialog_ = dialog;
    dialog->open();
}

} // namespace tarnwick
