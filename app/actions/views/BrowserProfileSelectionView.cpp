/*
 * Draws the profile picker as a fixed title above one content widget that is replaced as a whole
 * whenever the model changes. User input goes to the model, through the detect button or the
 * profile menu; the model reports back through onChange, which queues a rebuild(), and that asks
 * block() which of the five blocks to build. No picker state is edited in place here, so a new
 * block needs only to read the model. Pointers into the content, such as menu_ and
 * savedProfileLabel_, are good only until the next rebuild.
 */
#include "app/actions/views/BrowserProfileSelectionView.h"

#include "app/ui/ElidedText.h"
#include "app/ui/PlainText.h"
#include "app/ui/ReadableColors.h"
#include "app/ui/SheetStyle.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwick {

using namespace actionviews;
using Block = BrowserProfilePickerModel::Block;

namespace {

// Returns a row without a parent, which the caller must install in a layout or widget; that also
// gives the labels their parent. The text takes the stretch, so it gets the width left over by the
// symbol.
QHBoxLayout* symbolBeside(const std::string& symbol, int size, const QColor& tint, QLabel* text, int spacing)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(spacing);
    row->addWidget(symbolLabel(symbol, size, tint), 0, Qt::AlignVCenter);
    row->addWidget(text, 1, Qt::AlignVCenter);
    return row;
}

} // namespace

BrowserProfileSelectionView::BrowserProfileSelectionView(BrowserProfilePickerModel::Bindings bindings,
                                                         std::string browserPath,
                                                         BrowserProfilePickerModel::Options options, QWidget* parent)
    : QWidget(parent),
      model_(std::make_unique<BrowserProfilePickerModel>(std::move(bindings), std::move(browserPath),
                                                         std::move(options)))
{
    setAccessibleName("Browser Profile");
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(12);
    layout_->setAlignment(Qt::AlignTop);
    const SheetColors colors = SheetColors::current(palette());
    layout_->addWidget(textLabel("Browser Profile", TextStyle::headline, colors.text, this, QFont::Medium));
    // The bindings change inside the menu's own signal: redraw once that has returned.
    model_->onChange = [this] {
        // Several changes in one turn of the event loop lead to one redraw: finishLoading() can
        // notify through selectProfile() and then again itself.
        if (rebuildQueued_)
            return;
        rebuildQueued_ = true;
        // With `this` as the timer's context, a redraw still pending when the view is destroyed
        // does not run.
        QTimer::singleShot(0, this, [this] {
            // Cleared before the rebuild, so a change reported during it queues another one
            // instead of being lost.
            rebuildQueued_ = false;
            rebuild();
        });
    };
    rebuild();
}

BrowserProfileSelectionView::~BrowserProfileSelectionView()
{
    // The callback captures `this`, so it is detached before the members it uses are torn down.
    model_->onChange = nullptr;
}

void BrowserProfileSelectionView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Those do not count as the picker appearing again and skip the re-match.
    if (!event->spontaneous())
        model_->onAppear();
}

void BrowserProfileSelectionView::rebuild()
{
    // A choice made from the keyboard (or the wheel) keeps the menu's focus across the redraw.
    const bool menuHadFocus = menu_ && menu_->hasFocus();
    if (content_) {
        // The old content stays a child of this view until the event loop deletes it, so it is
        // taken out of the layout and hidden at once; otherwise it could be drawn together with
        // its replacement.
        layout_->removeWidget(content_);
        content_->deleteLater();
        content_->hide();
    }
    // Both belonged to the old content. They stay null unless the block built below sets them, so
    // callers must expect null.
    menu_ = nullptr;
    savedProfileLabel_ = nullptr;
    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    switch (model_->block()) {
    case Block::notDetected: column->addWidget(notDetectedBlock()); break;
    case Block::loading: column->addWidget(loadingBlock()); break;
    case Block::error: column->addWidget(errorBlock()); break;
    case Block::list: column->addWidget(listBlock()); break;
    case Block::empty: column->addWidget(emptyBlock()); break;
    }
    // The browser type is set by a detection that got as far as recognising the browser, so the
    // hint accompanies the loading, list and empty blocks, but not the first block or an error.
    if (model_->showsFirefoxHint()) {
        column->addSpacing(4);
        column->addWidget(firefoxHint());
    }
    layout_->addWidget(content_);
    // There is a menu to return the focus to only if the list block was built again.
    if (menuHadFocus && menu_)
        menu_->setFocus(Qt::OtherFocusReason);
}

// The starting block: it explains what detection will read before the user starts it, and shows
// the saved profile, if there is one, without reading anything from the browser.
QWidget* BrowserProfileSelectionView::notDetectedBlock()
{
    const SheetColors colors = SheetColors::current(palette());
    auto* block = new QWidget;
    auto* stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 8, 0, 8);
    stack->setSpacing(16);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(0, 12, 0, 12);
    header->setSpacing(8);
    header->addWidget(symbolLabel("person.crop.circle.badge.questionmark", 40, colors.secondaryText), 0,
                      Qt::AlignHCenter);
    auto* notDetected =
        textLabel("Profiles Not Detected", TextStyle::subheadline, colors.secondaryText, nullptr, QFont::Medium);
    notDetected->setAlignment(Qt::AlignCenter);
    header->addWidget(notDetected);
    stack->addLayout(header);

    auto* notice = new QFrame;
    // The name limits the style rule to this frame. QLabel derives from QFrame, so a plain QFrame
    // selector would put the border and fill on the labels inside as well.
    notice->setObjectName("privacyNotice");
    notice->setStyleSheet(QString("QFrame#privacyNotice { background: %1; border: 1px solid %2; border-radius: 8px; }")
                              .arg(css(withAlpha(colors.warning, 0.1)), css(withAlpha(colors.warning, 0.3))));
    auto* noticeRow = new QHBoxLayout(notice);
    noticeRow->setContentsMargins(12, 12, 12, 12);
    noticeRow->setSpacing(8);
    noticeRow->addWidget(symbolLabel("exclamationmark.triangle.fill", 16, colors.warning), 0, Qt::AlignTop);
    auto* noticeTexts = new QVBoxLayout;
    noticeTexts->setSpacing(4);
    noticeTexts->addWidget(textLabel("Privacy Notice", TextStyle::subheadline, colors.text, nullptr, QFont::DemiBold));
    // On the notice's orange tint over the configuration card.
    const QColor noticeGround =
        ui::over(withAlpha(colors.warning, 0.1), ui::over(colors.controlBackground, colors.background));
    // The notice's fill is translucent, so the text colour is worked out against noticeGround, the
    // opaque colour that results from laying the tint over the two backgrounds.
    noticeTexts->addWidget(textLabel(
        "Detecting browser profiles requires reading browser configuration files. macOS may show a security prompt "
        "about accessing passkeys. Tarnwick only reads profile names and does not access your passwords or "
        "credentials.",
        TextStyle::caption, ui::readableTint(colors.secondaryText, noticeGround, ui::kDrawnTextContrast)));
    noticeRow->addLayout(noticeTexts, 1);
    stack->addWidget(notice);

    // The label and its symbol in the colour that reads on the primary fill (white on Default's
    // teal reads at 2.7:1).
    auto* detect = new QPushButton(QIcon(symbolPixmap("magnifyingglass", 16, prominentLabel(colors), devicePixelRatioF())),
                                   "Detect Profiles");
    detect->setAccessibleName("Detect Profiles");
    // Inside a QDialog a push button is auto-default unless told otherwise, and pressing Enter
    // could then start a detection the user did not ask for.
    detect->setAutoDefault(false);
    QFont font = detect->font();
    font.setWeight(QFont::Medium);
    detect->setFont(font);
    detect->setMinimumHeight(34);
    detect->setStyleSheet(prominentButtonStyle(colors, 7, "6px 14px"));
    // The model's change is drawn by a queued rebuild, so this button is not replaced while its
    // own click is being handled. A second click before the redraw does nothing, because the model
    // detects once.
    connect(detect, &QPushButton::clicked, this, [this] { model_->detectProfiles(); });
    stack->addWidget(detect);

    if (model_->showsSavedProfile()) {
        auto* saved = new QVBoxLayout;
        saved->setSpacing(6);
        auto* divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        // A plain line is drawn in the frame's foreground colour, which is what `color` in the
        // style sheet below sets.
        divider->setFrameShadow(QFrame::Plain);
        divider->setStyleSheet(QString("color: %1;").arg(css(colors.separator)));
        saved->addSpacing(4);
        saved->addWidget(divider);
        saved->addSpacing(4);
        auto* current = new ElidedNameLabel("Currently using saved profile: ", qs(model_->profileName()));
        current->setFont(styledFont(current->font(), TextStyle::caption));
        current->setStyleSheet(QString("color: %1; background: transparent;").arg(css(colors.secondaryText)));
        savedProfileLabel_ = current;
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addStretch(1);
        row->addWidget(symbolLabel("info.circle.fill", 12, colors.primary), 0, Qt::AlignVCenter);
        // Stretch 0 with the stretches around it: centred, and narrowed (elided) when too long.
        row->addWidget(current, 0, Qt::AlignVCenter);
        row->addStretch(1);
        saved->addLayout(row);
        auto* hint =
            textLabel("Click 'Detect Profiles' to change or verify the profile.", TextStyle::caption, colors.secondaryText);
        hint->setAlignment(Qt::AlignCenter);
        saved->addWidget(hint);
        stack->addLayout(saved);
    }
    return block;
}

QWidget* BrowserProfileSelectionView::loadingBlock()
{
    const SheetColors colors = SheetColors::current(palette());
    auto* block = new QWidget;
    auto* row = new QHBoxLayout(block);
    row->setContentsMargins(0, 20, 0, 20);
    row->addStretch(1);
    auto* spinner = new QProgressBar;
    // An equal minimum and maximum of 0 turns the bar into a busy indicator, as the read reports
    // no progress.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(64, 10);
    spinner->setAccessibleName("Detecting profiles...");
    row->addWidget(spinner, 0, Qt::AlignVCenter);
    auto* text = textLabel("Detecting profiles...", TextStyle::subheadline, colors.secondaryText);
    // Between the two stretches a wrapping label could be squeezed and broken over several lines.
    text->setWordWrap(false);
    row->addWidget(text, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return block;
}

// Shows the message given to fail(). There is no button to try again, since the model runs one
// detection per picker.
QWidget* BrowserProfileSelectionView::errorBlock()
{
    const SheetColors colors = SheetColors::current(palette());
    auto* block = new QWidget;
    auto* stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 20, 0, 20);
    stack->setSpacing(8);
    stack->addWidget(symbolLabel("exclamationmark.triangle", 26, colors.warning), 0, Qt::AlignHCenter);
    auto* message = textLabel(qs(model_->errorMessage().value_or("")), TextStyle::subheadline, colors.secondaryText);
    message->setAlignment(Qt::AlignCenter);
    stack->addWidget(message);
    return block;
}

// Builds the menu from the detected list, with the bound profile as its current entry. Entry 0
// stands for no profile, so the profile at position i in the list is entry i + 1.
QWidget* BrowserProfileSelectionView::listBlock()
{
    const SheetColors colors = SheetColors::current(palette());
    auto* block = new QWidget;
    auto* stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);

    auto* row = new QHBoxLayout;
    auto* label = textLabel("Profile", TextStyle::body, colors.text);
    label->setWordWrap(false);
    row->addWidget(label);
    menu_ = new ProfileMenu;
    menu_->setAccessibleName("Profile");
    label->setBuddy(menu_);
    menu_->addItem("Select a profile...");
    const auto& profiles = model_->availableProfiles();
    const auto selected = model_->selectedProfile();
    // Stays 0, "Select a profile...", when nothing is bound or the bound profile is not in the
    // list.
    int current = 0;
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        const auto& p = profiles[i];
        const QColor tint = p.directory() == "Default" ? colors.primary : colors.secondaryText;
        // Profile names are free text, so direction-changing characters are made visible; left as
        // they are, they could make a name read differently from what it contains.
        menu_->addItem(QIcon(symbolPixmap("person.crop.circle.fill", 16, tint, devicePixelRatioF())),
                       ui::withBidiControlsVisible(qs(p.displayName())));
        menu_->setItemData(menu_->count() - 1, ui::plainToolTip(qs(p.displayName())), Qt::ToolTipRole);
        if (selected && *selected == p)
            current = static_cast<int>(i) + 1;
    }
    // Set before the signals are connected, so filling the menu is not taken for a choice by the
    // user and writes no binding.
    menu_->setCurrentIndex(current);
    // The whole name of the chosen profile, however narrow the menu draws it.
    auto showWholeName = [menu = menu_](int index) { ui::setPlainToolTip(menu, index > 0 ? menu->itemText(index) : QString()); };
    // Called by hand for the starting entry, because its change of index came before the
    // connection.
    showWholeName(current);
    connect(menu_, &QComboBox::currentIndexChanged, menu_, showWholeName);
    // The list is read again when the signal arrives, and the index is checked against it. With
    // three profiles, index 2 selects list[1], while 0, or the -1 of a menu with no current entry,
    // clears the choice.
    connect(menu_, &QComboBox::currentIndexChanged, this, [this](int index) {
        const auto& list = model_->availableProfiles();
        if (index <= 0 || static_cast<std::size_t>(index) > list.size())
            model_->selectProfile(std::nullopt);
        else
            model_->selectProfile(list[static_cast<std::size_t>(index) - 1]);
    });
    row->addWidget(menu_, 1);
    stack->addLayout(row);

    // `selected` was read when the block was built; after a new choice, the rebuild makes this
    // line appear or disappear.
    if (selected) {
        auto* info = textLabel("The browser will launch with this profile when the preset is applied",
                               TextStyle::caption, colors.secondaryText);
        stack->addLayout(symbolBeside("info.circle", 12, colors.primary, info, 6));
    }
    return block;
}

// Also what the user sees when reading the profiles threw an exception, as the model turns that
// into an empty list.
QWidget* BrowserProfileSelectionView::emptyBlock()
{
    const SheetColors colors = SheetColors::current(palette());
    auto* block = new QWidget;
    auto* stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 20, 0, 20);
    stack->setSpacing(8);
    stack->addWidget(symbolLabel("person.crop.circle.badge.questionmark", 26, colors.secondaryText), 0,
                     Qt::AlignHCenter);
    auto* text = textLabel("No profiles found", TextStyle::subheadline, colors.secondaryText);
    text->setAlignment(Qt::AlignCenter);
    stack->addWidget(text);
    return block;
}

QWidget* BrowserProfileSelectionView::firefoxHint()
{
    const SheetColors colors = SheetColors::current(palette());
    auto* hint = new QWidget;
    auto* text = textLabel("Firefox will open in a separate instance with the selected profile", TextStyle::caption,
                           colors.secondaryText);
    auto* row = symbolBeside("lightbulb", 12, colors.warning, text, 6);
    // A layout set directly on a widget would otherwise take the style's default margins and
    // indent the hint against the block above it.
    row->setContentsMargins(0, 0, 0, 0);
    // Installing the layout also makes `hint` the parent of the symbol and the text, so they are
    // deleted with it.
    hint->setLayout(row);
    return hint;
}

} // namespace tarnwick
