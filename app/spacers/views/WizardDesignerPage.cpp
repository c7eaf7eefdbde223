/*
 * Lays out the form for designing a created icon and keeps it in step with the model. Data moves
 * one way through each half: a control's callback passes the new value to a setter of the model,
 * and sync() reads the design back from the model into the controls and the preview. The
 * constructor first builds the rows from top to bottom, then calls sync() to fill them, so no row
 * needs to know the current design while it is built. The presets' arrays serve both halves, since
 * a segment's index is the preset's index in its array.
 */
#include "app/spacers/SpacerDrawing.h"
#include "app/spacers/views/WizardPages.h"
#include "app/ui/ControlStyle.h"
#include "app/spacers/views/WizardStyle.h"
#include "app/ui/PickerControls.h"
#include "app/ui/ReadableColors.h"
#include "app/ui/WidgetBuilders.h"
#include "platform/processinfo/ProcessInfo.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <initializer_list>
#include <utility>
#include <vector>

namespace tarnwick::spacers::wizard {

namespace {

using ui::ColorSwatch;
using ui::ColorWell;
using ui::SegmentedPicker;

// The glass background's gradient as the swatch draws it.
QGradientStops glassStops()
{
    // The three colours sit at the start, the middle and the end of the gradient, so the order of
    // glassGradientColors() is the order drawn.
    const auto& colors = glassGradientColors();
    return {{0.0, colors[0]}, {0.5, colors[1]}, {1.0, colors[2]}};
}

// The designer of a created icon: the preview, the label, colours, text border, mirroring,
// orientation and position, then the style presets.
class DesignerPage : public Page {
public:
    DesignerPage(CustomSpaceWizardModel& model, const WizardColors& colors, QWidget* parent)
        : Page(parent), model_(model), colors_(colors)
    {
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* scroll = ui::verticalScroll("Design Your Icon", this);
        auto* content = ui::clearContent("designerContent");
        auto* layout = new QVBoxLayout(content);
        layout->setSpacing(16);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->addWidget(centredLabel("Design Your Icon", TextStyle::title3, colors.text, content, QFont::DemiBold));
        // These five helpers set the widget pointers that sync() uses without checking them, so
        // all of them have to run before it.
        addPreview(layout);
        addLabelRow(layout);
        addColourRows(layout);
        addTextRows(layout);
        addStyleRows(layout, content);
        // The stretch takes any spare height, which keeps the rows together at the top.
        layout->addStretch();

        scroll->setWidget(content);
        outer->addWidget(scroll);
        sync();
        // Focus waits for the next pass of the event loop, when the constructor has returned and
        // the caller can have placed the page. With label_ as the context, Qt drops the call if
        // the field is destroyed first.
        QTimer::singleShot(0, label_, [this] { label_->setFocus(); });
    }

    // Copies the model's state into every control and can run any number of times. The text field
    // and the check box emit their change signals for changes made in code too, so those two are
    // blocked while they are set; otherwise the value just read would be sent back to the model.
    void sync() override
    {
        const auto& state = model_.state();
        const auto& d = state.design;
        const bool newSystem = platform::isMacOS26OrLater();
        // Text is replaced only when it differs, because setPlainText() moves the cursor to the
        // start and clears the undo history. While the user types, the field and the model
        // normally agree and the field is left alone.
        if (label_->toPlainText().toStdString() != d.iconText) {
            QSignalBlocker block(label_);
            label_->setPlainText(qs(d.iconText));
        }
        preTahoeNote_->setVisible(state.isEditingPreTahoeSpacer && newSystem);
        // Glass takes precedence here: a design with both flags set gets no note about the gray
        // background.
        transparencyNote_->setVisible(d.isBackgroundTransparent && !d.isBackgroundGlass && newSystem);
        const QString caption = newSystem ? "Dock icon preview (Tahoe squircle)" : "Dock icon preview";
        previewCaption_->setText(caption);
        previewCaption_->setAccessibleName(caption);
        // The canvas reads the design from the model when it paints, so asking for a repaint is
        // enough.
        canvas_->update();
        backgroundWell_->setColor(d.iconBackgroundColor);
        textWell_->setColor(d.iconTextColor);
        // Exactly one of the two special swatches is offered: glass on macOS 26 or later, the
        // checkerboard before it. Both exist in either case, so the other members can be used
        // without a check for null.
        glass_->setVisible(newSystem);
        transparent_->setVisible(!newSystem);
        glass_->setRinged(d.isBackgroundGlass);
        transparent_->setRinged(d.isBackgroundTransparent);
        textBorder_->setSelected(indexOf(kTextBorderPresets, d.textBorderPreset));
        // The colour well shows only while there is a border to colour; the icon border below
        // follows the same rule.
        textBorderWell_->setVisible(d.textBorderPreset != TextBorderPreset::none);
        textBorderWell_->setColor(d.textBorderColor);
        {
            QSignalBlocker block(mirror_);
            mirror_->setChecked(d.isTextMirrored);
        }
        // Segment 0 is vertical and 1 is horizontal, the order in which addTextRows() creates them
        // and reads them back.
        orientation_->setSelected(d.textOrientation == IconTextOrientation::vertical ? 0 : 1);
        // The names of the three positions depend on the orientation, so they are set anew on each
        // sync, in the order leading, center, trailing.
        position_->setLabels({qs(CustomSpaceWizardModel::positionLabel(d.textOrientation, IconTextAlignment::leading)),
                              qs(CustomSpaceWizardModel::positionLabel(d.textOrientation, IconTextAlignment::center)),
                              qs(CustomSpaceWizardModel::positionLabel(d.textOrientation, IconTextAlignment::trailing))});
        // The indices 0, 1 and 2 must match the cases array in the position picker's callback.
        position_->setSelected(d.textAlignment == IconTextAlignment::leading ? 0
                               : d.textAlignment == IconTextAlignment::center ? 1
                                                                               : 2);
        padding_->setSelected(indexOf(kIconPaddingPresets, d.paddingPreset));
        textSize_->setSelected(indexOf(kTextSizePresets, d.textSizePreset));
        iconBorder_->setSelected(indexOf(kIconBorderPresets, d.iconBorderPreset));
        iconBorderWell_->setVisible(d.iconBorderPreset != IconBorderPreset::none);
        iconBorderWell_->setColor(d.iconBorderColor);
    }

private:
    using Colours = std::initializer_list<std::pair<QColor, const char*>>;

    // Turns the raw value of each case into a segment's title, in the array's order. That order is
    // what lets a callback use the segment's index to look up the preset in the same array. The
    // length is passed along, so the text needs no terminating zero.
    template <typename Array> static QStringList labels(const Array& cases)
    {
        QStringList out;
        for (auto c : cases)
            out << QString::fromUtf8(rawValue(c).data(), static_cast<int>(rawValue(c).size()));
        return out;
    }
    // The reverse of the lookup in the callbacks: the third case of an array gives 2. A value that
    // the array lacks gives 0, so the picker then shows its first segment.
    template <typename Array, typename T> static int indexOf(const Array& cases, T value)
    {
        for (std::size_t i = 0; i < cases.size(); ++i)
            if (cases[i] == value)
                return static_cast<int>(i);
        return 0;
    }

    // The preview between the notes that explain how the newer system shows the icon.
    void addPreview(QVBoxLayout* layout)
    {
        // Both notes are created whatever the state, and sync() decides whether each is visible.
        preTahoeNote_ = ui::tintedNote("info.circle.fill", onWizard(colors_, colors_.primary, ui::kDrawnMarkContrast, withAlpha(colors_.primary, 0.1)),
                                       "This spacer was created before macOS Tahoe. Saving will regenerate with "
                                       "squircle-optimized geometry.",
                                       colors_.secondaryText);
        layout->addWidget(preTahoeNote_);

        auto* preview = new QVBoxLayout;
        preview->setSpacing(6);
        // Side 100, with rounding asked for: on macOS 26 or later the corners get a radius of 100
        // × 0.22 = 22, before that they stay square. The canvas has no parent yet; it gets one
        // when its layout is added to the page's layout.
        canvas_ = new IconCanvas(model_, 100, true);
        ui::addShadow(canvas_, 3);
        preview->addWidget(canvas_, 0, Qt::AlignHCenter);
        previewCaption_ = centredLabel("Dock icon preview", TextStyle::caption, colors_.secondaryText);
        preview->addWidget(previewCaption_);
        layout->addLayout(preview);

        transparencyNote_ = ui::tintedNote("exclamationmark.triangle.fill", onWizard(colors_, colors_.warning, ui::kDrawnMarkContrast, withAlpha(colors_.warning, 0.1)),
                                           "On macOS Tahoe, transparent icons get a gray background from the system. "
                                           "The spacer will not be invisible.",
                                           colors_.secondaryText);
        layout->addWidget(transparencyNote_);
    }

    void addLabelRow(QVBoxLayout* layout)
    {
        label_ = new QPlainTextEdit;
        label_->setAccessibleName("Label:");
        // A label has no use for tab characters: Tab moves on to the next control.
        label_->setTabChangesFocus(true);
        label_->setMaximumWidth(220);
        // The field may grow from 36 to 54 points in height, and longer text scrolls inside it.
        label_->setMinimumHeight(36);
        label_->setMaximumHeight(54);
        // An edge that tells the field from the page, and a focus ring while typing goes to it.
        label_->setStyleSheet(ui::fieldStyleRules("QPlainTextEdit", QColor(Qt::transparent), colors_.border,
                                                  colors_.background, 5, 2) +
                              QString(" QPlainTextEdit { color: %1; }").arg(css(colors_.text)));
        // textChanged also fires for setPlainText(), which is why sync() blocks the field's
        // signals. The whole text is passed on each time, line breaks included.
        QObject::connect(label_, &QPlainTextEdit::textChanged, this,
                         [this] { model_.setIconText(label_->toPlainText().toStdString()); });
        layout->addLayout(row("Label:", {label_}, Qt::AlignTop));
    }

    // A row of solid swatches, each named "<colour> <role>", that hand their colour to `pick`.
    QWidget* swatchRow(Colours colours, const QString& role, void (CustomSpaceWizardModel::*pick)(const QColor&))
    {
        auto* holder = new QWidget;
        auto* swatches = new QHBoxLayout(holder);
        swatches->setContentsMargins(0, 0, 0, 0);
        swatches->setSpacing(8);
        for (const auto& [colour, name] : colours) {
            auto* swatch = ColorSwatch::solid(colour, QString(name) + " " + role);
            // The click handler needs a copy of its own: the list of colours is gone by the time a
            // swatch is clicked, and C++17 does not let a lambda capture a structured binding.
            const QColor picked = colour;
            // The member pointer lets one function serve both rows: the caller passes
            // setBackgroundColor or setTextColor, and the handler calls it on the model.
            QObject::connect(swatch, &QAbstractButton::clicked, this, [this, pick, picked] { (model_.*pick)(picked); });
            swatches->addWidget(swatch);
        }
        return holder;
    }

    // The background's and the text's colour: a well and swatches each.
    void addColourRows(QVBoxLayout* layout)
    {
        backgroundWell_ =
            new ColorWell("Background color", 40, [this](const QColor& c) { model_.setBackgroundColor(c); });
        auto* background = swatchRow({{standardBlue(), "Blue"}, {kRed, "Red"}, {kGreen, "Green"}, {kOrange, "Orange"},
                                      {kPurple, "Purple"}, {kGray, "Gray"}, {QColor(Qt::black), "Black"}},
                                     "background", &CustomSpaceWizardModel::setBackgroundColor);
        glass_ = ColorSwatch::gradient(glassStops(), "Glass background (Tahoe)");
        QObject::connect(glass_, &QAbstractButton::clicked, this, [this] { model_.chooseGlassBackground(); });
        transparent_ = ColorSwatch::checkerboard("Transparent background");
        QObject::connect(transparent_, &QAbstractButton::clicked, this,
                         [this] { model_.chooseTransparentBackground(); });
        // The two special swatches join the solid ones in the same holder, so they continue the
        // row with its spacing of 8.
        background->layout()->addWidget(glass_);
        background->layout()->addWidget(transparent_);
        layout->addLayout(row("Background:", {backgroundWell_, background}));

        textWell_ = new ColorWell("Text color", 40, [this](const QColor& c) { model_.setTextColor(c); });
        auto* text = swatchRow({{QColor(Qt::white), "White"}, {QColor(Qt::black), "Black"}, {kLightGray, "Light Gray"}},
                               "text", &CustomSpaceWizardModel::setTextColor);
        layout->addLayout(row("Text Color:", {textWell_, text}));
    }

    // The text's border, mirroring, orientation and position.
    void addTextRows(QVBoxLayout* layout)
    {
        // The titles and the lookup use the same array, so index i is always the preset whose
        // title was clicked. at() throws on an index outside the array.
        textBorder_ = new SegmentedPicker(labels(kTextBorderPresets), "Text Border", 140,
                                          [this](int i) { model_.setTextBorderPreset(kTextBorderPresets.at(i)); });
        textBorderWell_ =
            new ColorWell("Text border color", 30, [this](const QColor& c) { model_.setTextBorderColor(c); });
        layout->addLayout(row("Text Border:", {textBorder_, textBorderWell_}));

        mirror_ = new QCheckBox("Mirror text");
        mirror_->setAccessibleName("Mirror text");
        mirror_->setStyleSheet(QString("QCheckBox { color: %1; }").arg(css(colors_.text)));
        QObject::connect(mirror_, &QCheckBox::toggled, this, [this](bool on) { model_.setTextMirrored(on); });
        // The empty title still takes up the title column, which lines the check box up with the
        // controls of the other rows.
        layout->addLayout(row("", {mirror_}));

        orientation_ = new SegmentedPicker({"Vertical", "Horizontal"}, "Orientation", 200, [this](int i) {
            model_.setTextOrientation(i == 0 ? IconTextOrientation::vertical : IconTextOrientation::horizontal);
        });
        layout->addLayout(row("Orientation:", {orientation_}));
        // These titles last only until the constructor's sync(), which puts in those for the
        // design's orientation. The callback indexes a plain array, so it relies on the picker
        // passing 0, 1 or 2.
        position_ = new SegmentedPicker({"Left", "Center", "Right"}, "Position", 200, [this](int i) {
            const IconTextAlignment cases[] = {IconTextAlignment::leading, IconTextAlignment::center,
                                               IconTextAlignment::trailing};
            model_.setTextAlignment(cases[i]);
        });
        layout->addLayout(row("Position:", {position_}));
    }

    // Below a rule, the "STYLE" presets: padding, text size and the icon's border.
    void addStyleRows(QVBoxLayout* layout, QWidget* content)
    {
        auto* dividerRow = new QHBoxLayout;
        dividerRow->setContentsMargins(40, 0, 40, 0);
        dividerRow->addWidget(ui::divider(nullptr, true));
        layout->addLayout(dividerRow);

        auto* style = centredLabel("STYLE", TextStyle::caption, colors_.secondaryText, content, QFont::DemiBold);
        // The accessible name is in ordinary case, so a screen reader gets a word and not capitals
        // that it might spell out.
        style->setAccessibleName("Style");
        // Undoes the centring of centredLabel(), so that the heading starts at the same inset of
        // 40 as the rule above it.
        style->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        style->setContentsMargins(40, 0, 0, 0);
        layout->addWidget(style);
        padding_ = new SegmentedPicker(labels(kIconPaddingPresets), "Padding", 200,
                                       [this](int i) { model_.setPaddingPreset(kIconPaddingPresets.at(i)); });
        layout->addLayout(row("Padding:", {padding_}));
        textSize_ = new SegmentedPicker(labels(kTextSizePresets), "Text Size", 200,
                                        [this](int i) { model_.setTextSizePreset(kTextSizePresets.at(i)); });
        layout->addLayout(row("Text Size:", {textSize_}));
        iconBorder_ = new SegmentedPicker(labels(kIconBorderPresets), "Icon Border", 140,
                                          [this](int i) { model_.setIconBorderPreset(kIconBorderPresets.at(i)); });
        iconBorderWell_ =
            new ColorWell("Icon border color", 30, [this](const QColor& c) { model_.setIconBorderColor(c); });
        layout->addLayout(row("Icon Border:", {iconBorder_, iconBorderWell_}));
    }

    // A titled row: the title right-aligned in a 90-point column, then the controls.
    QHBoxLayout* row(const QString& title, std::vector<QWidget*> controls, Qt::Alignment align = Qt::AlignVCenter)
    {
        auto* r = new QHBoxLayout;
        auto* label = centredLabel(title, TextStyle::body, colors_.text, nullptr, QFont::Medium);
        // The fixed width gives all rows the same title column, so their controls start at the
        // same x position.
        label->setFixedWidth(90);
        label->setWordWrap(false);
        label->setAlignment(Qt::AlignRight | (align == Qt::AlignTop ? Qt::AlignTop : Qt::AlignVCenter));
        // Beside a taller control aligned to the top, the title moves down 4 points, towards the
        // first line of text in the field.
        if (align == Qt::AlignTop)
            label->setContentsMargins(0, 4, 0, 0);
        r->addWidget(label, 0, align);
        for (auto* control : controls)
            r->addWidget(control, 0, align);
        r->addStretch();
        return r;
    }

    // Held by reference and used by every callback, so the model must outlive the page.
    CustomSpaceWizardModel& model_;
    // A copy taken at construction. sync() does not restyle the widgets, so other theme colours
    // need a new page.
    WizardColors colors_;
    // The widget pointers from here on have no initial value; the add helpers set them. Qt's
    // parent and child tree owns the widgets, so the page never deletes them itself.
    QWidget* preTahoeNote_;
    QWidget* transparencyNote_;
    IconCanvas* canvas_;
    QLabel* previewCaption_;
    QPlainTextEdit* label_;
    ColorWell* backgroundWell_;
    ColorWell* textWell_;
    ColorSwatch* glass_;
    ColorSwatch* transparent_;
    SegmentedPicker* textBorder_;
    ColorWell* textBorderWell_;
    QCheckBox* mirror_;
    SegmentedPicker* orientation_;
    SegmentedPicker* position_;
    SegmentedPicker* padding_;
    SegmentedPicker* textSize_;
    SegmentedPicker* iconBorder_;
    ColorWell* iconBorderWell_;
};

} // namespace

// The only way to the page from outside, as the class is local to this file. A parent, when given,
// owns the result.
Page* makeDesignerPage(CustomSpaceWizardModel& model, const WizardColors& colors, QWidget* parent)
{
    return new DesignerPage(model, colors, parent);
}

} // namespace tarnwick::spacers::wizard
