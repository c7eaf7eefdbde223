/*
 * Builds the popup's widgets once in the constructor, then keeps them in step with the view model
 * by rewriting their texts and visibility in refresh. A view model notification leads to at most
 * one refresh on the next event loop turn, while text typed in the editor goes straight to the
 * view model. Buttons and save keys change nothing here: they call the owner's callbacks, which
 * may be empty. Showing the view installs an application-wide key filter and hiding removes it.
 * Focus entering or leaving the editor pauses or resumes the countdown through the same callbacks.
 */
#include "app/lastcontextui/LastContextPopupView.h"

#include "app/lastcontext/LastContextAge.h"
#include "app/ui/PlainText.h"
#include "app/ui/ControlStyle.h"
#include "app/ui/ReadableColors.h"
#include "app/ui/SettingsStyle.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Text.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tarnwick {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Replaces the colour's alpha and does not multiply it: a colour already at 0.5 given 0.18 comes
// out at 0.18.
QColor withAlpha(QColor c, double opacity)
{
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

// Style sheet form of a colour: the channels run from 0 to 255 and alpha is a fraction from 0 to
// 1, so half-transparent black starts "rgba(0,0,0," and ends near 0.5.
QString rgba(const QColor& c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

QFont sized(QFont font, double points, QFont::Weight weight)
{
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

// A rounded panel drawn under a section of the card.
class RoundedFrame final : public QFrame {
public:
    RoundedFrame(QColor fill, QColor stroke, double radius, QWidget* parent)
        : QFrame(parent), fill_(fill), stroke_(stroke), radius_(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A 1-wide pen is centred on the path, so the half-unit inset keeps the whole line inside
        // the widget: at width 100 the path runs from 0.5 to 99.5 and the line covers 0 to 100.
        QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // A fully transparent stroke means no outline at all, which is how the incoming card asks
        // for a plain fill.
        p.setPen(stroke_.alpha() ? QPen(stroke_, 1) : Qt::NoPen);
        p.setBrush(fill_);
        p.drawRoundedRect(r, radius_, radius_);
    }

private:
    QColor fill_, stroke_;
    double radius_;
};

// `icon` at `size` points with its shape filled in `colour`.
QPixmap tinted(const QIcon& icon, int size, const QColor& colour)
{
    QPixmap pixmap = icon.pixmap(QSize(size, size), qApp ? qApp->devicePixelRatio() : 1.0);
    if (pixmap.isNull())
        return pixmap;
    QPainter painter(&pixmap);
    // SourceIn keeps the icon's alpha and replaces its colour, so only the shape is painted. The
    // filled rect is counted in device pixels while the painter uses logical units, so on a ratio
    // of 2 it reaches past the edges and is clipped.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    return pixmap;
}

// Tests that Shift is among the modifiers, not that it is the only one, so Ctrl+Shift+Return
// matches too. Return and the keypad's Enter are separate key codes in Qt, hence the two
// comparisons.
bool isSaveKey(const QKeyEvent* key)
{
    return (key->modifiers() & Qt::ShiftModifier) && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter);
}

} // namespace

LastContextColors LastContextColors::fromPalette(const QPalette& palette)
{
    LastContextColors c;
    c.accent = palette.color(QPalette::Highlight);
    c.secondary = palette.color(QPalette::PlaceholderText);
    c.primary = palette.color(QPalette::WindowText);
    c.windowBackground = palette.color(QPalette::Window);
    c.textBackground = palette.color(QPalette::Base);
    // The one colour that does not come from the palette passed in: it is read from the settings
    // theme at the moment of the call.
    c.error = settings::SettingsTheme::color(settings::SettingsTheme::instance().colors().destructiveColor);
    return c;
}

// The view model is held by reference and must outlive the view. The symbol lookup is used only
// while the constructor runs, and may be empty, in which case the icons stay blank. The colours
// are taken here once and built into the style sheets below.
LastContextPopupView::LastContextPopupView(LastContextViewModel& viewModel, LastContextCallbacks callbacks,
                                           LastContextSymbolLookup symbols, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), callbacks_(std::move(callbacks)),
      colors_(LastContextColors::fromPalette(palette()))
{
    setAccessibleName("Last Context");
    // Takes the window's focus itself, so activating the panel does not put the caret into the
    // editor unasked.
    setFocusPolicy(Qt::ClickFocus);
    auto* card = new QVBoxLayout(this);
    card->setContentsMargins(16, 16, 16, 16);
    card->setSpacing(14);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->setAlignment(Qt::AlignTop);
    auto* icon = new QLabel(this);
    // The radius of 17 in the style sheet is half this side, which makes the tinted square a disc;
    // change both together.
    icon->setFixedSize(34, 34);
    icon->setAlignment(Qt::AlignCenter);
    icon->setAccessibleName("Last Context");
    icon->setStyleSheet(QStringLiteral("background:%1;border-radius:17px;").arg(rgba(withAlpha(colors_.accent, 0.18))));
    // The bundle's symbols are drawn in black: each takes a colour that reads where it sits.
    const QColor windowGround = ui::over(colors_.windowBackground, QApplication::palette().color(QPalette::Window));
    if (symbols)
        icon->setPixmap(tinted(symbols("text.bubble"), 18,
                               ui::readableTint(colors_.accent, ui::over(withAlpha(colors_.accent, 0.18), windowGround),
                                                ui::kDrawnMarkContrast)));
    header->addWidget(icon, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* title = new QLabel("Last Context", this);
    title->setFont(sized(font(), 13, QFont::Bold));
    title->setAccessibleName("Last Context");
    subtitle_ = new QLabel(this);
    // Preset names and notes are free text. Plain format shows a name such as "<b>Work</b>"
    // literally, where QLabel's automatic detection could take it for markup.
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setWordWrap(true);
    subtitle_->setFont(sized(font(), 10, QFont::Normal));
    subtitle_->setStyleSheet(QStringLiteral("color:%1;").arg(rgba(colors_.secondary)));
    titles->addWidget(title);
    titles->addWidget(subtitle_);
    header->addLayout(titles, 1);
    headerClose_ = new QToolButton(this);
    headerClose_->setAutoRaise(true);
    // The footer has a "Close" too: this one is read with what it closes.
    headerClose_->setAccessibleName("Close Last Context");
    headerClose_->setToolTip("Close");
    if (symbols)
        headerClose_->setIcon(QIcon(tinted(symbols("xmark"), 11,
                                           ui::readableTint(colors_.primary,
                                                            ui::over(withAlpha(colors_.secondary, 0.15), windowGround),
                                                            ui::kDrawnMarkContrast))));
    headerClose_->setIconSize(QSize(11, 11));
    headerClose_->setFixedSize(23, 23);
    // Leaves the button out of the Tab order.
    headerClose_->setFocusPolicy(Qt::NoFocus);
    headerClose_->setStyleSheet(QStringLiteral("QToolButton{background:%1;border:none;border-radius:11px;}")
                                    .arg(rgba(withAlpha(colors_.secondary, 0.15))));
    connect(headerClose_, &QToolButton::clicked, this, [this] {
        if (callbacks_.onClose)
            callbacks_.onClose();
    });
    header->addWidget(headerClose_, 0, Qt::AlignTop);
    card->addLayout(header);

    // The note of the preset entered.
    incomingCard_ = new RoundedFrame(withAlpha(colors_.secondary, 0.12), QColor(0, 0, 0, 0), 12, this);
    auto* incoming = new QVBoxLayout(incomingCard_);
    incoming->setContentsMargins(14, 14, 14, 14);
    incoming->setSpacing(12);
    auto* incomingRow = new QHBoxLayout;
    incomingRow->setSpacing(8);
    incomingTitle_ = new QLabel(incomingCard_);
    incomingTitle_->setTextFormat(Qt::PlainText);
    incomingTitle_->setFont(sized(font(), 10, QFont::Normal));
    // The card is tinted with the secondary colour, which brings that colour too close to be read
    // on it (the age badge adds a second tint): their texts take the window's text colour.
    incomingTitle_->setStyleSheet(QStringLiteral("color:%1;").arg(rgba(colors_.primary)));
    age_ = new QLabel(incomingCard_);
    age_->setTextFormat(Qt::PlainText);
    age_->setFont(sized(font(), 9, QFont::Normal));
    age_->setStyleSheet(QStringLiteral("color:%1;background:%2;border-radius:8px;padding:4px 8px;")
                            .arg(rgba(colors_.primary), rgba(withAlpha(colors_.secondary, 0.15))));
    incomingRow->addWidget(incomingTitle_);
    incomingRow->addWidget(age_);
    incomingRow->addStretch(1);
    incoming->addLayout(incomingRow);
    note_ = new QLabel(incomingCard_);
    note_->setWordWrap(true);
    note_->setTextFormat(Qt::PlainText);
    note_->setFont(sized(font(), 16, QFont::DemiBold));
    note_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    incoming->addWidget(note_);
    card->addWidget(incomingCard_);

    // The note prompt.
    promptSection_ = new RoundedFrame(withAlpha(colors_.textBackground, 0.92), withAlpha(colors_.secondary, 0.2), 12, this);
    auto* prompt = new QVBoxLayout(promptSection_);
    prompt->setContentsMargins(12, 12, 12, 12);
    prompt->setSpacing(12);
    auto* promptTitles = new QVBoxLayout;
    promptTitles->setSpacing(6);
    promptTitle_ = new QLabel(promptSection_);
    promptTitle_->setTextFormat(Qt::PlainText);
    promptTitle_->setWordWrap(true);
    promptTitle_->setFont(sized(font(), 11, QFont::DemiBold));
    auto* instruction = new QLabel("Capture a quick status update. Press Shift+Enter to save.", promptSection_);
    instruction->setAccessibleName(instruction->text());
    instruction->setWordWrap(true);
    instruction->setFont(sized(font(), 10, QFont::Normal));
    instruction->setStyleSheet(QStringLiteral("color:%1;").arg(rgba(colors_.secondary)));
    promptTitles->addWidget(promptTitle_);
    promptTitles->addWidget(instruction);
    prompt->addLayout(promptTitles);
    auto* field = new QVBoxLayout;
    field->setSpacing(6);
    auto* statusLabel = new QLabel("Status", promptSection_);
    statusLabel->setAccessibleName("Status");
    QFont upper = sized(font(), 10, QFont::Normal);
    upper.setCapitalization(QFont::AllUppercase);
    statusLabel->setFont(upper);
    statusLabel->setStyleSheet(QStringLiteral("color:%1;").arg(rgba(colors_.secondary)));
    field->addWidget(statusLabel);
    editor_ = new QPlainTextEdit(promptSection_);
    editor_->setAccessibleName("Status");
    editor_->setMinimumHeight(88);
    editor_->setMaximumHeight(120);
    // Tab moves on to the next widget and inserts no tab character; leaving the editor that way
    // also resumes the countdown.
    editor_->setTabChangesFocus(true);
    // The field lies on the prompt's card, itself on the popup: its tint over both.
    const QColor cardGround = ui::over(withAlpha(colors_.textBackground, 0.92), windowGround);
    const QColor fieldGround = ui::over(withAlpha(colors_.secondary, 0.12), cardGround);
    editor_->setStyleSheet(ui::fieldStyleRules("QPlainTextEdit", withAlpha(colors_.secondary, 0.12),
                                               withAlpha(colors_.secondary, 0.2), cardGround, 10, 8));
    statusLabel->setBuddy(editor_);
    placeholder_ = new QLabel("Summarize what you did and what happens next...", editor_);
    // The label lies over the editor, so without this a click on the hint would not reach the text
    // field to place the caret.
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The secondary colour softened as a hint, but never below the floor on the field as it is
    // drawn, with the margin its antialiased strokes need.
    placeholder_->setStyleSheet(QStringLiteral("color:%1;background:transparent;")
                                    .arg(rgba(ui::readableTint(ui::over(withAlpha(colors_.secondary, 0.8), fieldGround),
                                                               fieldGround, ui::drawnTextContrast(placeholder_->font())))));
    // No layout manages this label, so it is placed by hand and given its size by adjustSize; it
    // has to follow any change to the editor's padding.
    placeholder_->move(12, 14);
    placeholder_->adjustSize();
    field->addWidget(editor_);
    saveError_ = new QLabel(promptSection_);
    saveError_->setTextFormat(Qt::PlainText);
    saveError_->setWordWrap(true);
    // The theme's destructive colour, deepened where it would not read on the prompt's card.
    saveError_->setStyleSheet(QStringLiteral("color:%1;").arg(
        rgba(ui::readableTint(colors_.error, cardGround, ui::drawnTextContrast(saveError_->font())))));
    field->addWidget(saveError_);
    prompt->addLayout(field);
    card->addWidget(promptSection_);
    // Takes up the spare height, so the footer stays at the bottom when the card or the prompt is
    // hidden.
    card->addStretch(1);

    // Footer.
    auto* footer = new QHBoxLayout;
    footer->setSpacing(10);
    progress_ = new QProgressBar(this);
    progress_->setFixedWidth(120);
    // Thousandths of the whole, so that the bar can move in finer steps than percent; refresh
    // scales its 0 to 1 progress to this range.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setMaximumHeight(6);
    countdown_ = new QLabel(this);
    countdown_->setTextFormat(Qt::PlainText);
    countdown_->setFont(sized(font(), 10, QFont::Normal));
    countdown_->setStyleSheet(QStringLiteral("color:%1;").arg(rgba(colors_.secondary)));
    // Measured after the font is set, since the metrics follow it. The label then never gets
    // narrower than the paused text, which keeps the footer steady as the wording changes.
    countdown_->setMinimumWidth(countdown_->fontMetrics().horizontalAdvance("Auto-close paused") + 2);
    footer->addWidget(progress_);
    footer->addWidget(countdown_);
    footer->addStretch(1);
    close_ = new QPushButton("Close", this);
    close_->setAccessibleName("Close");
    close_->setFont(sized(font(), 11, QFont::Medium));
    close_->setShortcut(QKeySequence(Qt::Key_Escape));
    close_->setStyleSheet(QStringLiteral("QPushButton{padding:4px 12px;}"));
    connect(close_, &QPushButton::clicked, this, [this] {
        if (callbacks_.onClose)
            callbacks_.onClose();
    });
    save_ = new QPushButton("Save", this);
    save_->setAccessibleName("Save");
    save_->setFont(sized(font(), 11, QFont::DemiBold));
    // Serves when the focus is outside the editor; inside it the event filter claims the key
    // first. A button's shortcut does nothing while the button is disabled or hidden, so this one
    // follows what refresh sets on Save.
    save_->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Return));
    save_->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border-radius:6px;padding:4px 14px;}"
                                        "QPushButton:disabled{background:%3;}")
                             .arg(rgba(colors_.accent), rgba(palette().color(QPalette::HighlightedText)),
                                  rgba(withAlpha(colors_.accent, 0.35))));
    connect(save_, &QPushButton::clicked, this, [this] {
        if (callbacks_.onSave)
            callbacks_.onSave();
    });
    footer->addWidget(close_);
    footer->addWidget(save_);
    card->addLayout(footer);

    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        // Set while refresh loads text into the editor. Without this check that load would be
        // written back to the view model as if the user had typed it.
        if (updatingEditor_)
            return;
        viewModel_.setContextText(editor_->toPlainText().toStdString());
    });
    // This filter, on the editor alone, lasts as long as the view and reports focus changes. Keys
    // are handled only while the application-wide filter is installed too; a focus event may then
    // arrive twice, which syncEditorFocus absorbs.
    editor_->installEventFilter(this);

    observation_ = viewModel_.changes().addObserver(std::nullopt, [this](const platform::Notification&) {
        scheduleRefresh();
    });
    // Comes last because it writes to nearly every widget created above; moved earlier it would
    // meet null members.
    refresh();
}

LastContextPopupView::~LastContextPopupView()
{
    // The observer's callback captures this view, so the subscription is dropped before anything
    // else is taken down.
    observation_.reset();
    removeKeyFilter();
}

// Gathers a burst of changes into one redraw: three notifications in the same turn start one
// timer, and refresh then reads the final values.
void LastContextPopupView::scheduleRefresh()
{
    if (refreshPending_)
        return;
    refreshPending_ = true;
    // With this view as the timer's context, Qt drops the call if the view is destroyed first. The
    // flag is cleared before refresh runs, so a change made during the redraw schedules another
    // one instead of being lost.
    QTimer::singleShot(0, this, [this] {
        refreshPending_ = false;
        refresh();
    });
}

// Words the header by presentation mode. The outgoing preset may have no name: switching then says
// "previous preset", while editing falls back to the incoming preset's name.
QString LastContextPopupView::headerSubtitle() const
{
    const auto& vm = viewModel_;
    switch (vm.presentationMode()) {
    case LastContextViewModel::PresentationMode::switchingOutgoing:
        return qs("Switching to " + vm.incomingPresetName() + " from " +
                  vm.outgoingPresetName().value_or("previous preset"));
    case LastContextViewModel::PresentationMode::incomingDisplay:
        return qs("Now in " + vm.incomingPresetName());
    case LastContextViewModel::PresentationMode::editing:
        return qs("Editing " + vm.outgoingPresetName().value_or(vm.incomingPresetName()));
    }
    return {};
}

QString LastContextPopupView::autoCloseLabel() const
{
    if (viewModel_.autoClosePaused())
        return "Auto-close paused";
    // Rounds up, so a running countdown shows 1s until it really ends: 4.2 gives 5, 0.3 gives 1, 0
    // gives 0.
    double seconds = std::ceil(viewModel_.autoCloseRemaining());
    // Written as a negated comparison so that NaN, for which every ordering test is false, becomes
    // 0 along with negative values; either would otherwise reach the integer cast.
    if (!(seconds >= 0))
        seconds = 0;
    return QStringLiteral("Auto-close in %1s").arg(static_cast<long long>(seconds));
}

void LastContextPopupView::refresh()
{
    const auto& vm = viewModel_;
    ui::setPlainText(subtitle_, headerSubtitle());
    subtitle_->setAccessibleName(headerSubtitle());

    // The card needs both the mode's permission and a note to show. While it is hidden its labels
    // keep their old texts, which are rewritten before it appears again.
    const bool showIncoming = vm.shouldShowIncomingContext() && vm.hasIncomingContext();
    incomingCard_->setVisible(showIncoming);
    if (showIncoming) {
        incomingTitle_->setAccessibleName(qs("Last context for " + vm.incomingPresetName()));
        ui::setPlainText(incomingTitle_, incomingTitle_->accessibleName());
        note_->setAccessibleName(qs(vm.incomingContextText()));
        ui::setPlainText(note_, note_->accessibleName());
        // A note without a time hides the badge, so an age left from an earlier note is not shown.
        // The phrase is worked out against the current time at each refresh and so ages with them.
        if (vm.incomingUpdatedAt()) {
            age_->setText(qs(lastContextAgePhrase(*vm.incomingUpdatedAt(), platform::Clock::shared()->wallNow())));
            age_->setAccessibleName(age_->text());
        }
        age_->setVisible(vm.incomingUpdatedAt().has_value());
    }

    promptSection_->setVisible(vm.shouldShowOutgoingPrompt());
    save_->setVisible(vm.shouldShowOutgoingPrompt());
    if (vm.shouldShowOutgoingPrompt()) {
        promptTitle_->setAccessibleName(
            qs("Write last context for preset " + vm.outgoingPresetName().value_or("previous preset")));
        ui::setPlainText(promptTitle_, promptTitle_->accessibleName());
        const QString text = qs(vm.contextText());
        // Replacing the text resets the caret and the undo history, so it is done only when the
        // view model really differs. After ordinary typing both sides already match and the caret
        // stays where it is; text set from elsewhere is loaded with the caret at its end.
        if (editor_->toPlainText() != text) {
            updatingEditor_ = true;
            editor_->setPlainText(text);
            editor_->moveCursor(QTextCursor::End);
            updatingEditor_ = false;
        }
        // Judged on the trimmed text, so the hint stays up while the editor holds only blanks.
        placeholder_->setVisible(platform::trimmed(vm.contextText()).empty());
        save_->setEnabled(vm.hasUnsavedEdits());
        saveError_->setText(qs(vm.saveError()));
        saveError_->setAccessibleName(saveError_->text());
        saveError_->setVisible(!vm.saveError().empty());
    }

    progress_->setVisible(vm.autoCloseEnabled());
    countdown_->setVisible(vm.autoCloseEnabled());
    if (vm.autoCloseEnabled()) {
        double progress = vm.autoCloseProgress();
        // Clamped first so the value cannot leave the bar's range: 0.25 gives 250 and 1.2 gives
        // 1000.
        progress_->setValue(static_cast<int>(std::lround(std::clamp(progress, 0.0, 1.0) * 1000)));
        countdown_->setText(autoCloseLabel());
        countdown_->setAccessibleName(countdown_->text());
    }
}

void LastContextPopupView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
    // Takes the focus to the view itself unless the editor already has it; whether the caret
    // belongs in the editor is settled in the deferred step below.
    if (!editor_->hasFocus())
        setFocus(Qt::OtherFocusReason);
    // On the next turn, once the popup's countdown runs: the caret, and a caret left in the editor
    // by the previous popup of this panel, hold it.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible())
            return;
        // Forgets what the previous popup reported. If the caret is still in the editor, the sync
        // below then sees a change and pauses the new countdown; with the caret elsewhere, no
        // callback is made.
        editorFocused_ = false;
        if (viewModel_.shouldAutoFocusStatus() && viewModel_.shouldShowOutgoingPrompt())
            editor_->setFocus(Qt::OtherFocusReason);
        // Needed besides the focus event: in a window that is not active, setFocus only records
        // the window's focus widget and sends no FocusIn yet.
        syncEditorFocus();
    });
    installKeyFilter();
}

// Turns the focus state into pause and resume calls, one per change. It asks the window for its
// focus widget instead of calling hasFocus, because that answer stays the editor while another
// window is active, so the countdown remains paused.
void LastContextPopupView::syncEditorFocus()
{
    const bool focused = window()->focusWidget() == editor_ && editor_->isVisible();
    if (focused == editorFocused_)
        return;
    // Stored before the callback runs, so a focus event caused by the callback meets the new state
    // and does not report it again.
    editorFocused_ = focused;
    const auto& callback = focused ? callbacks_.onPauseAutoClose : callbacks_.onResumeAutoClose;
    if (callback)
        callback();
}

void LastContextPopupView::hideEvent(QHideEvent* event)
{
    removeKeyFilter();
    QWidget::hideEvent(event);
}

// The flag keeps install and remove paired when show or hide events repeat, and it also switches
// on the key branch of eventFilter.
void LastContextPopupView::installKeyFilter()
{
    if (keyFilterInstalled_ || !qApp)
        return;
    qApp->installEventFilter(this);
    keyFilterInstalled_ = true;
}

void LastContextPopupView::removeKeyFilter()
{
    if (!keyFilterInstalled_)
        return;
    if (qApp)
        qApp->removeEventFilter(this);
    keyFilterInstalled_ = false;
}

// QPlainTextEdit is a scroll area that draws its text in a separate viewport widget, so both
// objects count as the editor.
bool LastContextPopupView::isEditorEvent(QObject* watched) const
{
    return watched == editor_ || watched == editor_->viewport();
}

bool LastContextPopupView::eventFilter(QObject* watched, QEvent* event)
{
    const auto type = event->type();
    if (watched == editor_ && (type == QEvent::FocusIn || type == QEvent::FocusOut)) {
        // The focus inside the popup's window: switching windows does not move it.
        syncEditorFocus();
        // Only observes: the editor must still get the event to show or hide its caret.
        return false;
    }
    if (keyFilterInstalled_ && isEditorEvent(watched) &&
        (type == QEvent::KeyPress || type == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!isSaveKey(key))
            return false;
        // Qt offers a key as ShortcutOverride before trying shortcuts. Accepting it makes the key
        // come back as an ordinary KeyPress, which reaches this filter again and saves below;
        // returning true there keeps the newline out of the note.
        if (type == QEvent::ShortcutOverride) {
            // The editor takes the key, so Save's own shortcut does not save a second time.
            event->accept();
            return true;
        }
        if (callbacks_.onSave)
            callbacks_.onSave();
        return true;
    }
    return false;
}

void LastContextPopupView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    // No blurred backdrop here: an opaque window colour, then its 0.35 wash and the light rim.
    p.fillPath(path, withAlpha(colors_.windowBackground, 0.97));
    // Over the first fill this leaves 0.03 × 0.65 of what lies behind, about 2 percent, so the
    // card ends near 0.98 opaque. The corners outside the radius are left unpainted.
    p.fillPath(path, withAlpha(colors_.windowBackground, 0.35));
    p.setPen(QPen(withAlpha(Qt::white, 0.2), 1));
    p.drawPath(path);
}

} // namespace tarnwick
