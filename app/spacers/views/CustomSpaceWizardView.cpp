/*
 * Shows the spacer wizard as a modal dialog around a model that holds all the state. Buttons call
 * the model; the model reports through onStateChanged, and refresh then rebuilds or syncs the page
 * and brings the step indicator and the navigation buttons up to date. The fixed parts are built
 * once in the constructor, while the page in the scroll area is replaced whenever the step
 * changes. Colours are read afresh from the theme or the options, and a switch between light and
 * dark restyles the frame and forces a new page.
 */
#include "app/spacers/views/CustomSpaceWizardView.h"

#include "app/appsettings/ThemeManager.h"
#include "app/spacers/views/WizardPages.h"
#include "app/spacers/views/WizardStyle.h"
#include "app/ui/ReadableColors.h"
#include "app/ui/SettingsStyle.h"
#include "app/ui/ThemePalette.h"
#include "app/ui/WidgetBuilders.h"

#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwick::spacers {

namespace {

using wizard::button;
using wizard::centredLabel;
using wizard::css;
using wizard::symbolPixmap;
using wizard::TextStyle;
using wizard::withAlpha;

// A circle of the step indicator.
class IndicatorDot : public QWidget {
public:
    IndicatorDot(CustomSpaceWizardModel::IndicatorItem item, WizardColors colors, QColor secondary, QWidget* parent)
        : QWidget(parent), item_(std::move(item)), colors_(std::move(colors)), secondary_(std::move(secondary))
    {
        setFixedSize(20, 20);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The circle's look picks its fill: success for a finished step, primary for the current
        // one, secondary for one still to come. A finished step shows a tick and returns before
        // the number is drawn.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        using Look = CustomSpaceWizardModel::IndicatorItem::Look;
        const QColor fill = item_.look == Look::checked   ? wizard::onWizard(colors_, colors_.success, ui::kDrawnMarkContrast)
                            : item_.look == Look::current ? colors_.primary
                                                          : secondary_;
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(QRectF(0, 0, 20, 20));
        // White on the fill where it reads; an upcoming step's number would otherwise vanish in
        // its own colour, and white on a light fill (Neon's green) barely shows.
        if (item_.look == Look::checked) {
            // A 10 pixel tick at (5, 5) sits centred in the 20 pixel circle; the pixel ratio is
            // passed along so that it is made for the screen's density.
            p.drawPixmap(QPointF(5, 5), symbolPixmap("checkmark", 10, ui::readableTextOn(fill, Qt::white, ui::kMarkContrast),
                                                     devicePixelRatioF()));
            return;
        }
        QFont f = font();
        f.setPixelSize(10);
        f.setWeight(QFont::Bold);
        p.setFont(f);
        p.setPen(ui::readableTextOn(fill));
        p.drawText(QRectF(0, 0, 20, 20), Qt::AlignCenter, QString::number(item_.number));
    }

private:
    CustomSpaceWizardModel::IndicatorItem item_;
    WizardColors colors_;
    QColor secondary_;
};

// The application's appearance, never guessed from the dialog's own palette.
bool isDark()
{
    return settings::SettingsTheme::instance().colorScheme() == ColorScheme::dark;
}

// The application's theme in its effective appearance.
WizardColors defaultColors(bool /*dark*/)
{
    // The theme is asked for its colours directly, so the flag is not needed; it is there to match
    // the call in colors().
    const ThemeColors t = settings::SettingsTheme::instance().colors();
    const QColor background = toQColor(t.backgroundColor);
    const QColor surface = toQColor(t.surfaceColor);
    // Hints and captions, most of them small, on the wizard's ground, its header and its cards:
    // the theme's secondary colour, deepened where it would not read on one of them.
    const QColor secondary = ui::readableTint(
        toQColor(t.secondaryTextColor),
        {background, ui::over(surface, background), ui::over(withAlpha(surface, 0.5), background)}, ui::kDrawnSmallTextContrast);
    // The values are matched by position, so their order must follow the declaration of
    // WizardColors.
    return {toQColor(t.primaryColor), background,         surface,
            toQColor(t.textColor),    secondary,          toQColor(t.borderColor),
            toQColor(t.successColor), toQColor(t.destructiveColor), toQColor(t.warningColor)};
}

} // namespace

// Default options leave the chooser and the colours unset, so the dialog creates its own file
// chooser and follows the application's theme.
CustomSpaceWizardView::CustomSpaceWizardView(std::vector<std::string> appURLs,
                                             std::optional<std::string> editingCustomSpaceURL,
                                             CustomSpaceWizardModel::OnComplete onComplete, QWidget* parent)
    : CustomSpaceWizardView(std::move(appURLs), std::move(editingCustomSpaceURL), std::move(onComplete), parent,
                            Options{})
{
}

// The order matters: the model comes first because the header reads its title, and the widgets
// come before the state callback because refresh uses them. The closing refresh builds the first
// page. Data for editing is not loaded here but on first show.
CustomSpaceWizardView::CustomSpaceWizardView(std::vector<std::string> appURLs,
                                             std::optional<std::string> editingCustomSpaceURL,
                                             CustomSpaceWizardModel::OnComplete onComplete, QWidget* parent,
                                             Options options)
    : QDialog(parent), options_(std::move(options))
{
    // `dismiss` may come from inside a model call: closing is deferred to the event loop's next
    // turn, so the model is never destroyed under its own feet.
    auto dismiss = [this] { QTimer::singleShot(0, this, [this] { done(QDialog::Accepted); }); };
    model_ = std::make_unique<CustomSpaceWizardModel>(std::move(appURLs), std::move(editingCustomSpaceURL),
                                                      std::move(onComplete), dismiss, options_.environment);
    // The options hold a plain pointer. Only the chooser made here is owned by the dialog; one
    // passed in has to outlive it.
    if (!options_.chooser) {
        ownChooser_ = std::make_unique<QtFileChooser>();
        options_.chooser = ownChooser_.get();
    }
    setModal(true);
    // 640 tall where the screen has the room; on a smaller one the step scrolls between the
    // header and Back and Next, which stay on screen.
    ui::fixSizeWithinScreen(this, QSize(520, 640));
    setWindowTitle(QString::fromStdString(model_->title()));
    setAccessibleName(QString::fromStdString(model_->title()));

    const WizardColors c = colors();
    // The style sheet set in applyColors selects the dialog by this name; renaming one without the
    // other loses the background.
    setObjectName("customSpaceWizard");
    auto* frame = new QVBoxLayout(this);
    frame->setSpacing(0);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(buildHeader(c));
    frame->addWidget(ui::divider(this, true));
    stepArea_ = new QVBoxLayout;
    stepArea_->setContentsMargins(0, 0, 0, 0);
    stepScroll_ = new QScrollArea(this);
    stepScroll_->setFrameShape(QFrame::NoFrame);
    // The page follows the width of the view, so with the horizontal bar off it scrolls only up
    // and down.
    stepScroll_->setWidgetResizable(true);
    stepScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stepScroll_->viewport()->setAutoFillBackground(false);
    stepScroll_->setAccessibleName("Step");
    stepArea_->addWidget(stepScroll_, 1);
    frame->addLayout(stepArea_, 1);
    frame->addWidget(ui::divider(this, true));
    frame->addLayout(buildNavigation(c));

    // Connected only now, when every widget that refresh touches exists.
    model_->onStateChanged = [this] { refresh(); };
    applyColors();
    refresh();
}

// Builds the title row and an empty indicator row, which refreshHeader fills anew on each refresh.
// The title and Cancel are kept as members so that applyColors can restyle them.
QWidget* CustomSpaceWizardView::buildHeader(const WizardColors& c)
{
    header_ = new QFrame(this);
    // The name limits the background rule in applyColors to this frame, so that it does not spread
    // to the widgets inside.
    header_->setObjectName("wizardHeader");
    auto* headerLayout = new QVBoxLayout(header_);
    headerLayout->setContentsMargins(20, 20, 20, 20);
    headerLayout->setSpacing(16);
    auto* titleRow = new QHBoxLayout;
    title_ = centredLabel(QString::fromStdString(model_->title()), TextStyle::title2, c.text, header_, QFont::Bold);
    title_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titleRow->addWidget(title_);
    titleRow->addStretch();
    cancel_ = button("Cancel", false, c, header_);
    cancel_->setFlat(true);
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { model_->cancel(); });
    titleRow->addWidget(cancel_);
    headerLayout->addLayout(titleRow);
    indicator_ = new QWidget(header_);
    indicatorLayout_ = new QHBoxLayout(indicator_);
    indicatorLayout_->setContentsMargins(0, 0, 0, 0);
    indicatorLayout_->setSpacing(16);
    headerLayout->addWidget(indicator_, 0, Qt::AlignHCenter);
    return header_;
}

// A single forward button serves three steps. Its handler looks up the step at the time of the
// click, so it needs no reconnecting when the page changes. A step that gains a forward action
// needs a case both here and in refreshNavigation, which sets the button's text and shows it.
QLayout* CustomSpaceWizardView::buildNavigation(const WizardColors& c)
{
    auto* nav = new QHBoxLayout;
    nav->setContentsMargins(16, 16, 16, 16);
    back_ = button("Back", false, c, this);
    QObject::connect(back_, &QPushButton::clicked, this, [this] { model_->goBack(); });
    forward_ = button("Next", true, c, this);
    QObject::connect(forward_, &QPushButton::clicked, this, [this] {
        switch (model_->state().currentStep) {
        case CustomSpaceStep::configureIcon: model_->goNext(); break;
        case CustomSpaceStep::nameInput: model_->confirmName(); break;
        case CustomSpaceStep::done: model_->finishWizard(); break;
        // On the remaining steps refreshNavigation hides the button, so there is nothing to do.
        default: break;
        }
    });
    nav->addWidget(back_);
    nav->addStretch();
    nav->addWidget(forward_);
    return nav;
}

// Restyles the parts that live as long as the dialog. Pages and indicator dots take their colours
// when they are created, so they have to be rebuilt instead.
void CustomSpaceWizardView::applyColors()
{
    const WizardColors c = colors();
    // Recorded before the style sheets are set: setting them can bring further change events, and
    // changeEvent then already finds the schemes equal and does not start over.
    shownDark_ = isDark();
    setStyleSheet(QString("QDialog#customSpaceWizard { background: %1; }").arg(css(c.background)));
    header_->setStyleSheet(QString("QFrame#wizardHeader { background: %1; }").arg(css(withAlpha(c.surface, 0.5))));
    title_->setStyleSheet(QString("color: %1; background: transparent;").arg(css(c.text)));
    forward_->setStyleSheet(wizard::prominentButtonStyle(c));
    cancel_->setStyleSheet(QString("QPushButton { color: %1; border: none; padding: 4px 8px; }").arg(css(c.text)));
}

CustomSpaceWizardView::~CustomSpaceWizardView()
{
    // The callback captures the dialog, so it is cut off before the members and the base class are
    // torn down.
    model_->onStateChanged = nullptr;
}

// Colours from the options take precedence and are asked for with the current scheme on every
// call, so nothing cached can go stale after a switch.
WizardColors CustomSpaceWizardView::colors() const
{
    const bool dark = isDark();
    return options_.colors ? options_.colors(dark) : defaultColors(dark);
}

void CustomSpaceWizardView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog can be shown more than once, for instance after being hidden; the flag keeps the
    // load to the first time.
    if (!loadStarted_) {
        loadStarted_ = true;
        // Waiting for the event loop lets the show event finish before the model starts to change
        // state and refresh the page. With the dialog as context, the call is dropped if it is
        // destroyed first.
        QTimer::singleShot(0, this, [this] { model_->loadEditDataIfNeeded(); });
    }
}

void CustomSpaceWizardView::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // A switch between light and dark (which changes the application palette) repaints every
    // page in the other scheme's colours.
    if (event->type() == QEvent::PaletteChange && header_ && isDark() != shownDark_) {
        applyColors();
        // Forgetting the shown step makes refresh rebuild the page although the step is the same,
        // and makes rebuildPage skip the fade.
        pageStep_.reset();
        refresh();
    }
}

// Runs after each change of state. A new page is built only when the step differs, or the icon
// mode within the configuring step; otherwise the page syncs in place, so its widgets survive
// while the user is working in them. The mode is ignored on other steps, where it does not choose
// the page.
void CustomSpaceWizardView::refresh()
{
    const auto& state = model_->state();
    const bool pageChanged = !pageStep_ || *pageStep_ != state.currentStep
                             || (state.currentStep == CustomSpaceStep::configureIcon && pageMode_ != state.iconMode);
    if (pageChanged)
        rebuildPage();
    else if (auto* page = dynamic_cast<wizard::Page*>(page_))
        page->sync();
    refreshHeader();
    refreshNavigation();
}

void CustomSpaceWizardView::rebuildPage()
{
    const auto& state = model_->state();
    const WizardColors c = colors();
    // Read before the step is overwritten below: the first page, and one rebuilt for new colours,
    // appear without a fade.
    const bool animate = pageStep_.has_value();
    pageStep_ = state.currentStep;
    pageMode_ = state.iconMode;
    if (page_) {
        // Taking the page out first keeps setWidget from deleting it at once. The rebuild may have
        // been set off by a control on that very page, so its deletion has to wait for the event
        // loop.
        stepScroll_->takeWidget();
        page_->hide();
        page_->deleteLater();
        page_ = nullptr;
    }
    page_ = wizard::makePage(*model_, c, [this] { chooseImage(); }, this);
    page_->setAutoFillBackground(false);
    stepScroll_->setWidget(page_);
    if (animate) {
        // Step changes fade in over 0.2 s, ease in and out.
        auto* effect = new QGraphicsOpacityEffect(page_);
        // The page owns the effect and the animation is its child, so both go with it if the step
        // changes again in the middle of the fade.
        page_->setGraphicsEffect(effect);
        auto* fade = new QPropertyAnimation(effect, "opacity", page_);
        fade->setDuration(200);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->setEasingCurve(QEasingCurve::InOutQuad);
        // Clearing the effect also deletes it, and the page is painted directly again instead of
        // through an offscreen image.
        QObject::connect(fade, &QPropertyAnimation::finished, page_, [page = page_] { page->setGraphicsEffect(nullptr); });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    page_->show();
}

// Throws the indicator away and builds it again from the model, one holder with a dot and a label
// for each item.
void CustomSpaceWizardView::refreshHeader()
{
    const WizardColors c = colors();
    while (auto* item = indicatorLayout_->takeAt(0)) {
        if (auto* w = item->widget()) {
            // Deletion is deferred, so the old widgets are hidden at once to keep them from
            // showing beside the new ones. The layout item itself belongs to the caller after
            // takeAt and is deleted directly.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const auto items = model_->stepIndicator();
    indicator_->setVisible(!items.empty());
    const QColor secondary = c.secondaryText;
    for (const auto& item : items) {
        auto* holder = new QWidget(indicator_);
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(new IndicatorDot(item, c, secondary, holder));
        using Look = CustomSpaceWizardModel::IndicatorItem::Look;
        auto* label = centredLabel(QString::fromStdString(item.title), TextStyle::caption,
                                   item.look == Look::upcoming ? secondary : c.text, holder, QFont::Medium);
        row->addWidget(label);
        // The dot is painted and has no text for a screen reader, so the holder speaks for both:
        // the second step, titled Icon, reads "2 Icon (current)" while it is shown.
        holder->setAccessibleName(QString("%1 %2%3")
                                      .arg(item.number)
                                      .arg(QString::fromStdString(item.title))
                                      .arg(item.look == Look::checked   ? " (done)"
                                           : item.look == Look::current ? " (current)"
                                                                        : ""));
        indicatorLayout_->addWidget(holder);
    }
}

// The text doubles as the switch: a step that sets none leaves the forward button hidden. The
// model decides whether the button is enabled while configuring and naming; on the done step it
// always is.
void CustomSpaceWizardView::refreshNavigation()
{
    const auto& state = model_->state();
    const auto step = state.currentStep;
    back_->setVisible(step == CustomSpaceStep::iconChoice || step == CustomSpaceStep::configureIcon
                      || step == CustomSpaceStep::nameInput);
    QString forward;
    bool enabled = true;
    switch (step) {
    case CustomSpaceStep::configureIcon:
        forward = "Next";
        enabled = model_->canProceedFromDesign();
        break;
    case CustomSpaceStep::nameInput:
        forward = QString::fromStdString(model_->confirmButtonTitle());
        enabled = model_->canConfirmName();
        break;
    case CustomSpaceStep::done: forward = "Done"; break;
    default: break;
    }
    forward_->setVisible(!forward.isEmpty());
    forward_->setText(forward);
    forward_->setAccessibleName(forward);
    forward_->setEnabled(enabled);
}

void CustomSpaceWizardView::chooseImage()
{
    FileChooser::Request request;
    request.mode = FileChooser::Mode::open;
    request.title = "Select Icon Image";
    request.nameFilters = {"PNG (*.png)", "JPEG (*.jpg *.jpeg)", "TIFF (*.tif *.tiff)"};
    // The answer may come after the dialog has gone, and the guarded pointer is then null. It is
    // tested before the model is touched.
    QPointer<CustomSpaceWizardView> self(this);
    options_.chooser->choose(this, request, [self](const FileChooser::Answer& answer) {
        if (!self || !answer || answer->empty())
            return; // cancelled, failed or closed meanwhile: nothing changes
        // Only the first file of the answer is used.
        self->model_->chooseUploadedImage(answer->front());
    });
}

} // namespace tarnwick::spacers
