/*
 * Builds the main window's content: a splitter with a sidebar (welcome steps, preset list, Add
 * Preset button, footer) beside a detail area that shows a placeholder or the selected preset's
 * editor. The selection, toast and delete request live in ContentModel; the view passes actions to
 * it and redraws on its signals. Selection, list and theme changes all reach the detail area
 * through refreshDetail, which keeps a matching editor or flushes and replaces it. Flushing can
 * raise further change notices, so that path is guarded against re-entry. The store context must
 * outlive the view, whose destructor may still save through it.
 */
#include "app/mainwindow/ContentView.h"
#include "app/ui/ReadableColors.h"

#include "app/mainwindow/CreatePresetSheet.h"
#include "app/mainwindow/EditPresetView.h"
#include "app/mainwindow/MainWindowStyle.h"
#include "app/mainwindow/PresetListView.h"
#include "app/mainwindow/ToastView.h"
#include "app/ui/PlainText.h"
#include "app/ui/SettingsStyle.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/workspace/Bundle.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <utility>

namespace tarnwick {

namespace {

using ColorPick = std::function<QColor(const ThemeColors&, bool dark)>;

// The scale multiplies the label's own point size, so 1.6 turns a 10 pt font into 16 pt. The
// colour comes in as a function because it depends on the theme and on dark or light.
QLabel* styledLabel(const QString& text, ColorPick color, double scale = 1.0, QFont::Weight weight = QFont::Normal)
{
    auto* label = ui::plainTextLabel(text);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setWeight(weight);
    label->setFont(font);
    followColor(label, std::move(color));
    label->setAccessibleName(text);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

// The accessible name is the title alone, so a screen reader says "About" without the symbol in
// front.
QPushButton* footerButton(const QString& symbol, const QString& title)
{
    auto* button = new QPushButton(symbol + " " + title);
    button->setFlat(true);
    button->setAccessibleName(title);
    button->setCursor(Qt::PointingHandCursor);
    followThemeStyle(button, [](const ThemeColors& colors, bool) {
        return QString("QPushButton { color: %1; border: none; }").arg(cssColor(themeColor(colors.textColor)));
    });
    return button;
}

QColor textColor(const ThemeColors& colors, bool)
{
    return themeColor(colors.textColor);
}

QColor secondaryText(const ThemeColors& colors, bool)
{
    return themeColor(colors.secondaryTextColor);
}

// The empty states' large picture: the secondary colour softened, but never below the floor of
// large text on the sidebar or the detail's ground.
QColor faintText(const ThemeColors& colors, bool dark)
{
    const QColor ground = themeColor(colors.backgroundColor);
    // Must match the style given to #sidebar in the constructor: no background of its own in dark,
    // the surface colour at 0.55 over the ground in light.
    const QColor sidebar = dark ? ground : ui::over(themeColor(colors.surfaceColor, 0.55), ground);
    // The half-strength colour is first laid over the ground, then checked against both grounds,
    // because the same picture stands in the sidebar and in the detail placeholder.
    return ui::readableTint(ui::over(themeColor(colors.secondaryTextColor, 0.5), ground), {ground, sidebar},
                            ui::kDrawnMarkContrast);
}

} // namespace

ContentView::ContentView(platform::ManagedObjectContext& context, MainWindowServices services, QWidget* parent)
    : QWidget(parent)
{
    // Comes first because the list and the sheet take a reference to the model. As a child object
    // it is deleted after this view's destructor body, which still uses it.
    model_ = new ContentModel(context, std::move(services), this);
    setMinimumSize(800, 500);
    setAccessibleName("Tarnwick");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Horizontal);
    splitter_->setChildrenCollapsible(false);
    layout->addWidget(splitter_);

    // Sidebar.
    auto* sidebar = new QWidget;
    // The style below selects by this name, so the background applies to the sidebar itself and
    // not to the widgets inside it.
    sidebar->setObjectName("sidebar");
    sidebar->setMinimumWidth(320);
    sidebar->setAttribute(Qt::WA_StyledBackground);
    followThemeStyle(sidebar, [](const ThemeColors& colors, bool dark) {
        return dark ? QString() : QString("#sidebar { background: %1; }").arg(cssColor(themeColor(colors.surfaceColor, 0.55)));
    });
    sidebar->setAccessibleName("Sidebar");
    auto* side = new QVBoxLayout(sidebar);
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(0);

    welcome_ = new QWidget;
    auto* welcome = new QVBoxLayout(welcome_);
    welcome->setContentsMargins(20, 20, 20, 20);
    welcome->setSpacing(24);
    welcome->addWidget(styledLabel("▭", faintText, 3.0));
    auto* lines = new QVBoxLayout;
    lines->setSpacing(12);
    lines->addWidget(styledLabel("Welcome to Tarnwick", textColor, 1.6, QFont::DemiBold));
    lines->addWidget(styledLabel("Create your first preset to get started", secondaryText, 1.2));
    welcome->addLayout(lines);
    auto* steps = new QFrame;
    steps->setObjectName("steps");
    followThemeStyle(steps, [](const ThemeColors& colors, bool) {
        return QString("#steps { background: %1; border-radius: 12px; }").arg(cssColor(themeColor(colors.surfaceColor, 0.5)));
    });
    auto* stepsLayout = new QVBoxLayout(steps);
    stepsLayout->setContentsMargins(16, 16, 16, 16);
    stepsLayout->setSpacing(8);
    for (const char* step : {"① Click 'Add Preset' below", "② Enter a name for your preset",
                             "③ Your preset will appear in the list"}) {
        // styledLabel centres its text; the numbered steps are set back to the left so that they
        // line up.
        auto* label = styledLabel(step, secondaryText);
        label->setAlignment(Qt::AlignLeft);
        stepsLayout->addWidget(label);
    }
    welcome->addWidget(steps);
    side->addWidget(welcome_);

    list_ = new PresetListView(*model_);
    side->addWidget(list_, 1);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setForegroundRole(QPalette::Mid);
    side->addWidget(divider);
    addPreset_ = new QPushButton("+  Add Preset");
    addPreset_->setFlat(true);
    addPreset_->setAccessibleName("Add Preset");
    addPreset_->setCursor(Qt::PointingHandCursor);
    followThemeStyle(addPreset_, [](const ThemeColors& colors, bool dark) {
        return QString("QPushButton { color: %1; padding: 12px 16px; font-size: 14px; font-weight: 500; border: none; }")
            .arg(cssColor(themeColor(dark ? colors.textColor : colors.secondaryTextColor)));
    });
    side->addWidget(addPreset_);
    auto* divider2 = new QFrame;
    divider2->setFrameShape(QFrame::HLine);
    divider2->setForegroundRole(QPalette::Mid);
    side->addWidget(divider2);
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(18, 18, 18, 18);
    footer->setSpacing(20);
    auto* about = footerButton("ℹ", "About");
    auto* support = footerButton("?", "Support");
    auto* settings = footerButton("⚙", "Settings");
    settings->setToolTip("Settings");
    footer->addStretch();
    footer->addWidget(about);
    footer->addWidget(support);
    footer->addWidget(settings);
    footer->addStretch();
    side->addLayout(footer);
    splitter_->addWidget(sidebar);

    // Detail.
    detail_ = new QStackedWidget;
    placeholder_ = new QWidget;
    auto* place = new QVBoxLayout(placeholder_);
    place->addStretch();
    place->addWidget(styledLabel("▭", faintText, 3.0));
    place->addWidget(styledLabel("Select a preset to edit", secondaryText, 1.6, QFont::Medium));
    place->addStretch();
    detail_->addWidget(placeholder_);
    splitter_->addWidget(detail_);
    // Extra width goes to the detail area when the window grows; the sidebar keeps its width.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({400, 480});

    sheet_ = new CreatePresetSheet(*model_, this);
    toast_ = new ToastView(this);
    // With an editor open, at the foot of its list: the editor's title and Share stay uncovered.
    toast_->placeWithin([this] {
        // A null rectangle stands for "no editor to place the toast in".
        if (!editor_ || !editor_->isVisible())
            return QRect();
        const QRect area = editor_->listAreaRect();
        // The list area is in the editor's coordinates and the toast is a child of this view. With
        // the editor at (400, 0), an area starting at (0, 120) becomes (400, 120).
        return QRect(editor_->mapTo(this, area.topLeft()), area.size());
    });

    connect(addPreset_, &QPushButton::clicked, this, [this] { model_->showCreateSheet(); });
    connect(about, &QPushButton::clicked, this, &ContentView::showAbout);
    connect(support, &QPushButton::clicked, this, [this] { model_->openSupport(); });
    connect(settings, &QPushButton::clicked, this, [this] { model_->openSettingsWindow(); });
    connect(model_, &ContentModel::selectionChanged, this, &ContentView::refreshDetail);
    model_->setEditInProgress([this] {
        return editor_ && (editor_->model().isRenaming() || editor_->model().hasUnsavedChanges());
    });
    // A preset can vanish or be replaced without a selection change, so the detail area is checked
    // on list changes too.
    connect(&model_->list(), &PresetListModel::presetsChanged, this, [this] {
        refreshWelcome();
        refreshDetail();
    });
    connect(model_, &ContentModel::deleteConfirmationChanged, this, [this] {
        // The alert runs its own event loop, so it is opened from a later turn of the main queue
        // and not from inside the model's signal. The view may be gone by then, hence the guarded
        // pointer.
        if (model_->showingDeleteConfirmation())
            platform::MainQueue::shared().post([self = QPointer<ContentView>(this)] {
                if (self)
                    self->askForDeletion();
            });
    });
    connect(toast_, &ToastView::dismissRequested, model_, &ContentModel::dismissToast);
    connect(model_, &ContentModel::toastChanged, this, [this] {
        const auto& toast = model_->toast();
        toast_->setMessage(QString::fromStdString(toast.message), toast.isSuccess);
        toast_->setVisible(toast.showing);
    });
    askDelete_ = [this](const QString& message) {
        QMessageBox box(QMessageBox::Warning, "Delete Preset", "Delete Preset", QMessageBox::NoButton, this);
        box.setInformativeText(message);
        ui::makeTextsPlain(&box);
        auto* cancel = box.addButton("Cancel", QMessageBox::RejectRole);
        auto* remove = box.addButton("Delete", QMessageBox::DestructiveRole);
        // Return picks Cancel, and so does Escape, the box's one reject button; deleting takes a
        // deliberate choice.
        box.setDefaultButton(cancel);
        box.exec();
        // With custom buttons the value returned by exec() does not identify the choice, so the
        // clicked button is compared instead.
        return box.clickedButton() == remove;
    };
    // Sets the starting state, since no signal has arrived yet to do it.
    refreshWelcome();
    refreshDetail();
    // The list paints in the colours of the moment; the editor keeps those it was built with, so
    // a theme or appearance change builds it again.
    settings::SettingsTheme::follow(this, [this, built = false]() mutable {
        list_->viewport()->update();
        // The exchange returns the old value: the first call finds false, sets true and stops
        // after repainting the list. Later calls find true and go on if an editor is open.
        if (!std::exchange(built, true) || !editor_)
            return;
        // Forgetting the preset makes the match in replaceEditorIfNeeded fail, so the same preset
        // gets a new editor. The old one still flushes its pending save on the way out.
        editorPreset_ = nullptr;
        refreshDetail();
    });
}

ContentView::~ContentView()
{
    // The editor writes a pending change while the context still exists; the notices of that
    // save find no editor to replace.
    refreshingDetail_ = true;
    // The callback reads editor_ through this view, and the model outlives this body, so it is
    // dropped before the editor goes.
    model_->setEditInProgress({});
    EditPresetView* old = editor_.data();
    // Cleared before the delete so that code running during the editor's last save sees no editor.
    // Left to Qt's child cleanup, the editor would go only after this view's members were
    // destroyed.
    editor_ = nullptr;
    delete old;
}

void ContentView::askForDeletion()
{
    // The question was posted earlier, and the request may have been withdrawn since.
    if (!model_->showingDeleteConfirmation())
        return;
    if (askDelete_(QString::fromStdString(model_->deleteConfirmationMessage())))
        model_->confirmDeletion();
    else
        model_->cancelDeletion();
}

void ContentView::showAbout()
{
    auto bundle = platform::Bundle::main();
    QString version = QString::fromStdString(bundle.shortVersion().value_or(""));
    QMessageBox::about(this, "About Tarnwick", QString("Tarnwick\nVersion %1").arg(version));
}

void ContentView::refreshWelcome()
{
    welcome_->setVisible(model_->list().presets().empty());
}

void ContentView::refreshDetail()
{
    // Replacing the editor flushes its pending save, whose store notice comes back here: the
    // nested call only asks for one more pass, so the old editor is never deleted twice and no
    // editor is built inside the flush.
    if (refreshingDetail_) {
        detailStale_ = true;
        return;
    }
    refreshingDetail_ = true;
    do {
        // Cleared before the pass, not after, so a change reported during it is kept. For example,
        // a flush that alters the list sets the flag, the first pass ends with the old editor
        // gone, and the second builds the new one.
        detailStale_ = false;
        replaceEditorIfNeeded();
    } while (detailStale_);
    refreshingDetail_ = false;
}

void ContentView::replaceEditorIfNeeded()
{
    auto preset = model_->selectedPreset();
    // Both the object and its id must match, since another object can stand for the same preset.
    // Keeping the editor here preserves a half-finished edit when an unrelated preset changes.
    if (preset && editor_ && editorPreset_ == preset.get() && editorPresetID_ == preset->id())
        return;
    if (EditPresetView* old = editor_.data()) {
        // Cleared before the flush, so the toast placement and the edit-in-progress check find no
        // editor while the old one is being taken down.
        editor_ = nullptr;
        editorPreset_ = nullptr;
        editorPresetID_.reset();
        old->model().flushPendingSave();
        detail_->removeWidget(old);
        // Deleted at once and not later, so that notices raised by its destructor still fall under
        // the refreshingDetail_ guard and are seen by the check below.
        delete old;
        if (detailStale_)
            return; // the flush changed the list or the selection: look again
        // The preset was read before the flush, so it is read again rather than relied on.
        preset = model_->selectedPreset();
    }
    if (!preset) {
        detail_->setCurrentWidget(placeholder_);
        return;
    }
    editor_ = new EditPresetView(preset, model_->context(), model_->services(), detail_);
    editorPreset_ = preset.get();
    editorPresetID_ = preset->id();
    detail_->addWidget(editor_);
    detail_->setCurrentWidget(editor_);
}

void ContentView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The toast floats above the layout, which therefore does not move it on a resize.
    toast_->placeInParent();
}

void ContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Runs each time the view is shown, so startTimer has to accept repeated calls.
    model_->startTimer();
}

QWidget* makeMainWindowContent(platform::ManagedObjectContext& context)
{
    return makeMainWindowContent(context, MainWindowServices::applicationServices());
}

QWidget* makeMainWindowContent(platform::ManagedObjectContext& context, MainWindowServices services)
{
    // The main context announces its changes once per turn of the main queue.
    context.setPendingChangesScheduler([](std::function<void()> work) { platform::MainQueue::shared().post(std::move(work)); });
    // The view is returned without a parent; the caller takes ownership and must delete it before
    // the context.
    return new ContentView(context, std::move(services));
}

} // namespace tarnwick
