/*
 * Builds the page for the wizard's current step and paints the live preview of a designed icon.
 * makePage() picks a page class by the model's step and, for the icon's configuration, by its
 * mode; the designer comes from makeDesignerPage(). Pages read the model's state when they are
 * built and hand clicks and typing to the model's methods. The upload, name and creation pages
 * also override sync(), which compares the state with what is shown and changes only what differs.
 * The library, icon choice and done pages are built once and stay as they are.
 */
#include "app/spacers/views/WizardPages.h"

#include "app/ui/ReadableColors.h"

#include "app/spacers/SpacerIconRenderer.h"
#include "app/spacers/views/WizardStyle.h"
#include "app/ui/NameField.h"
#include "app/ui/PlainText.h"
#include "app/ui/WidgetBuilders.h"
#include "platform/processinfo/ProcessInfo.h"
#include "platform/workspaceicon/WorkspaceIcon.h"

#include <QAbstractButton>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick::spacers::wizard {

// Keeps a reference to the model and no copy of the design, so the model must outlive the canvas
// and a plain update() shows its latest state.
IconCanvas::IconCanvas(const CustomSpaceWizardModel& model, int side, bool roundOnNewSystems, QWidget* parent)
    : QWidget(parent), model_(model), side_(side), round_(roundOnNewSystems)
{
    setFixedSize(side, side);
    setAccessibleName("Dock icon preview");
}

void IconCanvas::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The radius is 22 percent of the side, so a side of 100 gives 22. On older systems, or when
    // rounding was not asked for, it is 0 and the clip is a plain square.
    const double radius = platform::isMacOS26OrLater() && round_ ? side_ * 0.22 : 0;
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side_, side_), radius, radius);
    // The clip has to be set before the drawing, so that the corners are cut from whatever the
    // preview draws, its background included.
    p.setClipPath(clip);
    const auto& design = model_.state().design;
    drawIconPreview(p, design, QSizeF(side_, side_), paddingFraction(design.paddingPreset));
}

namespace {

// A tile of the library, or the "Create New" tile.
class LibraryTile : public QAbstractButton {
public:
    LibraryTile(QImage icon, QString name, bool inPreset, bool createNew, WizardColors colors, QWidget* parent)
        : QAbstractButton(parent), icon_(std::move(icon)), name_(std::move(name)), inPreset_(inPreset),
          createNew_(createNew), colors_(std::move(colors))
    {
        setFixedSize(100, 96);
        // Uses the member and not the parameter, which has been moved from by now.
        setAccessibleName(name_);
        setFocusPolicy(Qt::StrongFocus);
        // A spacer already in the preset is shown but cannot be chosen: a disabled button takes
        // neither clicks nor focus. The tooltip gives the reason.
        setEnabled(!inPreset);
        if (inPreset)
            ui::setPlainToolTip(this, name_ + " (already in this preset)");
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The icon's square is centred across the tile: at a width of 100 it starts at (100 − 64)
        // / 2 = 18.
        const QRectF square((width() - 64) / 2.0, 2, 64, 64);
        QPainterPath rounded;
        rounded.addRoundedRect(square, 14, 14);
        if (createNew_) {
            QPen dashed(colors_.border, 2);
            // Qt measures dashes in pen widths, so with a pen of 2 each dash and each gap is 6
            // points long.
            dashed.setDashPattern({3, 3});
            p.setPen(dashed);
            // Half of a 2-point line falls outside its path, so the outline moves in by 1 to stay
            // within the square, and its radius shrinks by 1 to match.
            p.drawRoundedRect(square.adjusted(1, 1, -1, -1), 13, 13);
            p.drawPixmap(QPointF(square.center().x() - 12, square.center().y() - 12),
                         symbolPixmap("plus", 24, colors_.primary, devicePixelRatioF()));
        } else {
            // The clip applies to the icon only. Without the save and restore around it, the name
            // and the focus frame drawn below would be clipped away.
            p.save();
            p.setClipPath(rounded);
            p.drawImage(square, icon_);
            if (inPreset_) {
                // Black at 102 of 255, which is 40 percent, dims the icon so that the white check
                // mark stands out.
                p.fillPath(rounded, QColor(0, 0, 0, 102));
                p.drawPixmap(QPointF(square.center().x() - 12, square.center().y() - 12),
                             symbolPixmap("checkmark.circle.fill", 24, Qt::white, devicePixelRatioF()));
            }
            p.restore();
        }
        QFont font = this->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        font.setWeight(QFont::Medium);
        p.setFont(font);
        // The accent colour marks the tile that makes something new, and half-strength text marks
        // a tile that cannot be chosen.
        const QColor nameColor = createNew_ ? colors_.primary : inPreset_ ? withAlpha(colors_.secondaryText, 0.5) : colors_.text;
        p.setPen(nameColor);
        const QRectF line(0, 72, width(), 20);
        // A name wider than the tile is cut at its end with an ellipsis; the accessible name keeps
        // the full text.
        p.drawText(line, Qt::AlignHCenter | Qt::AlignVCenter,
                   QFontMetrics(font).elidedText(name_, Qt::ElideRight, width()));
        if (hasFocus()) {
            // The tile paints itself entirely, so it has to draw its own sign of keyboard focus.
            // The inset of 1 keeps the 2-point line inside the widget.
            p.setPen(QPen(ui::focusMarkColor(colors_.background), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
        }
    }

private:
    QImage icon_;
    QString name_;
    bool inPreset_;
    bool createNew_;
    WizardColors colors_;
};

// Shows the library in one of two faces, chosen once in the constructor: a welcome when there are
// no spacers, otherwise the grid. Neither is updated later, so a changed library shows up when a
// new page is built.
class LibraryPage : public Page {
public:
    LibraryPage(CustomSpaceWizardModel& model, const WizardColors& colors, QWidget* parent)
        : Page(parent), model_(model), colors_(colors)
    {
        model_.loadLibrary(); // each appearance reads the folder afresh
        // This test depends on the load above; before it, the list could be empty or out of date.
        if (model_.state().libraryItems.empty())
            buildWelcome();
        else
            buildGrid();
    }

private:
    // An empty library: what spacers are, and a button to make the first.
    void buildWelcome()
    {
        auto* layout = ui::paddedColumn(this, 24, 32);
        // This stretch and the one at the end share the spare height equally, which centres the
        // column.
        layout->addStretch();
        layout->addWidget(symbolLabel("app.badge.fill", 64, colors_.primary), 0, Qt::AlignHCenter);
        layout->addWidget(centredLabel("Custom Dock Spacers", TextStyle::title2, colors_.text, this, QFont::Bold));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(12);
        texts->setContentsMargins(32, 0, 32, 0);
        texts->addWidget(centredLabel("Create named spacer apps that appear in your dock as visual section dividers.",
                                      TextStyle::body, colors_.secondaryText));
        texts->addWidget(centredLabel("For example, you can create spacers labeled \"DEVELOP\", \"COMMS\", or \"OPEN\" "
                                      "to organize your dock into groups.",
                                      TextStyle::body, colors_.secondaryText));
        layout->addLayout(texts);
        auto* create = button("Create Your First", true, colors_, this);
        create->setIcon(QIcon(symbolPixmap("plus", 14, prominentLabelColor(colors_), devicePixelRatioF())));
        QFont font = create->font();
        font.setWeight(QFont::DemiBold);
        create->setFont(font);
        QObject::connect(create, &QPushButton::clicked, this, [this] { model_.createNew(); });
        layout->addWidget(create, 0, Qt::AlignHCenter);
        layout->addStretch();
    }

    // The spacers made so far as tiles, and the "Create New" tile.
    void buildGrid()
    {
        auto* layout = new QVBoxLayout(this);
        layout->setSpacing(16);
        layout->setContentsMargins(24, 24, 24, 24);
        auto* heading = centredLabel("Your Custom Spacers", TextStyle::title3, colors_.text, this, QFont::DemiBold);
        heading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        layout->addWidget(heading);
        auto* scroll = ui::verticalScroll("Your Custom Spacers", this);
        auto* grid = ui::clearContent("libraryGrid");
        auto* gridLayout = new QGridLayout(grid);
        gridLayout->setContentsMargins(4, 0, 4, 0);
        gridLayout->setHorizontalSpacing(16);
        gridLayout->setVerticalSpacing(16);
        // As many columns of 100 to 120 points as fit the sheet's fixed width.
        const int available = 520 - 48 - 8 - 16;
        // A row of n columns has only n − 1 gaps, so one gap is added to the width before dividing
        // by a column and its gap. The width available is 520 − 48 − 8 − 16 = 448, and (448 + 16)
        // / 116 gives 4 columns. The max() guards against a division by zero below, should the
        // numbers change.
        const int columns = std::max(1, (available + 16) / (100 + 16));
        int index = 0;
        for (const auto& item : model_.state().libraryItems) {
            const bool inPreset = model_.isAlreadyInPreset(item);
            auto* tile = new LibraryTile(item.icon, qs(item.name), inPreset, false, colors_, grid);
            // The handler captures a copy, because the reference points into the model's list and
            // would dangle if the list were loaded again.
            const CustomSpaceInfo picked = item;
            QObject::connect(tile, &QAbstractButton::clicked, this,
                             [this, picked] { model_.selectLibraryItem(picked); });
            // Tiles fill the rows from left to right: with 4 columns, index 5 lands in row 1,
            // column 1.
            gridLayout->addWidget(tile, index / columns, index % columns, Qt::AlignCenter);
            ++index;
        }
        // The tile for a new spacer comes last. It carries no icon, since its paint code draws the
        // dashed outline and the plus sign instead.
        auto* createNew = new LibraryTile({}, "Create New", false, true, colors_, grid);
        QObject::connect(createNew, &QAbstractButton::clicked, this, [this] { model_.createNew(); });
        // index now equals the number of spacers, which is the next free cell: after 4 spacers it
        // is row 1, column 0.
        gridLayout->addWidget(createNew, index / columns, index % columns, Qt::AlignCenter);
        // The empty row below the last tile takes the spare height, which keeps the rows of tiles
        // together at the top.
        gridLayout->setRowStretch(index / columns + 1, 1);
        scroll->setWidget(grid);
        layout->addWidget(scroll, 1);
    }

    CustomSpaceWizardModel& model_;
    WizardColors colors_;
};

// One of the two cards of the icon choice.
class OptionCard : public QAbstractButton {
public:
    OptionCard(std::string symbolName, QString title, QString caption, WizardColors colors, QWidget* parent)
        : QAbstractButton(parent), symbol_(std::move(symbolName)), title_(std::move(title)),
          caption_(std::move(caption)), colors_(std::move(colors))
    {
        setFixedSize(180, 160);
        // The card paints its texts itself, so assistive tools learn of them only through the
        // accessible name and description set here.
        setAccessibleName(title_);
        setAccessibleDescription(caption_);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The inset of half a point centres the 1-point border on whole pixels, so it stays sharp
        // and is not cut off at the widget's edge.
        const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setBrush(colors_.surface);
        p.setPen(QPen(colors_.border, 1));
        p.drawRoundedRect(card, 12, 12);
        if (hasFocus()) {
            // Over the edge and the card's fill within it.
            p.setPen(QPen(ui::focusMarkColor({ui::over(colors_.surface, colors_.background), colors_.background}), 3));
            p.setBrush(Qt::NoBrush);
            // The ring is 3 wide, so an inset of 1.5 places its outer side exactly on the card's
            // edge.
            p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 11, 11);
        }
        QFont titleFont = font();
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.1);
        titleFont.setWeight(QFont::DemiBold);
        QFont captionFont = font();
        captionFont.setPointSizeF(captionFont.pointSizeF() * 0.85);
        const int titleHeight = QFontMetrics(titleFont).height();
        // Room for two lines, as both captions passed in contain one line break. A longer caption
        // needs a larger factor here.
        const int captionHeight = QFontMetrics(captionFont).height() * 2;
        // Adds up the symbol, the title, the caption and the two gaps, so that the block can be
        // centred as a whole. With a title 18 high and a caption of 26 the total is 116, and in a
        // card of 160 the block starts at y = 22.
        const int total = 40 + 16 + titleHeight + 16 + captionHeight;
        int y = (height() - total) / 2;
        p.drawPixmap(QPointF((width() - 40) / 2.0, y), symbolPixmap(symbol_, 40, colors_.primary, devicePixelRatioF()));
        // y moves down past each part and its gap in the same steps that make up the total; a
        // change to one must be made in both.
        y += 40 + 16;
        p.setFont(titleFont);
        p.setPen(colors_.text);
        p.drawText(QRect(0, y, width(), titleHeight), Qt::AlignCenter, title_);
        y += titleHeight + 16;
        p.setFont(captionFont);
        p.setPen(colors_.secondaryText);
        p.drawText(QRect(0, y, width(), captionHeight), Qt::AlignCenter, caption_);
    }

private:
    std::string symbol_;
    QString title_;
    QString caption_;
    WizardColors colors_;
};

// Offers the two ways to get an icon and keeps no state of its own. The click handlers capture the
// model by reference, so it must outlive the page.
class IconChoicePage : public Page {
public:
    IconChoicePage(CustomSpaceWizardModel& model, const WizardColors& colors, QWidget* parent) : Page(parent)
    {
        auto* layout = ui::paddedColumn(this, 24, 32);
        layout->addStretch();
        layout->addWidget(centredLabel("How would you like to create the icon?", TextStyle::title3, colors.text, this,
                                       QFont::DemiBold));
        auto* row = new QHBoxLayout;
        row->setSpacing(20);
        row->addStretch();
        auto* create = new OptionCard("textformat.abc", "Create Icon",
                                      "Choose a background color\nand enter text label", colors, this);
        auto* upload = new OptionCard("photo.badge.plus", "Upload Icon", "Select a PNG image\nto use as the icon",
                                      colors, this);
        QObject::connect(create, &QAbstractButton::clicked, this,
                         [&model] { model.selectIconMode(CustomSpaceIconMode::create); });
        QObject::connect(upload, &QAbstractButton::clicked, this,
                         [&model] { model.selectIconMode(CustomSpaceIconMode::upload); });
        row->addWidget(create);
        row->addWidget(upload);
        row->addStretch();
        layout->addLayout(row);
        layout->addStretch();
    }
};

// Shows the chosen image, or an empty tile, above the button that opens the chooser. The page does
// not load a file itself: the button runs the callback it was given, and sync() later picks up the
// image from the model's state.
class UploadPage : public Page {
public:
    UploadPage(CustomSpaceWizardModel& model, const WizardColors& colors, std::function<void()> choose, QWidget* parent)
        : Page(parent), model_(model), colors_(colors)
    {
        auto* layout = ui::paddedColumn(this, 24, 32);
        layout->addStretch();
        layout->addWidget(centredLabel("Upload Icon Image", TextStyle::title3, colors.text, this, QFont::DemiBold));
        // The preview has a holder of its own, so sync() can empty and refill it without
        // disturbing the widgets around it.
        previewHolder_ = new QWidget(this);
        previewLayout_ = new QVBoxLayout(previewHolder_);
        previewLayout_->setSpacing(12);
        previewLayout_->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(previewHolder_, 0, Qt::AlignHCenter);
        choose_ = button(qs(model.chooseImageButtonTitle()), true, colors, this);
        choose_->setIcon(QIcon(symbolPixmap("folder", 14, prominentLabelColor(colors), devicePixelRatioF())));
        QFont font = choose_->font();
        font.setWeight(QFont::Medium);
        choose_->setFont(font);
        // The handler keeps its own copy of the callback. It must not be empty, as calling an
        // empty std::function throws.
        QObject::connect(choose_, &QPushButton::clicked, this, [choose] { choose(); });
        layout->addWidget(choose_, 0, Qt::AlignHCenter);
        layout->addWidget(centredLabel("Select a square PNG image for best results.\n"
                                       "The image will be used as the dock icon.",
                                       TextStyle::caption, colors.secondaryText, this));
        layout->addStretch();
        // Fills the empty holder for the first time. It comes last because sync() also sets the
        // title of choose_.
        sync();
    }

    void sync() override
    {
        const auto& image = model_.state().uploadedImage;
        const bool shownWithImage = shownImage_.has_value();
        const bool newSystem = platform::isMacOS26OrLater();
        // Rebuilds the preview only when an image appeared or went, a different image was chosen,
        // or the system's look changed. Comparing cache keys avoids comparing pixels. The test for
        // an empty layout forces the first build, when having no image on an older system would
        // otherwise look like no change.
        if (shownWithImage != image.has_value() || (image && shownImage_ && image->cacheKey() != *shownImage_)
            || newSystem != shownNewSystem_ || previewLayout_->count() == 0) {
            // takeAt() hands over the layout item but not the widget in it, so each is disposed of
            // separately. The widget is hidden at once because deleteLater() acts only when
            // control returns to the event loop, and until then it would show beside its
            // replacement.
            while (auto* item = previewLayout_->takeAt(0)) {
                if (auto* w = item->widget()) {
                    w->hide();
                    w->deleteLater();
                }
                delete item;
            }
            // 28 is about 22 percent of the 128-point side, the same proportion that IconCanvas
            // uses on newer systems.
            const double radius = newSystem ? 28 : 24;
            if (image) {
                auto* picture = new ui::RoundedPicture(*image, 128, radius, "Dock icon preview");
                ui::addShadow(picture, 4);
                previewLayout_->addWidget(picture, 0, Qt::AlignHCenter);
                auto* caption = centredLabel(newSystem ? "Dock icon preview (Tahoe squircle)" : "Dock icon preview",
                                             TextStyle::caption, colors_.secondaryText);
                previewLayout_->addWidget(caption);
                // Remembers which image is on show, for the comparison in the next sync().
                shownImage_ = image->cacheKey();
            } else {
                auto* tile = new QFrame;
                // The style rule selects this name, so the background and the rounded corners
                // apply to the tile and not to the labels inside it.
                tile->setObjectName("emptyTile");
                tile->setFixedSize(128, 128);
                tile->setStyleSheet(QString("QFrame#emptyTile { background: %1; border-radius: %2px; }")
                                        .arg(css(colors_.surface))
                                        .arg(radius));
                auto* inside = new QVBoxLayout(tile);
                inside->setSpacing(8);
                inside->addStretch();
                inside->addWidget(symbolLabel("photo", 32, colors_.secondaryText));
                inside->addWidget(centredLabel("No image selected", TextStyle::caption, colors_.secondaryText));
                inside->addStretch();
                previewLayout_->addWidget(tile, 0, Qt::AlignHCenter);
                shownImage_.reset();
            }
            // On newer systems the note follows the preview whether or not an image has been
            // chosen.
            if (newSystem)
                previewLayout_->addWidget(ui::tintedNote("info.circle.fill", onWizard(colors_, colors_.primary, ui::kDrawnMarkContrast, withAlpha(colors_.primary, 0.1)),
                                                     "macOS Tahoe will clip this icon into a squircle shape.",
                                                     colors_.secondaryText));
            shownNewSystem_ = newSystem;
        }
        // The title is set on every sync, outside the test above, since it comes from the model
        // and not from the preview.
        const QString title = qs(model_.chooseImageButtonTitle());
        choose_->setText(title);
        choose_->setAccessibleName(title);
    }

private:
    CustomSpaceWizardModel& model_;
    WizardColors colors_;
    QWidget* previewHolder_;
    QVBoxLayout* previewLayout_;
    QPushButton* choose_;
    // The cache key of the picture on show; empty while the empty tile is there.
    std::optional<qint64> shownImage_;
    bool shownNewSystem_ = false;
};

// Asks for the spacer's name beneath a preview of its icon. The preview's kind is settled at
// construction, while sync() keeps the name and the error message up to date.
class NamePage : public Page {
public:
    NamePage(CustomSpaceWizardModel& model, const WizardColors& colors, QWidget* parent)
        : Page(parent), model_(model)
    {
        auto* layout = ui::paddedColumn(this, 24, 32);
        layout->addStretch();
        const auto& state = model.state();
        const bool newSystem = platform::isMacOS26OrLater();
        // An uploaded image is shown as a picture and a designed icon as a live canvas. In upload
        // mode without an image, neither branch applies and the page starts with its heading.
        if (state.iconMode == CustomSpaceIconMode::upload && state.uploadedImage) {
            auto* picture =
                new ui::RoundedPicture(*state.uploadedImage, 96, newSystem ? 21 : 20, "Dock icon preview");
            ui::addShadow(picture, 3);
            layout->addWidget(picture, 0, Qt::AlignHCenter);
        } else if (state.iconMode == CustomSpaceIconMode::create) {
            auto* canvas = new IconCanvas(model, 96, true);
            ui::addShadow(canvas, 3);
            layout->addWidget(canvas, 0, Qt::AlignHCenter);
        }
        layout->addWidget(
            centredLabel("Name Your Custom Spacer", TextStyle::title3, colors.text, this, QFont::DemiBold));
        auto* group = new QVBoxLayout;
        group->setSpacing(8);
        field_ = new ui::NameField(this);
        field_->setPlaceholderText("e.g., DEVELOP");
        field_->setAccessibleName("Name");
        field_->setFixedWidth(300);
        field_->setName(qs(state.spaceName));
        // Unlike textChanged, textEdited fires only for the user's own edits, so text set through
        // setText() is not reported back.
        QObject::connect(field_, &QLineEdit::textEdited, this,
                         [this] { model_.setSpaceName(field_->name().toStdString()); });
        group->addWidget(field_, 0, Qt::AlignHCenter);
        // Starts without text; the sync() at the end of the constructor fills it in or hides it.
        error_ = centredLabel("", TextStyle::caption, onWizard(colors, colors.destructive, ui::kDrawnSmallTextContrast),
                              this);
        group->addWidget(error_);
        layout->addLayout(group);
        layout->addWidget(centredLabel("This name will be used for the app bundle.\nIt will appear in your preset and "
                                       "on the dock icon (for uploaded icons).",
                                       TextStyle::caption, colors.secondaryText, this));
        layout->addStretch();
        sync();
        // Focus is set from the event loop, once the constructor is done and the page can be in
        // its window. If the field is gone by then, Qt drops the call.
        QTimer::singleShot(0, field_, [this] { field_->setFocus(); });
    }

    void sync() override
    {
        const auto& state = model_.state();
        // Writing only a different name leaves the cursor where it is while the user types.
        if (field_->name().toStdString() != state.spaceName)
            field_->setName(qs(state.spaceName));
        const QString message = state.nameError ? qs(*state.nameError) : QString();
        error_->setText(message);
        error_->setAccessibleName(message);
        // Without an error the label is hidden, so it takes no room in the layout.
        error_->setVisible(!message.isEmpty());
    }

private:
    CustomSpaceWizardModel& model_;
    ui::NameField* field_;
    QLabel* error_;
};

// Shows a run in progress or its failure, and rebuilds its whole content when it changes from one
// face to another. The run is started from the event loop after construction, so the page exists
// before the model begins to work.
class CreatingPage : public Page {
public:
    CreatingPage(CustomSpaceWizardModel& model, const WizardColors& colors, QWidget* parent)
        : Page(parent), model_(model), colors_(colors)
    {
        layout_ = ui::paddedColumn(this, 24, 32);
        sync();
        // Showing the page starts the run, unless one runs or failed.
        QTimer::singleShot(0, this, [this] { model_.startCreationIfIdle(); });
    }

    void sync() override
    {
        const auto& state = model_.state();
        // The face is 1 while a run is on, 2 after a failure and 0 for neither. A run counts
        // first: with isCreating set, an error still in the state does not show.
        const int face = state.isCreating ? 1 : state.creationError ? 2 : 0;
        // An unchanged face is left alone, so repeated syncs do not restart the progress bar. The
        // failure face goes on to the next test, because its message can change.
        if (face == face_ && face != 2)
            return;
        // Two failures in a row with the same message need no rebuild; a different message does.
        if (face == 2 && face_ == 2 && shownError_ == *state.creationError)
            return;
        face_ = face;
        // The old widgets must not be deleted on the spot: if a click on "Try Again" leads here
        // before its handler returns, the button is still in use. deleteLater() keeps it alive
        // until the event loop runs again.
        while (auto* item = layout_->takeAt(0)) {
            if (auto* w = item->widget()) {
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
        // The loop above removed the stretches along with the widgets, so both are added again
        // around the new content. Face 0 has nothing between them and leaves the page blank.
        layout_->addStretch();
        if (face == 1) {
            auto* progress = new QProgressBar;
            // Equal limits of 0 put the bar into Qt's busy mode, which shows activity without a
            // percentage.
            progress->setRange(0, 0);
            progress->setTextVisible(false);
            progress->setFixedWidth(48);
            progress->setAccessibleName("Progress");
            layout_->addWidget(progress, 0, Qt::AlignHCenter);
            layout_->addWidget(
                centredLabel(qs(model_.progressTitle()), TextStyle::title2, colors_.text, nullptr, QFont::Bold));
            layout_->addWidget(centredLabel("Compiling stub app, generating icon, and building app bundle",
                                            TextStyle::body, colors_.secondaryText));
        } else if (face == 2) {
            shownError_ = *state.creationError;
            layout_->addWidget(symbolLabel("exclamationmark.triangle.fill", 64, onWizard(colors_, colors_.destructive, ui::kDrawnMarkContrast)), 0, Qt::AlignHCenter);
            layout_->addWidget(
                centredLabel(qs(model_.failureTitle()), TextStyle::title2, colors_.text, nullptr, QFont::Bold));
            auto* message = centredLabel(qs(*state.creationError), TextStyle::body, colors_.secondaryText);
            message->setContentsMargins(32, 0, 32, 0);
            // Lets the user select the message with the mouse and copy it.
            message->setTextInteractionFlags(Qt::TextSelectableByMouse);
            layout_->addWidget(message);
            auto* retry = button("Try Again", true, colors_);
            // Asks the model to run again and changes nothing on the page itself; the next sync()
            // swaps the face once the state says so.
            QObject::connect(retry, &QPushButton::clicked, this, [this] { model_.retryCreation(); });
            layout_->addWidget(retry, 0, Qt::AlignHCenter);
        }
        layout_->addStretch();
    }

private:
    CustomSpaceWizardModel& model_;
    WizardColors colors_;
    QVBoxLayout* layout_;
    // The face on show. No real face is −1, so the first sync() always builds the content.
    int face_ = -1;
    // The message on show, meaningful only while face_ is 2.
    std::string shownError_;
};

class DonePage : public Page {
public:
    DonePage(CustomSpaceWizardModel& model, const WizardColors& colors, QWidget* parent) : Page(parent)
    {
        auto* layout = ui::paddedColumn(this, 24, 32);
        layout->addStretch();
        layout->addWidget(symbolLabel("checkmark.circle.fill", 64, onWizard(colors, colors.success, ui::kDrawnMarkContrast)), 0, Qt::AlignHCenter);
        layout->addWidget(centredLabel(qs(model.doneTitle()), TextStyle::title2, colors.text, this, QFont::Bold));
        // The icon and the sentence need a finished app; without its URL the page shows just the
        // check mark and the title.
        if (const auto& url = model.state().createdAppURL) {
            auto* icon = new QLabel(this);
            // The icon is asked for by the created app's path and not drawn from the design, so
            // the same code serves designed and uploaded icons.
            QImage image = platform::workspaceIconForFile(url->filePath());
            // The image is fitted into 80 × 80 without distortion, so one that is not square is
            // smaller than the label on one side.
            icon->setPixmap(QPixmap::fromImage(image.scaled(80, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            icon->setFixedSize(80, 80);
            icon->setAccessibleName("Spacer icon");
            layout->addWidget(icon, 0, Qt::AlignHCenter);
            layout->addWidget(centredLabel(qs(model.doneSentence()), TextStyle::body, colors.secondaryText, this));
        }
        layout->addStretch();
    }
};

} // namespace

// Creates a new page on each call, for the state at that moment, and leaves any earlier page to
// the caller. chooseImage is used only by the upload page. A parent, when given, owns the result.
Page* makePage(CustomSpaceWizardModel& model, const WizardColors& colors, std::function<void()> chooseImage,
               QWidget* parent)
{
    const auto& state = model.state();
    switch (state.currentStep) {
    case CustomSpaceStep::library: return new LibraryPage(model, colors, parent);
    case CustomSpaceStep::iconChoice: return new IconChoicePage(model, colors, parent);
    case CustomSpaceStep::configureIcon:
        // The same step has two pages, so a caller that keeps a page must replace it when the mode
        // changes as well as when the step does.
        if (state.iconMode == CustomSpaceIconMode::upload)
            return new UploadPage(model, colors, std::move(chooseImage), parent);
        return makeDesignerPage(model, colors, parent);
    case CustomSpaceStep::nameInput: return new NamePage(model, colors, parent);
    case CustomSpaceStep::creating: return new CreatingPage(model, colors, parent);
    case CustomSpaceStep::done: return new DonePage(model, colors, parent);
    }
    // Reached only if the step matches none of the cases above, so callers get null for a step
    // that has no page here.
    return nullptr;
}

} // namespace tarnwick::spacers::wizard
