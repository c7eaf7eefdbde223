/*
 * Builds the Qt widgets of the hotkeys page: key caps, the trigger type picker, the preset row and
 * its options panel, the row for the save action and the empty state. The two rows are laid out
 * once from their input and pass clicks on through the callbacks they were given. The options
 * panel keeps a model, writes the trigger type and press count to it, and then rebuilds its lower
 * section, so what it shows is read back from the model. Style sheets with theme colours are
 * computed in callbacks handed to SettingsTheme::follow.
 */
#include "app/hotkeys/views/HotkeyViews.h"
#include "app/ui/PlainText.h"
#include "app/ui/ReadableColors.h"

#include "app/hotkeys/AdvancedHotkeyManager.h"
#include "app/ui/SettingsBlocks.h"
#include "app/ui/SettingsStyle.h"
#include "app/appsettings/AppSettings.h"

#include <QButtonGroup>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarnwick::hotkeys_page {

using namespace settings;

// Reads the theme anew on each call; a colour that a caller has stored does not change with the
// theme.
QColor secondaryText()
{
    return SettingsTheme::color(SettingsTheme::instance().colors().secondaryTextColor);
}

namespace {

// The theme's accent for a symbol on the page, deepened where it would not stand out from the
// page, its cards, or a button's raised panel.
QColor accentMark()
{
    return readableOnPage(SettingsTheme::color(SettingsTheme::instance().colors().accentColor), ui::kDrawnMarkContrast);
}

// Makes a plain-text label that also carries its text as its accessible name. Code that later
// changes the text has to set both, as TriggerTypePicker::setSelected does. A secondary label
// takes its colour from its style sheet, the others keep the inherited one.
QLabel* styledLabel(const QString& text, TextStyle style, QFont::Weight weight, QWidget* parent, bool secondary)
{
    auto* label = ui::plainTextLabel(text, parent);
    label->setFont(textFont(style, weight));
    label->setAccessibleName(text);
    if (secondary)
        SettingsTheme::follow(label, [label] { label->setStyleSheet(colorStyle(secondaryText())); });
    return label;
}

// A one-line text that gives way to the controls beside it: shown whole when the row has room,
// else cut with an ellipsis to the width it gets (the whole text stays its accessible name and
// becomes its tooltip).
class HotkeyNameLabel final : public QLabel {
public:
    HotkeyNameLabel(const QString& text, QWidget* parent)
        : QLabel(parent), fullText_(ui::withBidiControlsVisible(text))
    {
        ui::setPlainText(this, text);
        // Preferred lets a layout shrink the label below sizeHint, down to minimumSizeHint, which
        // is what makes the cut possible.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        setAccessibleName(text);
    }
    // Asks for the width of the whole text, not of the text shown, so a label cut in a narrow row
    // can grow back when the row widens. A whole text 118 pixels wide asks for 120.
    QSize sizeHint() const override
    {
        return {fontMetrics().horizontalAdvance(fullText_) + 2, QLabel::sizeHint().height()};
    }
    QSize minimumSizeHint() const override
    {
        // Room for one wide letter and the ellipsis. QLabel's own minimum for a one-line text is
        // the width of that text, which would keep the row from narrowing.
        return {fontMetrics().horizontalAdvance(QStringLiteral("W…")), QLabel::minimumSizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        const QString shown = fontMetrics().elidedText(fullText_, Qt::ElideRight, width());
        // Changing the text can set off another layout pass. Because sizeHint works from
        // fullText_, the cut does not feed back into the width the label asks for.
        if (shown != text())
            setText(shown);
        // A label that shows everything gets an empty tooltip, which also clears the one left from
        // a narrower width.
        ui::setPlainToolTip(this, shown == fullText_ ? QString() : fullText_);
    }

private:
    // The uncut text with its bidi controls made visible. text() may hold only the elided form, so
    // measuring, cutting and the tooltip all start from here.
    QString fullText_;
};

// A thin-material rounded card around a row of caps or a text.
void styleKeyCard(QFrame* frame)
{
    // The style sheet selects by this property because QLabel is a QFrame too: a plain QFrame
    // selector would also give the labels inside the card a background and rounded corners. The
    // property is set before the sheet, as Qt does not match selectors again when a property
    // changes later.
    frame->setProperty("keyCard", true);
    SettingsTheme::follow(frame, [frame] {
        const bool dark = SettingsTheme::instance().colorScheme() == ColorScheme::dark;
        frame->setStyleSheet(QString("QFrame[keyCard=\"true\"] { background: %1; border-radius: 8px; }")
                                 .arg(dark ? "rgba(255,255,255,0.10)" : "rgba(0,0,0,0.06)"));
    });
}

// Draws the widget and everything in it at half opacity, without disabling anything. The widget
// takes ownership of the effect. Passing false leaves the widget as it is and does not lift an
// earlier dimming.
void dim(QWidget* widget, bool dimmed)
{
    if (!dimmed)
        return;
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(0.5);
    widget->setGraphicsEffect(effect);
}

// The row's buttons name what they act on: every row has them.
QPushButton* makeRemoveButton(QWidget* parent, const QString& what, std::function<void()> onRemove)
{
    // Flat, as the settings pages' other remove buttons: its focus ring then lies on its own fill.
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setIcon(removeButtonLabel(18));
    button->setIconSize(QSize(18, 18));
    button->setToolTip("Remove shortcut");
    button->setAccessibleName("Remove shortcut for " + what);
    // The button is also the context of the connection, so the callback held by the lambda goes
    // when the button does. An empty callback is accepted and makes the click do nothing.
    QObject::connect(button, &QPushButton::clicked, button, [onRemove = std::move(onRemove)] {
        if (onRemove)
            onRemove();
    });
    return button;
}

// Both rows pass isListening as disabled, so this button cannot be pressed while its row is
// dimmed. The remove button is not disabled with it.
QPushButton* makeSetHotkeyButton(QWidget* parent, const QString& what, bool disabled, std::function<void()> onSet)
{
    auto* button = new QPushButton("Set Hotkey", parent);
    button->setAccessibleName("Set hotkey for " + what);
    button->setEnabled(!disabled);
    QObject::connect(button, &QPushButton::clicked, button, [onSet = std::move(onSet)] {
        if (onSet)
            onSet();
    });
    return button;
}

} // namespace

// The icon is drawn with the tint given at the call. The tooltip doubles as the accessible name,
// so a caller that wants a longer name sets it afterwards, as the preset row does for its expand
// button. The symbolName property keeps the symbol's name, which cannot be read back from the
// icon.
QToolButton* symbolButton(const std::string& symbol, const QColor& tint, int size, const QString& tooltip,
                          QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(symbolIcon(symbol, tint, size));
    button->setIconSize(QSize(size, size));
    ui::setPlainToolTip(button, tooltip);
    button->setAccessibleName(tooltip);
    button->setProperty("symbolName", QString::fromStdString(symbol));
    return button;
}

// ---- Key caps -----------------------------------------------------------------------------------

KeyCapsView::KeyCapsView(const std::vector<std::string>& caps, QWidget* parent) : QFrame(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(2);
    QStringList names;
    for (const auto& cap : caps) {
        const QString text = QString::fromStdString(cap);
        row->addWidget(new KeySymbol(text, this));
        names << text;
    }
    // Gives the card one spoken name made of all its caps: the caps Ctrl and K become "Ctrl K".
    setAccessibleName(names.join(' '));
    styleKeyCard(this);
}

// Reads the caps back from the child labels, in the order they were created, instead of keeping a
// list. Any other QLabel added directly to the card would be reported as a cap.
QStringList KeyCapsView::caps() const
{
    QStringList result;
    // Every label of the card is a cap (KeySymbol has no meta-object of its own to find it by).
    for (auto* symbol : findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        result << symbol->text();
    return result;
}

KeyCombinationDisplay::KeyCombinationDisplay(const std::optional<KeyCombination>& combination,
                                             const QString& placeholder, QWidget* parent)
    : QFrame(parent), combination_(combination), placeholder_(placeholder)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(2);
    // The choice between caps and placeholder is made once, here, so a changed key needs a new
    // widget, as rebuildSection makes. The two forms set different properties, keyCard and
    // keyPlaceholder, and the placeholder's background is the fainter one: on a dark theme 0.05
    // against 0.10.
    if (combination) {
        QStringList names;
        for (const auto& cap : combinationKeyCaps(*combination)) {
            const QString text = QString::fromStdString(cap);
            row->addWidget(new KeySymbol(text, this));
            names << text;
        }
        setAccessibleName(names.join(' '));
        styleKeyCard(this);
    } else {
        auto* label = styledLabel(placeholder, TextStyle::subheadline, QFont::Normal, this, true);
        row->addWidget(label);
        setAccessibleName(placeholder);
        setProperty("keyPlaceholder", true);
        SettingsTheme::follow(this, [this] {
            const bool dark = SettingsTheme::instance().colorScheme() == ColorScheme::dark;
            setStyleSheet(QString("QFrame[keyPlaceholder=\"true\"] { background: %1; border-radius: 8px; }")
                              .arg(dark ? "rgba(255,255,255,0.05)" : "rgba(0,0,0,0.03)"));
        });
    }
}

QStringList KeyCombinationDisplay::caps() const
{
    QStringList result;
    // The placeholder is a QLabel child as well; without this check it would be returned as a cap.
    if (!combination_)
        return result;
    for (auto* symbol : findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        result << symbol->text();
    return result;
}

// ---- Trigger type picker ------------------------------------------------------------------------

TriggerTypePicker::TriggerTypePicker(HotkeyTriggerType selected, std::function<void(HotkeyTriggerType)> onChange,
                                     QWidget* parent)
    : QWidget(parent), onChange_(std::move(onChange))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(styledLabel("Trigger Type", TextStyle::subheadline, QFont::Medium, this, false));
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    for (HotkeyTriggerType type : kAllHotkeyTriggerTypes) {
        const QString text = QString::fromStdString(std::string(displayName(type)));
        auto* option = new QToolButton(this);
        option->setText(text);
        option->setAccessibleName(text);
        option->setCheckable(true);
        option->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        option->setIcon(symbolIcon(std::string(iconName(type)), secondaryText(), 14));
        option->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The enum value becomes the button's id, which is how setSelected finds the segment and
        // how a click is turned back into a type. No trigger type may have the value -1, which Qt
        // takes as a request to assign an id itself.
        group_->addButton(option, static_cast<int>(type));
        segments->addWidget(option);
    }
    column->addLayout(segments);
    description_ = styledLabel({}, TextStyle::caption, QFont::Normal, this, true);
    column->addWidget(description_);
    setSelected(selected);
    // A click on the segment already chosen arrives here too, so onChange_ has to cope with an
    // unchanged type. The description is brought up to date before onChange_ runs.
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
        const auto type = static_cast<HotkeyTriggerType>(id);
        setSelected(type);
        if (onChange_)
            onChange_(type);
    });
}

// Checks the segment and shows its description without calling onChange_, since setChecked does
// not emit idClicked. A type without a segment leaves the checked one alone but still changes the
// description.
void TriggerTypePicker::setSelected(HotkeyTriggerType type)
{
    if (auto* button = group_->button(static_cast<int>(type)))
        button->setChecked(true);
    const QString text = QString::fromStdString(std::string(description(type)));
    description_->setText(text);
    description_->setAccessibleName(text);
}

// Null for a type that has no segment.
QAbstractButton* TriggerTypePicker::option(HotkeyTriggerType type) const
{
    return group_->button(static_cast<int>(type));
}

// ---- Preset row ---------------------------------------------------------------------------------

AdvancedHotKeyRow::AdvancedHotKeyRow(PresetRowInput input, QWidget* parent) : QWidget(parent), input_(std::move(input))
{
    // Decides from the shortcut and the advanced configuration what the row shows: the trigger
    // label, the text or caps, and which buttons. The rest of the constructor only lays that out
    // and does not look at the two inputs again.
    const PresetRowContent content = presetRowContent(input_.shortcut, input_.advancedConfig);
    setAccessibleName(input_.presetName);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(16);

    auto* leading = new QHBoxLayout;
    leading->setSpacing(12);
    number_ = styledLabel(QString::number(input_.presetNumber), TextStyle::caption, QFont::DemiBold, this, true);
    number_->setFixedSize(20, 20);
    number_->setAlignment(Qt::AlignCenter);
    // A widget has a single style sheet, so the secondary text colour is repeated here beside the
    // background. The radius of 10 is half the fixed 20 pixels, which makes the badge a circle.
    SettingsTheme::follow(number_, [label = number_] {
        label->setStyleSheet(colorStyle(secondaryText()) +
                             " background: rgba(128,128,128,0.22); border-radius: 10px;");
    });
    leading->addWidget(number_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    name_ = new HotkeyNameLabel(input_.presetName, this);
    name_->setFont(textFont(TextStyle::subheadline, QFont::Medium));
    texts->addWidget(name_);
    const QString trigger = QString::fromStdString(content.triggerLabel);
    if (!content.triggerIsBadge) {
        trigger_ = styledLabel(trigger, TextStyle::caption, QFont::Normal, this, true);
    } else {
        trigger_ = new QLabel(trigger, this);
        trigger_->setAccessibleName(trigger);
        trigger_->setFont(textFont(TextStyle::caption2));
        const bool blue = content.triggerIsBlue;
        SettingsTheme::follow(trigger_, [label = trigger_, blue] {
            // Used as the corner radius: half the text height plus the 2 pixels of padding on one
            // side, which rounds the ends fully. A font height of 14 gives 14 / 2 + 2 = 9, half of
            // the 18 pixels of text and padding.
            const QString height = QString::number(label->fontMetrics().height() / 2 + 2);
            if (blue) {
                // The theme's accent on its own tint, deepened where it would not read over the row.
                QColor wash = primaryColour();
                wash.setAlphaF(0.2f);
                const QColor ink = readableOnPage(primaryColour(), ui::drawnTextContrast(label->font()), {wash});
                label->setStyleSheet(colorStyle(ink) + " background: " + cssRgba(wash) + "; padding: 2px 6px;"
                                     " border-radius: " + height + "px;");
            } else {
                label->setStyleSheet(colorStyle(secondaryText()) + " padding: 2px 6px;");
            }
        });
    }
    auto* triggerRow = new QHBoxLayout;
    triggerRow->setSpacing(4);
    triggerRow->addWidget(trigger_);
    triggerRow->addStretch(1);
    texts->addLayout(triggerRow);
    leading->addLayout(texts);
    row->addLayout(leading);
    row->addStretch(1);

    auto* trailing = new QHBoxLayout;
    trailing->setSpacing(8);
    // A configuration text wins over key caps, so the row shows at most one of the two. With
    // neither, the trailing side holds only buttons.
    if (content.configurationText) {
        auto* card = new QFrame(this);
        auto* cardRow = new QHBoxLayout(card);
        cardRow->setContentsMargins(10, 6, 10, 6);
        configuration_ = styledLabel(QString::fromStdString(*content.configurationText), TextStyle::caption,
                                     QFont::Normal, card, false);
        cardRow->addWidget(configuration_);
        styleKeyCard(card);
        trailing->addWidget(card, 0, Qt::AlignVCenter);
    } else if (!content.keyCaps.empty()) {
        caps_ = new KeyCapsView(content.keyCaps, this);
        trailing->addWidget(caps_, 0, Qt::AlignVCenter);
    }
    if (content.showsRemove) {
        remove_ = makeRemoveButton(this, input_.presetName, input_.onRemoveHotkey);
        trailing->addWidget(remove_, 0, Qt::AlignVCenter);
    }
    if (content.showsSetHotkey) {
        setHotkey_ = makeSetHotkeyButton(this, input_.presetName, input_.isListening, input_.onSetHotkey);
        trailing->addWidget(setHotkey_, 0, Qt::AlignVCenter);
    }
    // The symbol and tooltip follow isExpanded as it was when the row was built. A click only
    // calls onToggleExpand; the button does not turn its own arrow round.
    expand_ = input_.isExpanded ? symbolButton("chevron.up.circle.fill", accentMark(), 18, "Collapse options", this)
                                : symbolButton("chevron.down.circle", secondaryText(), 18, "Advanced options", this);
    // symbolButton has just set the accessible name to the tooltip, so this lengthens the name and
    // leaves the tooltip short: for a preset called Work, "Collapse options" is announced as
    // "Collapse options for Work".
    expand_->setAccessibleName(expand_->accessibleName() + " for " + input_.presetName);
    connect(expand_, &QToolButton::clicked, this, [on = input_.onToggleExpand] {
        if (on)
            on();
    });
    trailing->addWidget(expand_, 0, Qt::AlignVCenter);
    row->addLayout(trailing);
    dimmed_ = input_.isListening;
    dim(this, dimmed_);
}

// ---- Configuration panel ------------------------------------------------------------------------

AdvancedHotkeyConfigPanel::AdvancedHotkeyConfigPanel(platform::Uuid presetID, QString presetName,
                                                     std::optional<KeyCombination> leaderKey, HotkeysPageModel& page,
                                                     Callbacks callbacks, QWidget* parent)
    : QWidget(parent), presetID_(presetID), presetName_(std::move(presetName)), leaderKey_(std::move(leaderKey)),
      page_(page), callbacks_(std::move(callbacks)),
      model_(presetID, page.advancedManager(), page.shortcutManager())
{
    setAccessibleName("Advanced options for " + presetName_);
    // Comes before the picker and rebuildSection, which both read their starting values from the
    // model.
    model_.appear();
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(12, 0, 12, 12);
    layout_->setSpacing(16);
    layout_->addWidget(divider(this));
    // The model takes the new type first, because rebuildSection reads the type from it. The
    // picker lies outside section_, so the rebuild leaves the clicked segment in place.
    picker_ = new TriggerTypePicker(model_.selectedTriggerType(), [this](HotkeyTriggerType type) {
        model_.setTriggerType(type);
        rebuildSection();
    }, this);
    layout_->addWidget(picker_);
    rebuildSection();
}

// Only the leader key has to be handed in; rebuildSection reads the other values from the model
// and the page's settings, so calling this also picks up changes made to those.
void AdvancedHotkeyConfigPanel::refresh(std::optional<KeyCombination> leaderKey)
{
    leaderKey_ = std::move(leaderKey);
    rebuildSection();
}

// Replaces the section below the picker with a new one for the model's current trigger type.
// Pointers got from setButton or countOption belong to the old section and must not be kept across
// a call.
void AdvancedHotkeyConfigPanel::rebuildSection()
{
    if (section_) {
        // The click that led here may come from a press-count button inside this very section,
        // whose signal is still being delivered, so the section is deleted later and not at once.
        // Hiding and unparenting it takes it off the panel and out of the layout straight away.
        section_->hide();
        section_->setParent(nullptr);
        section_->deleteLater();
    }
    section_ = new QWidget(this);
    auto* column = new QVBoxLayout(section_);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(12);
    // May be empty, when the preset has no stored configuration; the key lines below then show
    // "Not set".
    const auto stored = model_.storedConfiguration();

    // Adds one line with a title, a subtitle, the current key and a Set button. The title also
    // becomes the button's object name, by which setButton finds it, so titles must differ within
    // a section, and rewording one changes what callers have to ask for.
    auto settingLine = [&](const QString& title, const QString& subtitle, const std::optional<KeyCombination>& key,
                           std::function<void()> onSet) {
        auto* line = new QWidget(section_);
        line->setAccessibleName(title);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(styledLabel(title, TextStyle::caption, QFont::Medium, line, false));
        texts->addWidget(styledLabel(subtitle, TextStyle::caption2, QFont::Normal, line, true));
        row->addLayout(texts);
        row->addStretch(1);
        row->addWidget(new KeyCombinationDisplay(key, "Not set", line));
        auto* set = new QPushButton("Set", line);
        set->setAccessibleName("Set " + title + " for " + presetName_);
        set->setObjectName(title);
        connect(set, &QPushButton::clicked, line, [onSet = std::move(onSet)] {
            if (onSet)
                onSet();
        });
        row->addWidget(set);
        column->addWidget(line);
    };

    switch (model_.selectedTriggerType()) {
    case HotkeyTriggerType::single:
        column->addWidget(wrappingLabel("Use the \"Set Hotkey\" button above to configure a single-press shortcut.",
                                        section_));
        break;
    case HotkeyTriggerType::sequence: {
        // The leader key comes from the panel's own copy, since it is shared by all sequences,
        // while the action key below is read from this preset's configuration.
        settingLine("Leader Key", "Shared across all sequences", leaderKey_, callbacks_.onRecordLeader);
        column->addWidget(divider(section_));
        settingLine("Action Key", "Press after leader key", stored ? stored->actionKey : std::nullopt,
                    callbacks_.onRecordSequenceAction);
        if (model_.showsSequencePreview(leaderKey_)) {
            auto* preview = new QHBoxLayout;
            preview->setSpacing(4);
            preview->addWidget(styledLabel("Sequence:", TextStyle::caption2, QFont::Normal, section_, true));
            preview->addWidget(new KeyCombinationDisplay(leaderKey_, "Leader", section_));
            auto* arrow = symbolLabel("arrow.right", 10, section_);
            setSymbol(arrow, "arrow.right", secondaryText(), 10);
            preview->addWidget(arrow);
            preview->addWidget(new KeyCombinationDisplay(stored ? stored->actionKey : std::nullopt, "Action", section_));
            preview->addStretch(1);
            column->addLayout(preview);
        }
        break;
    }
    case HotkeyTriggerType::multiPress: {
        // The callback is wrapped so that the press count is read from the model when Set is
        // clicked and goes along with the request.
        settingLine("Key to Press", "Tap this key multiple times", stored ? stored->multiPressKey : std::nullopt,
                    [this] {
                        if (callbacks_.onRecordMultiPress)
                            callbacks_.onRecordMultiPress(model_.multiPressCount());
                    });
        column->addWidget(divider(section_));
        auto* countLine = new QWidget(section_);
        countLine->setAccessibleName("Press Count");
        auto* row = new QHBoxLayout(countLine);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(styledLabel("Press Count", TextStyle::caption, QFont::Medium, countLine, false));
        texts->addWidget(styledLabel("How many times to tap", TextStyle::caption2, QFont::Normal, countLine, true));
        row->addLayout(texts);
        row->addStretch(1);
        auto* segments = new QWidget(countLine);
        segments->setFixedWidth(180);
        auto* segmentRow = new QHBoxLayout(segments);
        segmentRow->setContentsMargins(0, 0, 0, 0);
        segmentRow->setSpacing(0);
        auto* group = new QButtonGroup(segments);
        // Each count is also the button's id, which the click handler passes to the model, and
        // part of its object name, count2 or count3, which countOption looks up.
        for (std::int64_t count : {2, 3}) {
            const QString text = count == 2 ? "Double (2\u00D7)" : "Triple (3\u00D7)";
            auto* option = new QToolButton(segments);
            option->setText(text);
            option->setAccessibleName(text);
            option->setCheckable(true);
            // A model count other than 2 or 3 leaves both options unchecked.
            option->setChecked(model_.multiPressCount() == count);
            option->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            option->setObjectName(QString("count%1").arg(count));
            group->addButton(option, static_cast<int>(count));
            segmentRow->addWidget(option);
        }
        // The rebuild renews the preview below and replaces the clicked option itself, which is
        // why rebuildSection puts off the deletion.
        connect(group, &QButtonGroup::idClicked, this, [this](int id) {
            model_.setMultiPressCount(id);
            rebuildSection();
        });
        row->addWidget(segments);
        column->addWidget(countLine);
        // The preview reads stored without checking it, so showsMultiPressPreview may be true only
        // when a configuration with a key to press is stored.
        if (model_.showsMultiPressPreview()) {
            auto* preview = new QHBoxLayout;
            preview->setSpacing(4);
            preview->addWidget(styledLabel("Tap:", TextStyle::caption2, QFont::Normal, section_, true));
            // One key display per tap, with the count held to 0 to 10 so that a strange value
            // cannot flood the row: 3 gives three displays, 50 gives ten and -1 gives none.
            for (std::int64_t i = 0; i < std::clamp<std::int64_t>(model_.multiPressCount(), 0, 10); ++i)
                preview->addWidget(new KeyCombinationDisplay(stored->multiPressKey, QString(), section_));
            preview->addWidget(styledLabel(
                QString::fromStdString(model_.multiPressPreviewText(page_.settings().multiPressWindowMs())),
                TextStyle::caption2, QFont::Normal, section_, true));
            preview->addStretch(1);
            column->addLayout(preview);
        }
        break;
    }
    }
    layout_->addWidget(section_);
}

// The argument is the title given to settingLine, such as "Action Key". Null when the current
// trigger type has no such line; otherwise good until the next rebuild.
QPushButton* AdvancedHotkeyConfigPanel::setButton(const QString& line) const
{
    return section_ ? section_->findChild<QPushButton*>(line) : nullptr;
}

// Null unless the section shown is the multi-press one and the count is 2 or 3.
QAbstractButton* AdvancedHotkeyConfigPanel::countOption(std::int64_t count) const
{
    return section_ ? section_->findChild<QAbstractButton*>(QString("count%1").arg(count)) : nullptr;
}

// ---- Action row ---------------------------------------------------------------------------------

ActionHotKeyRow::ActionHotKeyRow(ShortcutAction, std::optional<Shortcut> shortcut, bool isListening,
                                 std::function<void()> onSetHotkey, std::function<void()> onRemoveHotkey,
                                 QWidget* parent)
    : QWidget(parent)
{
    setAccessibleName(kActionTitle);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(16);
    auto* leading = new QHBoxLayout;
    leading->setSpacing(12);
    auto* icon = symbolLabel("gear.circle.fill", 22, this);
    setSymbol(icon, "gear.circle.fill", accentMark(), 22);
    leading->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(styledLabel(kActionTitle, TextStyle::subheadline, QFont::Medium, this, false));
    auto* description = styledLabel("Save your current dock state back to the last preset you applied",
                                    TextStyle::caption, QFont::Normal, this, true);
    description->setWordWrap(true);
    texts->addWidget(description);
    leading->addLayout(texts);
    // The stretch gives the texts all the spare width, which the wrapping description needs; the
    // caps and the button keep their own size.
    row->addLayout(leading, 1);
    // The row offers either the caps with a remove button or Set Hotkey, so a shortcut has to be
    // removed before this row lets the user record another.
    if (shortcut) {
        caps_ = new KeyCapsView(shortcutKeyCaps(*shortcut), this);
        row->addWidget(caps_, 0, Qt::AlignVCenter);
        remove_ = makeRemoveButton(this, kActionTitle, std::move(onRemoveHotkey));
        row->addWidget(remove_, 0, Qt::AlignVCenter);
    } else {
        setHotkey_ = makeSetHotkeyButton(this, kActionTitle, isListening, std::move(onSetHotkey));
        row->addWidget(setHotkey_, 0, Qt::AlignVCenter);
    }
    dimmed_ = isListening;
    dim(this, dimmed_);
}

// ---- Empty state --------------------------------------------------------------------------------

EmptyHotkeysState::EmptyHotkeysState(QWidget* parent) : QWidget(parent)
{
    setAccessibleName("No presets available");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(24);
    column->setAlignment(Qt::AlignHCenter);
    auto* icon = symbolLabel("keyboard.badge.ellipsis", 64, this);
    SettingsTheme::follow(icon, [icon] {
        QColor tertiary = secondaryText();
        // Scales the theme's own alpha instead of replacing it, so the icon stays fainter than the
        // secondary text whatever that alpha is: 0.5 becomes 0.3.
        tertiary.setAlphaF(tertiary.alphaF() * 0.6);
        setSymbol(icon, "keyboard.badge.ellipsis", tertiary, 64);
    });
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = styledLabel("No presets available", TextStyle::title2, QFont::DemiBold, this, false);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto* subtitle = styledLabel("Create some dock presets first to assign keyboard shortcuts", TextStyle::subheadline,
                                 QFont::Normal, this, true);
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    // Added without an alignment, unlike the icon and the title, so that the label gets the full
    // width of the column to wrap in. The text is centred by the label's own alignment.
    column->addWidget(subtitle);
    auto* hint = styledLabel("Create a preset first, then come back here to assign shortcuts and automation hooks.",
                             TextStyle::body, QFont::Normal, this, true);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    column->addWidget(hint);
}

} // namespace tarnwick::hotkeys_page
