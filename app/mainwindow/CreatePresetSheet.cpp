/*
 * Keeps a modal dialog in step with the create state held by ContentModel, which is the one source
 * of truth. Edits and clicks go to the model, and its createSheetChanged signal brings control
 * back to refresh(), which copies the state into the widgets and opens or closes the dialog.
 * refresh() compares the name and the option with the widgets before writing them, so an edit does
 * not circle between the two sides. The model is held by reference and must outlive the dialog.
 */
#include "app/mainwindow/CreatePresetSheet.h"

#include "app/mainwindow/MainWindowStyle.h"
#include "app/ui/ControlStyle.h"
#include "app/ui/ReadableColors.h"
#include "app/ui/SettingsStyle.h"

#include <QKeyEvent>
#include <QVBoxLayout>

namespace tarnwick {

// The child widgets are created without a parent; putting them into layouts under this dialog
// hands them to it, and Qt then deletes them with it. The theme hook at the end runs the first
// refresh(), so whatever refresh() touches must be built and connected before that call.
CreatePresetSheet::CreatePresetSheet(ContentModel& model, QWidget* parent)
    : QDialog(parent), model_(model), name_(new ui::NameField), fromDock_(new QCheckBox("Set from current Dock")),
      notice_(new QLabel), create_(new QPushButton("Create Preset")), cancel_(new QPushButton("Cancel"))
{
    setWindowTitle("Create New Preset");
    setAccessibleName("Create New Preset");
    setFixedSize(420, 380);
    setModal(true);
    followThemeStyle(this, [](const ThemeColors& colors, bool) {
        return QString("QDialog { background: %1; }").arg(cssColor(themeColor(colors.backgroundColor)));
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 24);
    layout->setSpacing(0);
    auto* symbol = new QLabel("+");
    QFont big = symbol->font();
    big.setPointSize(28);
    symbol->setFont(big);
    // At 28 points the sign counts as large text, hence the large-text contrast. The tint depends
    // on the background as well as on the accent colour.
    followColor(symbol, [](const ThemeColors& colors, bool) {
        return ui::readableTint(themeColor(colors.accentColor), themeColor(colors.backgroundColor),
                                ui::kLargeTextContrast);
    });
    layout->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* title = new QLabel("Create New Preset");
    QFont titleFont = title->font();
    // Scaled from the font's own size, so the title keeps its proportion to the other text: 10
    // points become 14.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAccessibleName("Create New Preset");
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addSpacing(24);

    auto* label = new QLabel("Preset Name");
    followThemeStyle(label, [](const ThemeColors& colors, bool) {
        return QString("color: %1; font-weight: 500;").arg(cssColor(themeColor(colors.secondaryTextColor)));
    });
    layout->addWidget(label);
    layout->addSpacing(8);
    name_->setPlaceholderText("Enter preset name");
    name_->setAccessibleName("Preset Name");
    label->setBuddy(name_);
    followThemeStyle(name_, [](const ThemeColors& colors, bool) {
        return ui::fieldStyleRules("QLineEdit", themeColor(colors.surfaceColor), themeColor(colors.borderColor),
                                   themeColor(colors.backgroundColor), 8, 10);
    });
    layout->addWidget(name_);
    layout->addSpacing(20);
    fromDock_->setAccessibleName("Set from current Dock");
    fromDock_->setAccessibleDescription("Copies your current dock apps and folders to this preset");
    layout->addWidget(fromDock_);
    auto* hint = new QLabel("Copies your current dock apps and folders to this preset");
    followThemeStyle(hint, [](const ThemeColors& colors, bool) {
        return QString("color: %1; font-size: 11px; margin-left: 24px;").arg(cssColor(themeColor(colors.secondaryTextColor)));
    });
    layout->addWidget(hint);
    layout->addSpacing(12);
    // A message holding "<" or "&" shows as written instead of being read as markup.
    notice_->setTextFormat(Qt::PlainText);
    notice_->setWordWrap(true);
    layout->addWidget(notice_);
    // Takes up the slack in the fixed height, so the buttons stay at the bottom whether or not the
    // notice is shown.
    layout->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    create_->setAccessibleName("Create Preset");
    cancel_->setAccessibleName("Cancel");
    create_->setDefault(false);
    // A push button in a QDialog is auto-default unless told otherwise, and would then take Return
    // itself while focused. With this off on both buttons, Return reaches keyPressEvent() even
    // from "Cancel".
    create_->setAutoDefault(false);
    cancel_->setAutoDefault(false);
    buttons->addWidget(create_, 1);
    buttons->addWidget(cancel_, 1);
    layout->addLayout(buttons);

    connect(name_, &QLineEdit::textChanged, this, [this] { model_.setCreatePresetName(name_->name().toStdString()); });
    // refresh() sets the box from the model, and that fires toggled too. The comparison stops this
    // echo, so only a value the model does not hold yet is passed on.
    connect(fromDock_, &QCheckBox::toggled, this, [this](bool on) {
        if (on != model_.createSheet().setFromCurrentDock)
            model_.setSetFromCurrentDock(on);
    });
    connect(create_, &QPushButton::clicked, this, [this] { model_.submitCreateSheet(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { model_.cancelCreateSheet(); });
    connect(&model_, &ContentModel::createSheetChanged, this, &CreatePresetSheet::refresh);
    // Escape and the window's close button end here without a click on "Cancel". refresh() also
    // closes through reject(), so the model can get this call when its sheet is already marked as
    // not showing.
    connect(this, &QDialog::rejected, this, [this] { model_.dismissCreateSheet(); });
    // Now and again in the new colours after a theme or appearance change.
    settings::SettingsTheme::follow(this, [this] { refresh(); });
}

void CreatePresetSheet::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the number pad carries the keypad modifier, which is masked out. Return with Shift,
    // Ctrl or another modifier falls through to QDialog.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // The name field passes Return on after its own handling, so this is the one place it creates.
        model_.submitCreateSheet();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CreatePresetSheet::refresh()
{
    const auto& sheet = model_.createSheet();
    const auto colors = currentThemeColors();
    const QString name = QString::fromStdString(sheet.presetName);
    if (name_->name() != name)
        name_->setName(name);
    if (fromDock_->isChecked() != sheet.setFromCurrentDock)
        fromDock_->setChecked(sheet.setFromCurrentDock);
    notice_->setVisible(sheet.noticeMessage.has_value());
    if (sheet.noticeMessage) {
        const QColor outline = sheet.noticeIsError ? themeColor(colors.destructiveColor, 0.45) : themeColor(colors.warningColor, 0.45);
        // Signs the interface font draws: a sign no font has shows as an empty box.
        notice_->setText(QString(sheet.noticeIsError ? "⊘ " : "ℹ ") + QString::fromStdString(*sheet.noticeMessage));
        // Leaves out the leading sign, so a screen reader speaks only the message.
        notice_->setAccessibleName(QString::fromStdString(*sheet.noticeMessage));
        notice_->setStyleSheet(QString("QLabel { padding: 10px; background: %1; border: 1px solid %2; border-radius: 8px;"
                                       " color: %3; font-size: 11px; }")
                                   .arg(cssColor(themeColor(colors.surfaceColor, 0.75)), cssColor(outline),
                                        cssColor(themeColor(colors.secondaryTextColor))));
    }
    const bool enabled = !sheet.presetName.empty();
    create_->setEnabled(enabled);
    create_->setStyleSheet(enabled ? QString("QPushButton { color: %2; background: %1; border-radius: 8px; padding: 10px;"
                                             " font-weight: 600; }")
                                         .arg(cssColor(themeColor(colors.accentColor)),
                                              cssColor(ui::readableTextOn(themeColor(colors.accentColor))))
                                   : QString("QPushButton { color: %1; background: %2; border-radius: 8px; padding: 10px;"
                                             " font-weight: 600; }")
                                         .arg(cssColor(themeColor(colors.secondaryTextColor)),
                                              cssColor(themeColor(colors.surfaceColor))));
    cancel_->setStyleSheet(QString("QPushButton { background: %1; border: 1px solid %2; border-radius: 8px; padding: 10px; }")
                               .arg(cssColor(themeColor(colors.surfaceColor)), cssColor(themeColor(colors.borderColor))));
    // Runs last, so the dialog opens with its contents already up to date. reject() hides the
    // dialog before it emits rejected; a nested refresh() from there finds it hidden and does
    // nothing more here.
    if (sheet.showing && !isVisible())
        open();
    else if (!sheet.showing && isVisible())
        QDialog::reject();
}

} // namespace tarnwick
