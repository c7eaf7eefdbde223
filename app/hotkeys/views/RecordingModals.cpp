/*
 * Lays a dimming overlay with a centred card over a parent widget and turns a click outside the
 * card, or a press of its Cancel button, into one cancel callback. The overlay doesn't hide or
 * delete itself; that is left to whoever receives the callback. The simple prompt only shows
 * texts, while the advanced one owns a recorder: its cancel goes to the recorder, which holds the
 * caller's callbacks, and a change the recorder reports rebuilds the display of the recorded keys.
 * Monitoring starts once the advanced prompt's widgets exist and stops in its destructor.
 */
#include "app/hotkeys/views/RecordingModals.h"

#include "app/hotkeys/views/HotkeyViews.h"
#include "app/ui/PlainText.h"
#include "app/ui/ReadableColors.h"
#include "app/ui/SettingsStyle.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick::hotkeys_page {

using namespace settings;

namespace {

// The accessible name is set from the text once, here, so a later setText on the label would have
// to update it too.
QLabel* promptLabel(const QString& text, TextStyle style, QFont::Weight weight, QWidget* parent)
{
    auto* label = ui::plainTextLabel(text, parent);
    label->setFont(textFont(style, weight));
    label->setAccessibleName(text);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// A tinted caption on the card: the tint where it reads on the card's ground, else deepened just
// enough to.
QString captionStyle(const QColor& tint)
{
    // Captions are small: computed above the floor, with the margin their antialiased strokes need.
    const QColor card = SettingsTheme::color(SettingsTheme::instance().colors().backgroundColor);
    // The tint is laid over the card first, so a translucent tint is judged as the colour it makes
    // there.
    return colorStyle(ui::readableTint(ui::over(tint, card), card, ui::kDrawnSmallTextContrast));
}

QLabel* cancelHint(QWidget* card)
{
    auto* hint = promptLabel("Press Escape or click outside to cancel", TextStyle::caption, QFont::Normal, card);
    // The hint is fainter than secondary text: its alpha is scaled, so 1.0 becomes 0.7 and 0.5
    // becomes 0.35, before captionStyle checks the blended colour for contrast.
    QColor tertiary = secondaryText();
    tertiary.setAlphaF(tertiary.alphaF() * 0.7);
    hint->setStyleSheet(captionStyle(tertiary));
    return hint;
}

} // namespace

RecordingOverlay::RecordingOverlay(std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent), onCancel_(std::move(onCancel))
{
    // Qt must not fill the background, as paintEvent draws a translucent layer that lets the page
    // show through.
    setAttribute(Qt::WA_NoSystemBackground);
    if (parent) {
        setGeometry(parent->rect());
        // The overlay isn't in a layout of the parent, so it learns of the parent's size changes
        // by watching its events. Without a parent it keeps its own geometry.
        parent->installEventFilter(this);
    }
    auto* outer = new QVBoxLayout(this);
    outer->setAlignment(Qt::AlignCenter);
    card_ = new QWidget(this);
    card_->setObjectName("RecordingCard");
    // A plain QWidget paints a style sheet background only with this attribute.
    card_->setAttribute(Qt::WA_StyledBackground);
    card_->setMaximumWidth(460);
    auto* shadow = new QGraphicsDropShadowEffect(card_);
    // Alpha 77 of 255 is about 30 %; with no offset the shadow spreads evenly around the card.
    shadow->setColor(QColor(0, 0, 0, 77));
    shadow->setBlurRadius(30);
    shadow->setOffset(0, 0);
    card_->setGraphicsEffect(shadow);
    // Opaque: the row under the card must not show through its texts.
    SettingsTheme::follow(card_, [card = card_] {
        const QColor background = SettingsTheme::color(SettingsTheme::instance().colors().backgroundColor);
        card->setStyleSheet(QString("QWidget#RecordingCard { background: rgb(%1,%2,%3); border-radius: 20px; }")
                                .arg(background.red())
                                .arg(background.green())
                                .arg(background.blue()));
    });
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(24);
    prompt_ = new QVBoxLayout;
    prompt_->setSpacing(16);
    prompt_->setAlignment(Qt::AlignHCenter);
    column->addLayout(prompt_);
    cancel_ = new QPushButton("Cancel", card_);
    cancel_->setAccessibleName("Cancel");
    // Escape clicks the button, so the key and the mouse both reach cancel() through the same
    // signal.
    cancel_->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });
    column->addWidget(cancel_, 0, Qt::AlignHCenter);
    outer->addWidget(card_, 0, Qt::AlignCenter);
    // Puts the overlay above the siblings that the parent already holds; widgets added to the
    // parent later would lie over it.
    raise();
}

// Only reports the cancel; an empty callback makes it a no-op.
void RecordingOverlay::cancel()
{
    if (onCancel_)
        onCancel_();
}

void RecordingOverlay::paintEvent(QPaintEvent*)
{
    // Alpha 102 of 255 gives the 40 % black.
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 102));
}

void RecordingOverlay::mousePressEvent(QMouseEvent* event)
{
    // Presses on the card's labels can propagate up to the overlay, so the position is tested
    // against the card, whose geometry is in the overlay's own coordinates.
    if (!card_->geometry().contains(event->position().toPoint()))
        cancel();
}

bool RecordingOverlay::eventFilter(QObject* watched, QEvent* event)
{
    // Only the size is taken over, with the origin at the parent's top left corner. The event is
    // not consumed, so the parent still handles its own resize.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

KeyRecordingModal::KeyRecordingModal(const std::optional<std::string>& presetName,
                                     const std::optional<std::string>& actionName, std::function<void()> onCancel,
                                     QWidget* parent)
    : RecordingOverlay(std::move(onCancel), parent)
{
    // Names the whole prompt for screen readers; the visible title below repeats the same words.
    setAccessibleName("Recording Shortcut");
    auto* icon = symbolLabel("keyboard", 48, card());
    setSymbol(icon, "keyboard", ui::readableTint(SettingsTheme::color(SettingsTheme::instance().colors().accentColor),
                                                 SettingsTheme::color(SettingsTheme::instance().colors().backgroundColor),
                                                 ui::kDrawnMarkContrast),
              48);
    prompt()->addWidget(icon, 0, Qt::AlignHCenter);
    prompt()->addWidget(promptLabel("Recording Shortcut", TextStyle::title2, QFont::DemiBold, card()));
    subtitle_ = promptLabel(QString::fromStdString(recordingSubtitle(presetName, actionName)), TextStyle::subheadline,
                            QFont::Normal, card());
    subtitle_->setStyleSheet(colorStyle(secondaryText()));
    prompt()->addWidget(subtitle_);
    prompt()->addWidget(cancelHint(card()));
}

AdvancedKeyRecordingModal::AdvancedKeyRecordingModal(const AdvancedRecorderTexts& texts,
                                                     AdvancedKeyRecorder::Sources sources,
                                                     std::function<void()> onCancel,
                                                     std::function<void(const KeyCombination&)> onKeyRecorded,
                                                     QWidget* parent)
    : RecordingOverlay([this] { recorder_->cancel(); }, parent)
{
    // The base class gets a callback that looks up recorder_ only when it is called. It is built
    // before recorder_ exists, so nothing may cancel until the next statement has created the
    // recorder. The caller's onCancel goes to the recorder instead of the base.
    setAccessibleName(QString::fromStdString(texts.title));
    recorder_ = std::make_unique<AdvancedKeyRecorder>(texts.allowModifierOnly, std::move(sources), std::move(onCancel),
                                                      std::move(onKeyRecorded));
    // Connected before monitoring starts, so that the first recorded combination is shown too.
    recorder_->setOnChange([this] { showRecorded(); });
    auto* icon = symbolLabel("keyboard", 48, card());
    setSymbol(icon, "keyboard", ui::readableTint(SettingsTheme::color(SettingsTheme::instance().colors().accentColor),
                                                 SettingsTheme::color(SettingsTheme::instance().colors().backgroundColor),
                                                 ui::kDrawnMarkContrast),
              48);
    prompt()->addWidget(icon, 0, Qt::AlignHCenter);
    prompt()->addWidget(promptLabel(QString::fromStdString(texts.title), TextStyle::title2, QFont::DemiBold, card()));
    auto* description = promptLabel(QString::fromStdString(texts.description), TextStyle::subheadline, QFont::Normal,
                                    card());
    description->setStyleSheet(colorStyle(secondaryText()));
    prompt()->addWidget(description);
    recordedBox_ = new QWidget(card());
    recordedLayout_ = new QVBoxLayout(recordedBox_);
    recordedLayout_->setContentsMargins(0, 0, 0, 0);
    recordedLayout_->setSpacing(8);
    recordedLayout_->setAlignment(Qt::AlignHCenter);
    // Hidden while empty, so it takes no room in the card until showRecorded fills it.
    recordedBox_->hide();
    prompt()->addWidget(recordedBox_);
    if (texts.allowModifierOnly) {
        auto* note = promptLabel("Modifier-only keys (Shift, Cmd, etc.) are supported", TextStyle::caption,
                                 QFont::Normal, card());
        note->setStyleSheet(captionStyle(SettingsTheme::color(SettingsTheme::instance().colors().accentColor)));
        prompt()->addWidget(note);
    }
    prompt()->addWidget(cancelHint(card()));
    // Comes last, because a change may call showRecorded, which needs recordedBox_ and
    // recordedLayout_.
    recorder_->startMonitoring();
}

AdvancedKeyRecordingModal::~AdvancedKeyRecordingModal()
{
    // Stops the key sources while the prompt is still whole, since the recorder's change callback
    // points back to it.
    recorder_->stopMonitoring();
}

// Rebuilds the "Recorded:" box from the recorder's current combination. With no combination it
// returns early and leaves the box as it was.
void AdvancedKeyRecordingModal::showRecorded()
{
    const auto& combination = recorder_->recordedCombination();
    if (!combination)
        return;
    // takeAt hands over the layout item but not its widget, so both are disposed of here. The
    // widgets go through deleteLater and live until control returns to the event loop.
    while (auto* item = recordedLayout_->takeAt(0)) {
        if (auto* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    auto* label = promptLabel("Recorded:", TextStyle::caption, QFont::Normal, recordedBox_);
    label->setStyleSheet(colorStyle(secondaryText()));
    recordedLayout_->addWidget(label);
    // recorded_ is replaced on each rebuild, so a pointer taken from recordedDisplay() is good
    // only until the next change.
    recorded_ = new KeyCombinationDisplay(combination, "Not set", recordedBox_);
    recordedLayout_->addWidget(recorded_, 0, Qt::AlignHCenter);
    recordedBox_->show();
}

} // namespace tarnwick::hotkeys_page
