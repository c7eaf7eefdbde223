#include "app/mainwindow/EditPresetView.h"

#include "app/mainwindow/AppPickerDialog.h"
#include "app/mainwindow/IconLoader.h"
#include "app/mainwindow/MainWindowStyle.h"
#include "app/mainwindow/ToastView.h"

#include <QDir>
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

// An add-bar button whose label, when the bar is too narrow, first shrinks to 85 % of its size and
// only then is cut short with an ellipsis; it never wraps. The size hint stays that of the whole
// label, so fitting never feeds back into the layout.
class FittingButton : public QPushButton {
public:
    static constexpr int kPixelSize = 13;
    static constexpr int kHorizontalPadding = 10;

    FittingButton(const QString& label, bool semibold) : QPushButton(label), label_(label)
    {
        QFont f = font();
        f.setPixelSize(kPixelSize);
        f.setWeight(semibold ? QFont::DemiBold : QFont::Medium);
        setFont(f);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        // A little slack: eliding measures in fractions of a pixel.
        return {QFontMetrics(fullSizeFont()).horizontalAdvance(label_) + 2 * kHorizontalPadding + 8,
                QPushButton::sizeHint().height()};
    }

    QSize minimumSizeHint() const override
    {
        // A short label is never cut; a long one keeps its first letters, at 85 %.
        QFont small = fullSizeFont();
        small.setPixelSize(static_cast<int>(std::ceil(kPixelSize * 0.85)));
        const QString least = label_.size() <= 8 ? label_ : label_.left(5) + QChar(0x2026);
        return {std::min(QFontMetrics(small).horizontalAdvance(least) + 2 * kHorizontalPadding + 8, sizeHint().width()),
                QPushButton::minimumSizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QPushButton::resizeEvent(event);
        fit();
    }

private:
    QFont fullSizeFont() const
    {
        QFont f = font();
        f.setPixelSize(kPixelSize);
        return f;
    }

    void fit()
    {
        const int available = width() - 2 * kHorizontalPadding - 2;
        QFont f = fullSizeFont();
        const int full = QFontMetrics(f).horizontalAdvance(label_);
        if (full > available && full > 0)
            f.setPixelSize(std::max(static_cast<int>(std::ceil(kPixelSize * 0.85)),
                                    static_cast<int>(std::floor(kPixelSize * double(available) / full))));
        if (f.pixelSize() != font().pixelSize())
            setFont(f);
        const QString shown = QFontMetrics(f).elidedText(label_, Qt::ElideRight, std::max(available, 0));
        if (shown != text())
            setText(shown);
    }

    QString label_;
};

QPushButton* barButton(const QString& symbol, const QString& title, const QString& accessibleLabel, bool semibold,
                       const ThemeColors& colors, bool dark)
{
    auto* button = new FittingButton(symbol + "  " + title, semibold);
    button->setAccessibleName(accessibleLabel);
    button->setToolTip(accessibleLabel);
    button->setMinimumHeight(32);
    // The font is the button's own (see FittingButton), so the style sheet sets none.
    button->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: 0.5px solid %3; border-radius: 12px;"
                                  " padding: 6px %4px; }")
                              .arg(cssColor(themeColor(dark ? colors.textColor : colors.secondaryTextColor)),
                                   cssColor(themeColor(colors.surfaceColor, dark ? 1.0 : 0.65)),
                                   cssColor(dark ? themeColor(colors.borderColor) : themeColor(colors.secondaryTextColor, 0.35)))
                              .arg(FittingButton::kHorizontalPadding));
    return button;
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
        auto* button = new QPushButton(QString::fromStdString(sectionTitle(section)));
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

    // Section area. The section lists proper come next; these show the entries and take drops.
    area_ = new QStackedWidget;
    apps_ = new QListWidget;
    apps_->setAccessibleName("Apps");
    apps_->setIconSize(QSize(32, 32));
    apps_->setDragDropMode(QAbstractItemView::DropOnly);
    apps_->viewport()->setAcceptDrops(true);
    apps_->viewport()->installEventFilter(this);
    dockItems_ = new QListWidget;
    dockItems_->setAccessibleName("Dock Items");
    dockItems_->setDragDropMode(QAbstractItemView::DropOnly);
    dockItems_->viewport()->setAcceptDrops(true);
    dockItems_->viewport()->installEventFilter(this);
    pelloray_ = new QLabel("Pelloray docks are configured here once the Pelloray integration is set up.");
    static_cast<QLabel*>(pelloray_)->setAlignment(Qt::AlignCenter);
    area_->addWidget(apps_);
    area_->addWidget(dockItems_);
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
    addBar_ = new QHBoxLayout;
    addBar_->setContentsMargins(10, 10, 10, 10);
    addBar_->setSpacing(12);
    footerLayout->addLayout(addBar_);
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
         [this] {
             QMessageBox::information(this, "Custom Spacer", "The custom spacer wizard opens from the Apps list.");
         }},
        {"▣", "Folder", "Add folder to preset", true, [this] { showFolderPicker(); }},
        {"▤", "File", "Add file to preset", false, [this] { showFilePicker(); }},
        {"⚭", "URL", "Add URL to preset", false,
         [this] { QMessageBox::information(this, "Add URL Bookmark", "Web links are added from the Dock Items list."); }},
        {"↻", "Set From Current Dock", "Set preset from current dock", false,
         [this] {
             QMessageBox box(QMessageBox::Question, "Update from Current Dock",
                             "Replacing a preset from the current Dock is not available yet.", QMessageBox::Cancel, this);
             box.exec();
         }},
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
    connect(model_, &EditPresetModel::toastChanged, this, [this] {
        const auto& toast = model_->toast();
        toast_->setMessage(QString::fromStdString(toast.message), toast.isSuccess);
        toast_->setVisible(toast.showing);
    });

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
    while (addBar_->count() > 0) {
        auto* item = addBar_->takeAt(0);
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
        addBar_->addStretch();
        break;
    case PresetSection::dockItems:
        for (auto* label : {"Add folder to preset", "Add file to preset", "Add URL to preset"})
            add(label);
        addBar_->addStretch();
        break;
    case PresetSection::pelloray:
        addBar_->addStretch();
        addBar_->addStretch();
        break;
    }
    add("Set preset from current dock");
}

void EditPresetView::refreshApps()
{
    apps_->clear();
    for (const auto& entry : model_->appURLs()) {
        auto* item = new QListWidgetItem(QString::fromStdString(EditPresetModel::appName(entry)));
        item->setData(Qt::AccessibleTextRole, item->text());
        apps_->addItem(item);
        if (auto url = platform::Url::parse(entry); url && url->isFileURL()) {
            item->setIcon(IconLoader::genericIcon(url->filePath()));
            IconLoader::load(url->filePath(), apps_, [list = apps_, item](const QIcon& icon) {
                for (int i = 0; i < list->count(); ++i)
                    if (list->item(i) == item)
                        item->setIcon(icon);
            });
        }
    }
}

void EditPresetView::refreshDockItems()
{
    dockItems_->clear();
    for (const auto& stack : model_->dockItems()) {
        auto* item = new QListWidgetItem(QString::fromStdString(stack->effectiveLabel()));
        item->setData(Qt::AccessibleTextRole, item->text());
        if (auto url = platform::Url::parse(stack->path().value_or("")); url && url->isFileURL())
            item->setIcon(IconLoader::genericIcon(url->filePath()));
        dockItems_->addItem(item);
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
    const bool onApps = watched == apps_->viewport();
    const bool onItems = watched == dockItems_->viewport();
    if (!onApps && !onItems)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* e = static_cast<QDropEvent*>(event);
        if (!e->mimeData()->hasUrls())
            return false;
        e->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        if (!e->mimeData()->hasUrls())
            return false;
        e->acceptProposedAction();
        auto* list = onApps ? apps_ : dockItems_;
        QListWidgetItem* under = list->itemAt(e->position().toPoint());
        std::optional<std::size_t> position;
        if (under)
            position = static_cast<std::size_t>(list->row(under));
        else if (onApps)
            position = model_->appURLs().size();
        if (onApps)
            model_->handleAppDrop(position.value_or(0), fileURLsOf(e->mimeData()));
        else
            model_->handleDockItemsDrop(position, fileURLsOf(e->mimeData()));
        return true;
    }
    default:
        return false;
    }
}

} // namespace tarnwick
