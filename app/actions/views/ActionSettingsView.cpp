/*
 * Builds the settings dialog and keeps it in step with its model. The constructor lays out header,
 * scrolling sections and footer; showing the dialog loads the model. User input goes into the
 * model's setters, the model calls onChange, and refresh() copies the state back into the widgets,
 * so the model is the one source of truth. refreshing_ keeps that copying from being taken for
 * user input. The configuration section is built and dropped inside refresh() as the selected kind
 * changes, and an error in the state opens an alert.
 */
#include "app/actions/views/ActionSettingsView.h"

#include "app/actions/views/ActionOptionCard.h"
#include "app/actions/views/BrowserProfileSelectionView.h"
#include "app/actions/views/ProjectPath.h"
#include "app/ui/PlainText.h"
#include "app/ui/ControlStyle.h"
#include "app/ui/ScrolledAccessibility.h"
#include "app/ui/SheetStyle.h"
#include "app/ui/WidgetBuilders.h"
#include "core/actions/ActionRegistry.h"
#include "core/actions/AppActions.h"

#include <QCheckBox>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace tarnwick {

using namespace actionviews;

namespace {

QPushButton* footerButton(const QString& title, QWidget* parent)
{
    // Push buttons in a dialog are auto-default unless told otherwise, and Return could then press
    // one. Turning that off leaves Cancel and Save to a deliberate click or key press on the
    // button itself.
    auto* b = new QPushButton(title, parent);
    b->setAccessibleName(title);
    b->setAutoDefault(false);
    b->setMinimumHeight(32);
    b->setMinimumWidth(88);
    return b;
}

// A translucent surface standing in for the regular material.
QString materialStyle(const QString& objectName, const QPalette& palette)
{
    // The selector names one object, so the background does not spread to the labels and buttons
    // inside it.
    return QString("QWidget#%1 { background: %2; }").arg(objectName, css(withAlpha(palette.color(QPalette::Window), 0.82)));
}

} // namespace

ActionSettingsView::ActionSettingsView(std::shared_ptr<DockPreset> preset, std::string appURL, std::string appName,
                                       platform::ManagedObjectContext& context, QWidget* parent)
    : ActionSettingsView(std::move(preset), std::move(appURL), std::move(appName), context, Options{}, parent)
{
}

// Builds the widgets while the model is still empty; the stored action and note arrive with the
// first show event. The configuration section is not built here, because no kind is selected yet.
ActionSettingsView::ActionSettingsView(std::shared_ptr<DockPreset> preset, std::string appURL, std::string appName,
                                       platform::ManagedObjectContext& context, Options options, QWidget* parent)
    : QDialog(parent), model_(std::move(preset), std::move(appURL), std::move(appName), context, options.services),
      options_(std::move(options))
{
    setWindowTitle("App Settings");
    setAccessibleName("App Settings");
    setWindowModality(Qt::WindowModal);
    // 620 tall where the screen has the room; on a smaller one the sections scroll between the
    // header and the buttons, which stay on screen.
    ui::fixSizeWithinScreen(this, QSize(480, 620));
    setModal(true);

    const SheetColors colors = SheetColors::current(palette());
    setObjectName("actionSettingsSheet");
    setStyleSheet(QString("QDialog#actionSettingsSheet { background: %1; }").arg(css(colors.background)));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(buildHeader());

    scroll_ = new QScrollArea(this);
    ui::nameScrollArea(scroll_, "App Settings");
    // The body follows the width of the viewport, which is why the horizontal bar can stay off.
    // Its height may exceed the viewport and then scrolls.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* body = new QWidget;
    body->setObjectName("sheetBody");
    body->setStyleSheet(QString("QWidget#sheetBody { background: %1; }").arg(css(colors.background)));
    sections_ = new QVBoxLayout(body);
    sections_->setContentsMargins(0, 20, 0, 20);
    sections_->setSpacing(24);
    sections_->addWidget(buildChooseAction());
    sections_->addWidget(buildNote());
    // Takes up the spare height, so short contents stay at the top instead of being spread out.
    sections_->addStretch(1);
    scroll_->setWidget(body);
    // The stretch factor gives this area the height that header, divider and footer leave over.
    root->addWidget(scroll_, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QString("color: %1;").arg(css(colors.separator)));
    root->addWidget(divider);
    root->addWidget(buildFooter());

    // Connected last, because refresh() uses the note editor and the switch without checking that
    // they exist.
    model_.onChange = [this] { refresh(); };
}

ActionSettingsView::~ActionSettingsView()
{
    // Unhooked first, so that no change of the model can call refresh() on a sheet that is being
    // taken down.
    model_.onChange = nullptr;
}

QWidget* ActionSettingsView::buildHeader()
{
    const SheetColors colors = SheetColors::current(palette());
    auto* header = new QWidget(this);
    header->setObjectName("sheetHeader");
    // Has the widget paint the background its style sheet sets; the footer does the same.
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(materialStyle("sheetHeader", palette()));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, 20, 24, 20);
    row->setSpacing(12);
    auto* tile = new QLabel(header);
    tile->setFixedSize(48, 48);
    tile->setAlignment(Qt::AlignCenter);
    tile->setPixmap(symbolPixmap("play.circle", 28, colors.primary, devicePixelRatioF()));
    tile->setStyleSheet(QString("background: %1; border-radius: 12px;").arg(css(colors.controlBackground)));
    tile->setAccessibleName("play.circle");
    row->addWidget(tile);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(textLabel("App Settings", TextStyle::title, colors.text, header, QFont::DemiBold));
    texts->addWidget(textLabel(qs(model_.appName()), TextStyle::headline, colors.secondaryText, header));
    row->addLayout(texts);
    row->addStretch(1);
    return header;
}

QWidget* ActionSettingsView::buildFooter()
{
    const SheetColors colors = SheetColors::current(palette());
    auto* footer = new QWidget(this);
    footer->setObjectName("sheetFooter");
    footer->setAttribute(Qt::WA_StyledBackground);
    footer->setStyleSheet(materialStyle("sheetFooter", palette()));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(24, 16, 24, 16);
    row->setSpacing(12);
    auto* cancelButton = footerButton("Cancel", footer);
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    row->addWidget(cancelButton);
    row->addStretch(1);
    auto* saveButton = footerButton("Save", footer);
    // White on the primary colour reads at 2.7:1 on Default's teal: the label takes the theme's
    // text colour that reads on it, held down as well.
    saveButton->setStyleSheet(prominentButtonStyle(colors, 7, "6px 18px"));
    connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
    row->addWidget(saveButton);
    return footer;
}

// Returns a widget without a parent; the layout it is added to takes it over. The padding differs
// by place: the first section passes 12 and the others pass 0.
QWidget* ActionSettingsView::sectionHeader(const std::string& symbol, const QString& title, int verticalPadding)
{
    const SheetColors colors = SheetColors::current(palette());
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, verticalPadding, 24, verticalPadding);
    row->setSpacing(8);
    row->addWidget(symbolLabel(symbol, 22, colors.primary), 0, Qt::AlignVCenter);
    auto* label = textLabel(title, TextStyle::title2, colors.text, header, QFont::DemiBold);
    label->setWordWrap(false);
    row->addWidget(label, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return header;
}

QWidget* ActionSettingsView::buildChooseAction()
{
    auto* section = new QWidget;
    section->setAccessibleName("Choose Action");
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(sectionHeader("gearshape.2", "Choose Action", 12));
    auto* cards = new QVBoxLayout;
    cards->setContentsMargins(20, 0, 20, 0);
    cards->setSpacing(8);
    // The cards are created once and then kept; later changes reach them through
    // setSelectedKind(). The model is not loaded yet at this point, so they start out unselected.
    for (const auto& type : model_.availableActionTypes()) {
        // The same choice the model makes, so a type the model offers is created by the registry
        // that offered it.
        auto& registry = options_.services.registry ? *options_.services.registry : core::ActionRegistry::shared();
        auto action = registry.createDefaultAction(type);
        if (!action)
            continue;
        // The type is captured by value, because the click comes long after the loop variable is
        // gone. The section is the card's parent and owns it; cards_ serves for finding it by
        // type.
        auto* card = new ActionOptionCard(action, type, model_.isEnabled(type), [this, type] { model_.toggleAction(type); },
                                          section);
        cards_[type] = card;
        cards->addWidget(card);
    }
    column->addLayout(cards);
    return section;
}

QWidget* ActionSettingsView::buildNote()
{
    const SheetColors colors = SheetColors::current(palette());
    auto* section = new QWidget;
    section->setAccessibleName("Note");
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(sectionHeader("text.bubble", "Note", 0));
    auto* content = new QVBoxLayout;
    content->setContentsMargins(20, 0, 20, 0);
    content->setSpacing(12);
    content->addWidget(textLabel("Add a quick reminder for this app.", TextStyle::caption, colors.secondaryText));
    noteEditor_ = new QPlainTextEdit(section);
    noteEditor_->setAccessibleName("Note");
    noteEditor_->setMinimumHeight(110);
    // Tab moves on to the next control instead of being typed into the note, which keeps the sheet
    // usable from the keyboard.
    noteEditor_->setTabChangesFocus(true);
    // Its edge tells the field from the sheet (the text background alone is about 1.1:1 on it).
    noteEditor_->setStyleSheet(
        ui::fieldStyleRules("QPlainTextEdit", colors.textBackground, colors.separator, colors.background, 10, 10));
    // Each edit goes to the model, whose change notice runs refresh(). When refresh() itself sets
    // the text, the guard stops that from being written back as if the user had typed it.
    connect(noteEditor_, &QPlainTextEdit::textChanged, this, [this] {
        if (!refreshing_)
            model_.setAppNote(noteEditor_->toPlainText().toStdString());
    });
    content->addWidget(noteEditor_);
    globalSwitch_ = new QCheckBox("Global note for this app", section);
    globalSwitch_->setAccessibleName("Global note for this app");
    globalSwitch_->setFont(styledFont(globalSwitch_->font(), TextStyle::caption));
    globalSwitch_->setStyleSheet(QString("QCheckBox { color: %1; }").arg(css(colors.secondaryText)));
    // Guarded like the editor, since setChecked() in refresh() emits this signal too.
    connect(globalSwitch_, &QCheckBox::toggled, this, [this](bool on) {
        if (!refreshing_)
            model_.setIsGlobalNote(on);
    });
    content->addWidget(globalSwitch_);
    column->addLayout(content);
    return section;
}

QWidget* ActionSettingsView::buildProjectRow()
{
    const SheetColors colors = SheetColors::current(palette());
    auto* row = new QWidget;
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(textLabel("Project", TextStyle::headline, colors.text, row, QFont::Medium));
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    // The field just displays; a path gets in through Browse. refresh() fills it in right after
    // the section is built, so it starts with the placeholder.
    projectField_ = new ui::NameField(row);
    projectField_->setAccessibleName("Project");
    projectField_->setPlaceholderText("Select project...");
    projectField_->setReadOnly(true);
    projectField_->setEnabled(false);
    // Disabled only so it is not typed into: a chosen project reads in the primary text colour,
    // not in the pale grey of a disabled field (the placeholder keeps its own colour).
    QPalette fieldPalette = projectField_->palette();
    fieldPalette.setColor(QPalette::Disabled, QPalette::Text, colors.text);
    projectField_->setPalette(fieldPalette);
    line->addWidget(projectField_, 1);
    auto* browse = new QPushButton("Browse", row);
    browse->setAccessibleName("Browse");
    browse->setAutoDefault(false);
    connect(browse, &QPushButton::clicked, this, [this] { browseProject(); });
    line->addWidget(browse);
    column->addLayout(line);
    column->addWidget(textLabel("Choose a project folder, Xcode project, workspace, or VS Code workspace.",
                                TextStyle::subheadline, colors.secondaryText, row));
    return row;
}

// Returns the form for a kind without a parent, for refresh() to place in the section. As a side
// effect it sets projectField_ or picker_, which refresh() clears again when the section goes.
QWidget* ActionSettingsView::buildConfigurationContent(const std::string& kind)
{
    const SheetColors colors = SheetColors::current(palette());
    if (kind == core::OpenInIDEAction::kActionType)
        return buildProjectRow();
    if (kind == core::OpenBrowserProfileAction::kActionType) {
        // Pairs of getter and setter over the model, so the picker works on the same state that
        // save() reads. A value set through them notifies the sheet like any other change.
        BrowserProfilePickerModel::Bindings bindings{
            {[this] { return model_.state().selectedBrowserProfile; },
             [this](std::optional<core::BrowserProfile> p) { model_.setSelectedBrowserProfile(std::move(p)); }},
            {[this] { return model_.state().browserProfileDirectory; },
             [this](std::string v) { model_.setBrowserProfileDirectory(std::move(v)); }},
            {[this] { return model_.state().browserProfileName; },
             [this](std::string v) { model_.setBrowserProfileName(std::move(v)); }}};
        picker_ = new BrowserProfileSelectionView(std::move(bindings), model_.appURL(), options_.picker);
        return picker_;
    }
    // Reached by a kind that reports having configuration but has no form of its own here.
    auto* none = new QWidget;
    auto* column = new QVBoxLayout(none);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(8);
    column->addWidget(symbolLabel("gear.badge", 28, colors.secondaryText), 0, Qt::AlignHCenter);
    auto* text = textLabel("No additional configuration needed", TextStyle::headline, colors.secondaryText, none);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    return none;
}

std::vector<ActionOptionCard*> ActionSettingsView::cards() const
{
    // Follows the order in which the types are offered, not the order of cards_, and leaves out a
    // type that has no card.
    std::vector<ActionOptionCard*> out;
    for (const auto& type : const_cast<ActionSettingsModel&>(model_).availableActionTypes())
        if (auto it = cards_.find(type); it != cards_.end())
            out.push_back(it->second);
    return out;
}

QWidget* ActionSettingsView::configurationSection() const
{
    // Null while no configuration shows. The pointer is replaced when the kind changes, so a
    // caller should not hold on to it.
    return configuration_;
}

void ActionSettingsView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Loading then would throw away edits that are not saved yet.
    if (!event->spontaneous())
        model_.load();
}

// Brings the widgets in line with the model: cards, configuration section, project field, note and
// switch, then the alert. It runs after every change of the state, down to single keystrokes, so
// the steps avoid touching what is already right.
void ActionSettingsView::refresh()
{
    // A change made while the widgets are being updated calls back into here; that nested call
    // returns at once. The state is held by reference, so steps still to come read the newer
    // value.
    if (refreshing_)
        return;
    refreshing_ = true;
    const auto& state = model_.state();
    for (auto& [type, card] : cards_)
        card->setSelectedKind(state.enabledActions.contains(type));

    const bool shows = model_.showsConfiguration();
    const auto kind = model_.selectedKind();
    // Rebuilt only when the section appears, disappears or changes its kind. Going from the IDE
    // card to the browser card keeps shows true but changes the kind, so the form is replaced;
    // typing a note changes neither, and the form stays with its focus.
    if (shows != shownConfiguration_ || (shows && kind != shownKind_)) {
        if (configuration_) {
            // Taken out of the layout and hidden at once, so the old and new sections are not seen
            // together. Deletion waits for the event loop, because this call may come from a
            // signal of a widget inside that very section.
            sections_->removeWidget(configuration_);
            configuration_->hide();
            configuration_->deleteLater();
            // The widgets behind these pointers go with the section. A null projectField_ also
            // makes the step below skip the field when the new kind has none.
            configuration_ = nullptr;
            picker_ = nullptr;
            projectField_ = nullptr;
        }
        if (shows) {
            configuration_ = new QWidget;
            configuration_->setAccessibleName("Configuration");
            auto* column = new QVBoxLayout(configuration_);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(16);
            column->addWidget(sectionHeader("slider.horizontal.3", "Configuration", 0));
            auto* content = new QVBoxLayout;
            content->setContentsMargins(20, 0, 20, 0);
            content->setSpacing(12);
            content->addWidget(buildConfigurationContent(*kind));
            column->addLayout(content);
            // Index 0 is the card section, so this places the form between the cards and the note,
            // which moves down to index 2.
            sections_->insertWidget(1, configuration_);
            // The section fades in as it arrives.
            auto* fade = new QGraphicsOpacityEffect(configuration_);
            configuration_->setGraphicsEffect(fade);
            auto* animation = new QPropertyAnimation(fade, "opacity", configuration_);
            animation->setDuration(300);
            animation->setStartValue(0.0);
            animation->setEndValue(1.0);
            animation->setEasingCurve(QEasingCurve::InOutQuad);
            // The effect is removed after the fade, so the section is painted directly again;
            // clearing it also deletes the effect. The animation is a child of the section, so
            // dropping the section in the middle of a fade ends it too.
            QPointer<QWidget> section(configuration_);
            connect(animation, &QPropertyAnimation::finished, configuration_, [section] {
                if (section)
                    section->setGraphicsEffect(nullptr);
            });
            animation->start(QAbstractAnimation::DeleteWhenStopped);
        }
        shownConfiguration_ = shows;
        // Remembered for the next comparison. Without a section the kind is cleared, so old and
        // new values are compared on equal terms.
        shownKind_ = shows ? kind : std::nullopt;
    }
    if (projectField_) {
        // The field shows a display name made from the path; the full path is in the tooltip.
        projectField_->setName(qs(projectDisplayName(state.projectPath)));
        ui::setPlainToolTip(projectField_, qs(state.projectPath));
    }
    // Setting the text resets the cursor and the undo history. While the user types, the model
    // already holds the same text, so the comparison leaves the editor alone.
    if (noteEditor_->toPlainText().toStdString() != state.appNote)
        noteEditor_->setPlainText(qs(state.appNote));
    if (globalSwitch_->isChecked() != state.isGlobalNote)
        globalSwitch_->setChecked(state.isGlobalNote);
    // Lowered before the alert opens, so input and model changes from then on are handled
    // normally.
    refreshing_ = false;
    // alert_ stays set while a box is open, so further changes of the state do not stack a second
    // one on top.
    if (state.showingErrorAlert && !alert_)
        showAlert();
}

void ActionSettingsView::showAlert()
{
    alert_ = new QMessageBox(QMessageBox::Warning, "Error", qs(model_.state().errorMessage), QMessageBox::NoButton, this);
    ui::makeTextsPlain(alert_);
    alert_->setAccessibleName("Error");
    auto* ok = alert_->addButton("OK", QMessageBox::AcceptRole);
    ok->setAccessibleName("OK");
    // The box deletes itself when it closes, which is why alert_ is cleared in the handler below
    // and not deleted there.
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    alert_->setWindowModality(Qt::WindowModal);
    // The pointer is cleared before the model is told, since dismissError() runs refresh() again.
    // By then the flag is down, so no new alert opens.
    connect(alert_, &QMessageBox::finished, this, [this] {
        alert_ = nullptr;
        model_.dismissError();
    });
    // Returns at once, so save() has already answered false while the message is still on screen.
    alert_->open();
}

void ActionSettingsView::save()
{
    // On false the sheet stays open with the entries as they were, and the alert has been raised
    // by the model's change notice.
    if (model_.save())
        accept();
}

void ActionSettingsView::cancel()
{
    // The edits live only in the model, so closing is enough to drop them; there is nothing to
    // undo in the store.
    reject();
}

void ActionSettingsView::browseProject()
{
    // The answer may come after the sheet has been closed and deleted, so it goes through a
    // guarded pointer. An answer without a path leaves the current project as it is.
    QPointer<ActionSettingsView> self(this);
    auto answer = [self](std::optional<std::string> path) {
        if (self && path)
            self->model_.setProjectPath(*path);
    };
    // A chooser given in the options takes the place of the built-in dialog and gets the same
    // arguments, including the current path.
    if (options_.chooseProject)
        options_.chooseProject(this, model_.state().projectPath, answer);
    else
        openProjectChooser(this, model_.state().projectPath, answer);
}

// Opens the sheet and returns while it is still showing. Without a preset, or with one that
// belongs to no context, it returns null and onClosed is not called.
ActionSettingsView* presentActionSettings(QWidget* parentWindow, std::shared_ptr<DockPreset> preset,
                                          std::string appURL, std::string appName, std::function<void()> onClosed)
{
    // Fetched before the preset is moved into the sheet, and passed by reference, so the context
    // has to outlive the sheet.
    platform::ManagedObjectContext* context = preset ? preset->managedObjectContext() : nullptr;
    if (!context)
        return nullptr;
    auto* sheet = new ActionSettingsView(std::move(preset), std::move(appURL), std::move(appName), *context,
                                         parentWindow);
    // The sheet deletes itself on closing, so the returned pointer is valid only until then.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // finished is emitted for Save and Cancel alike, so onClosed does not tell whether anything
    // was stored.
    if (onClosed)
        QObject::connect(sheet, &QDialog::finished, sheet, [onClosed](int) { onClosed(); });
    sheet->open();
    return sheet;
}

} // namespace tarnwick
