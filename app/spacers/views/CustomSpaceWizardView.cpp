#include "app/spacers/views/CustomSpaceWizardView.h"

#include "app/appsettings/ThemeManager.h"
#include "app/ui/ImageResources.h"
#include "app/ui/ThemePalette.h"
#include "app/spacers/SpacerDrawing.h"
#include "app/spacers/SpacerIconRenderer.h"
#include "platform/processinfo/ProcessInfo.h"
#include "platform/workspaceicon/WorkspaceIcon.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarnwick::spacers {

namespace {

// The platform's standard colours (the light appearance of the system palette).
const QColor kGreen(52, 199, 89);
const QColor kRed(255, 59, 48);
const QColor kOrange(255, 149, 0);
const QColor kPurple(175, 82, 222);
const QColor kGray(142, 142, 147);
const QColor kLightGray(170, 170, 170);

QColor withAlpha(QColor color, double opacity)
{
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

QString css(const QColor& color)
{
    return QString("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alphaF());
}

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// A symbol of the bundle drawn at `size` points in one colour.
QPixmap symbol(const std::string& name, int size, const QColor& color, qreal dpr = 1.0)
{
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (auto path = imageResourcePath(name)) {
        QSvgRenderer renderer(QString::fromStdString(path->string()));
        QSizeF natural = renderer.defaultSize();
        QRectF target(0, 0, size, size);
        if (natural.width() > 0 && natural.height() > 0) {
            natural.scale(size, size, Qt::KeepAspectRatio);
            target = QRectF((size - natural.width()) / 2, (size - natural.height()) / 2, natural.width(),
                            natural.height());
        }
        renderer.render(&p, target);
    } else {
        resourceIcon(name).paint(&p, QRect(0, 0, size, size));
    }
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRect(0, 0, size, size), color);
    return pixmap;
}

QLabel* symbolLabel(const std::string& name, int size, const QColor& color, QWidget* parent = nullptr)
{
    auto* label = new QLabel(parent);
    label->setPixmap(symbol(name, size, color, label->devicePixelRatioF()));
    label->setAlignment(Qt::AlignCenter);
    label->setAccessibleName(qs(name));
    return label;
}

enum class TextStyle { title2, title3, headline, body, caption };

QLabel* text(const QString& value, TextStyle style, const QColor& color, QWidget* parent = nullptr,
             QFont::Weight weight = QFont::Normal)
{
    auto* label = new QLabel(value, parent);
    QFont font = label->font();
    const double base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    switch (style) {
    case TextStyle::title2: font.setPointSizeF(base * 1.6); break;
    case TextStyle::title3: font.setPointSizeF(base * 1.4); break;
    case TextStyle::headline: font.setPointSizeF(base * 1.1); font.setWeight(QFont::DemiBold); break;
    case TextStyle::body: break;
    case TextStyle::caption: font.setPointSizeF(base * 0.85); break;
    }
    if (weight != QFont::Normal)
        font.setWeight(weight);
    label->setFont(font);
    label->setStyleSheet(QString("color: %1; background: transparent;").arg(css(color)));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setAccessibleName(value);
    return label;
}

QPushButton* button(const QString& title, bool prominent, const WizardColors& colors, QWidget* parent = nullptr)
{
    auto* b = new QPushButton(title, parent);
    b->setAccessibleName(title);
    b->setAutoDefault(false);
    b->setDefault(false);
    if (prominent)
        b->setStyleSheet(QString("QPushButton { background: %1; color: white; border-radius: 6px; padding: 5px 14px; }"
                                 "QPushButton:disabled { background: %2; color: %3; }")
                             .arg(css(colors.primary), css(withAlpha(colors.secondaryText, 0.25)),
                                  css(withAlpha(colors.secondaryText, 0.8))));
    return b;
}

QVBoxLayout* centredStack(QWidget* page, int spacing, int padding)
{
    auto* layout = new QVBoxLayout(page);
    layout->setSpacing(spacing);
    layout->setContentsMargins(padding, padding, padding, padding);
    return layout;
}

// A note box: a symbol and a caption on a tinted rounded background.
QWidget* note(const std::string& symbolName, const QColor& tint, const QString& message, const WizardColors& colors)
{
    auto* box = new QFrame;
    box->setObjectName("note");
    box->setStyleSheet(QString("QFrame#note { background: %1; border-radius: 8px; }").arg(css(withAlpha(tint, 0.1))));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);
    row->addWidget(symbolLabel(symbolName, 14, tint));
    auto* label = text(message, TextStyle::caption, colors.secondaryText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(label, 1);
    box->setAccessibleName(message);
    return box;
}

// A frameless vertical scroll view that always shows its indicator and lets the sheet show through.
QScrollArea* verticalScroll(QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

QWidget* transparentContent(const QString& name)
{
    auto* content = new QWidget;
    content->setObjectName(name);
    content->setStyleSheet(QString("QWidget#%1 { background: transparent; }").arg(name));
    return content;
}

void addShadow(QWidget* widget, double radius)
{
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setColor(QColor(0, 0, 0, 84));
    shadow->setBlurRadius(radius * 2);
    shadow->setOffset(0, 0);
    widget->setGraphicsEffect(shadow);
}

// The designed icon, drawn by the same preview renderer the designer uses.
class IconCanvas : public QWidget {
public:
    IconCanvas(const CustomSpaceWizardModel& model, int side, bool roundOnNewSystems, QWidget* parent = nullptr)
        : QWidget(parent), model_(model), side_(side), round_(roundOnNewSystems)
    {
        setFixedSize(side, side);
        setAccessibleName("Dock icon preview");
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double radius = platform::isMacOS26OrLater() && round_ ? side_ * 0.22 : 0;
        QPainterPath clip;
        clip.addRoundedRect(QRectF(0, 0, side_, side_), radius, radius);
        p.setClipPath(clip);
        const auto& design = model_.state().design;
        drawIconPreview(p, design, QSizeF(side_, side_), paddingFraction(design.paddingPreset));
    }

private:
    const CustomSpaceWizardModel& model_;
    int side_;
    bool round_;
};

// A picture scaled to fit a square and clipped to rounded corners.
class PictureTile : public QWidget {
public:
    PictureTile(QImage image, int side, double radius, QWidget* parent = nullptr)
        : QWidget(parent), image_(std::move(image)), side_(side), radius_(radius)
    {
        setFixedSize(side, side);
        setAccessibleName("Dock icon preview");
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QSizeF fitted = QSizeF(image_.size()).scaled(side_, side_, Qt::KeepAspectRatio);
        QRectF target((side_ - fitted.width()) / 2, (side_ - fitted.height()) / 2, fitted.width(), fitted.height());
        QPainterPath clip;
        clip.addRoundedRect(QRectF(0, 0, side_, side_), radius_, radius_);
        p.setClipPath(clip);
        p.drawImage(target, image_);
    }

private:
    QImage image_;
    int side_;
    double radius_;
};

// Circular colour swatch: a solid colour, the glass gradient or the transparency checkerboard.
class Swatch : public QAbstractButton {
public:
    enum class Kind { colour, glass, transparent };
    Swatch(Kind kind, QColor color, const QString& name, QWidget* parent = nullptr)
        : QAbstractButton(parent), kind_(kind), color_(std::move(color))
    {
        setFixedSize(24, 24);
        setAccessibleName(name);
        setToolTip(name);
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
    }
    void setRinged(bool ringed)
    {
        ringed_ = ringed;
        update();
    }
    bool ringed() const { return ringed_; }
    const QColor& color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF face(1, 1, 22, 22);
        QPainterPath circle;
        circle.addEllipse(face);
        if (kind_ == Kind::colour) {
            p.fillPath(circle, color_);
        } else if (kind_ == Kind::glass) {
            QLinearGradient gradient(face.topLeft(), face.bottomRight());
            const auto& stops = glassGradientColors();
            gradient.setColorAt(0, stops[0]);
            gradient.setColorAt(0.5, stops[1]);
            gradient.setColorAt(1, stops[2]);
            p.fillPath(circle, gradient);
        } else {
            p.save();
            p.setClipPath(circle);
            const double square = face.width() / 4;
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    p.fillRect(QRectF(face.x() + c * square, face.y() + r * square, square, square),
                               (r + c) % 2 == 0 ? QColor(Qt::white) : QColor::fromRgbF(0.78f, 0.78f, 0.78f));
            p.restore();
        }
        if (ringed_)
            p.setPen(QPen(palette().color(QPalette::Highlight), 2));
        else
            p.setPen(QPen(withAlpha(palette().color(QPalette::PlaceholderText), 0.3), 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(face);
        if (hasFocus()) {
            p.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
            p.drawEllipse(QRectF(0.5, 0.5, 23, 23));
        }
    }

private:
    Kind kind_;
    QColor color_;
    bool ringed_ = false;
};

// A colour well: a button showing its colour that opens the colour panel (no opacity).
class ColorWell : public QPushButton {
public:
    ColorWell(const QString& name, int width, std::function<void(const QColor&)> chosen, QWidget* parent = nullptr)
        : QPushButton(parent), chosen_(std::move(chosen))
    {
        setFixedSize(width, 22);
        setAccessibleName(name);
        setToolTip(name);
        setAutoDefault(false);
        QObject::connect(this, &QPushButton::clicked, this, [this] {
            auto* dialog = new QColorDialog(color_, this);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setOption(QColorDialog::ShowAlphaChannel, false);
            dialog->setWindowTitle(accessibleName());
            QObject::connect(dialog, &QColorDialog::colorSelected, this, [this](const QColor& c) { chosen_(c); });
            dialog->open();
        });
    }
    void setColor(const QColor& color)
    {
        color_ = color;
        setStyleSheet(QString("QPushButton { background: %1; border: 1px solid %2; border-radius: 4px; }")
                          .arg(css(color), css(withAlpha(palette().color(QPalette::PlaceholderText), 0.5))));
    }
    const QColor& color() const { return color_; }

private:
    QColor color_;
    std::function<void(const QColor&)> chosen_;
};

// Segmented picker: exclusive checkable buttons, one per case, texts as their accessible names.
class Segmented : public QWidget {
public:
    Segmented(const QStringList& labels, int maxWidth, std::function<void(int)> picked, QWidget* parent = nullptr)
        : QWidget(parent), picked_(std::move(picked))
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        group_ = new QButtonGroup(this);
        group_->setExclusive(true);
        for (int i = 0; i < labels.size(); ++i) {
            auto* b = new QToolButton(this);
            b->setText(labels[i]);
            b->setAccessibleName(labels[i]);
            b->setCheckable(true);
            b->setToolButtonStyle(Qt::ToolButtonTextOnly);
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            group_->addButton(b, i);
            row->addWidget(b);
        }
        setMaximumWidth(maxWidth);
        QObject::connect(group_, &QButtonGroup::idClicked, this, [this](int id) { picked_(id); });
    }
    void setSelected(int index)
    {
        if (auto* b = group_->button(index)) {
            QSignalBlocker block(group_);
            b->setChecked(true);
        }
    }
    void setLabels(const QStringList& labels)
    {
        for (int i = 0; i < labels.size(); ++i)
            if (auto* b = group_->button(i)) {
                b->setText(labels[i]);
                b->setAccessibleName(labels[i]);
            }
    }
    QAbstractButton* segment(int index) const { return group_->button(index); }

private:
    QButtonGroup* group_;
    std::function<void(int)> picked_;
};

// The pages. Each is built when its step is entered and keeps its controls in step with the
// model's state afterwards, so typing never loses the caret to a rebuild.
class Page : public QWidget {
public:
    using QWidget::QWidget;
    virtual void sync() {}
};

// A tile of the library, or the "Create New" tile.
class LibraryTile : public QAbstractButton {
public:
    LibraryTile(QImage icon, QString name, bool inPreset, bool createNew, WizardColors colors, QWidget* parent)
        : QAbstractButton(parent), icon_(std::move(icon)), name_(std::move(name)), inPreset_(inPreset),
          createNew_(createNew), colors_(std::move(colors))
    {
        setFixedSize(100, 96);
        setAccessibleName(name_);
        setFocusPolicy(Qt::StrongFocus);
        setEnabled(!inPreset);
        if (inPreset)
            setToolTip(name_ + " (already in this preset)");
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF square((width() - 64) / 2.0, 2, 64, 64);
        QPainterPath rounded;
        rounded.addRoundedRect(square, 14, 14);
        if (createNew_) {
            QPen dashed(colors_.border, 2);
            dashed.setDashPattern({3, 3});
            p.setPen(dashed);
            p.drawRoundedRect(square.adjusted(1, 1, -1, -1), 13, 13);
            p.drawPixmap(QPointF(square.center().x() - 12, square.center().y() - 12),
                         symbol("plus", 24, colors_.primary, devicePixelRatioF()));
        } else {
            p.save();
            p.setClipPath(rounded);
            p.drawImage(square, icon_);
            if (inPreset_) {
                p.fillPath(rounded, QColor(0, 0, 0, 102));
                p.drawPixmap(QPointF(square.center().x() - 12, square.center().y() - 12),
                             symbol("checkmark.circle.fill", 24, Qt::white, devicePixelRatioF()));
            }
            p.restore();
        }
        QFont font = this->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        font.setWeight(QFont::Medium);
        p.setFont(font);
        const QColor nameColor = createNew_ ? colors_.primary : inPreset_ ? withAlpha(colors_.secondaryText, 0.5) : colors_.text;
        p.setPen(nameColor);
        const QRectF line(0, 72, width(), 20);
        p.drawText(line, Qt::AlignHCenter | Qt::AlignVCenter,
                   QFontMetrics(font).elidedText(name_, Qt::ElideRight, width()));
        if (hasFocus()) {
            p.setPen(QPen(colors_.primary, 1, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        }
    }

private:
    QImage icon_;
    QString name_;
    bool inPreset_;
    bool createNew_;
    WizardColors colors_;
};

class LibraryPage : public Page {
public:
    LibraryPage(CustomSpaceWizardModel& model, const WizardColors& colors, QWidget* parent)
        : Page(parent), model_(model), colors_(colors)
    {
        model_.loadLibrary(); // each appearance reads the folder afresh
        build();
    }

private:
    void build()
    {
        const auto& items = model_.state().libraryItems;
        if (items.empty()) {
            auto* layout = centredStack(this, 24, 32);
            layout->addStretch();
            layout->addWidget(symbolLabel("app.badge.fill", 64, colors_.primary), 0, Qt::AlignHCenter);
            layout->addWidget(text("Custom Dock Spacers", TextStyle::title2, colors_.text, this, QFont::Bold));
            auto* texts = new QVBoxLayout;
            texts->setSpacing(12);
            texts->setContentsMargins(32, 0, 32, 0);
            texts->addWidget(text("Create named spacer apps that appear in your dock as visual section dividers.",
                                  TextStyle::body, colors_.secondaryText));
            texts->addWidget(text("For example, you can create spacers labeled \"DEVELOP\", \"COMMS\", or \"OPEN\" to "
                                  "organize your dock into groups.",
                                  TextStyle::body, colors_.secondaryText));
            layout->addLayout(texts);
            auto* create = button("Create Your First", true, colors_, this);
            create->setIcon(QIcon(symbol("plus", 14, Qt::white, devicePixelRatioF())));
            QFont font = create->font();
            font.setWeight(QFont::DemiBold);
            create->setFont(font);
            QObject::connect(create, &QPushButton::clicked, this, [this] { model_.createNew(); });
            layout->addWidget(create, 0, Qt::AlignHCenter);
            layout->addStretch();
            return;
        }
        auto* layout = new QVBoxLayout(this);
        layout->setSpacing(16);
        layout->setContentsMargins(24, 24, 24, 24);
        auto* heading = text("Your Custom Spacers", TextStyle::title3, colors_.text, this, QFont::DemiBold);
        heading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        layout->addWidget(heading);
        auto* scroll = verticalScroll(this);
        auto* grid = transparentContent("libraryGrid");
        auto* gridLayout = new QGridLayout(grid);
        gridLayout->setContentsMargins(4, 0, 4, 0);
        gridLayout->setHorizontalSpacing(16);
        gridLayout->setVerticalSpacing(16);
        // As many columns of 100 to 120 points as fit the sheet's fixed width.
        const int available = 520 - 48 - 8 - 16;
        const int columns = std::max(1, (available + 16) / (100 + 16));
        int index = 0;
        for (const auto& item : items) {
            const bool inPreset = model_.isAlreadyInPreset(item);
            auto* tile = new LibraryTile(item.icon, qs(item.name), inPreset, false, colors_, grid);
            const CustomSpaceInfo picked = item;
            QObject::connect(tile, &QAbstractButton::clicked, this, [this, picked] { model_.selectLibraryItem(picked); });
            gridLayout->addWidget(tile, index / columns, index % columns, Qt::AlignCenter);
            ++index;
        }
        auto* createNew = new LibraryTile({}, "Create New", false, true, colors_, grid);
        QObject::connect(createNew, &QAbstractButton::clicked, this, [this] { model_.createNew(); });
        gridLayout->addWidget(createNew, index / columns, index % columns, Qt::AlignCenter);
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
        const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setBrush(colors_.surface);
        p.setPen(QPen(hasFocus() ? colors_.primary : colors_.border, hasFocus() ? 2 : 1));
        p.drawRoundedRect(card, 12, 12);
        QFont titleFont = font();
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.1);
        titleFont.setWeight(QFont::DemiBold);
        QFont captionFont = font();
        captionFont.setPointSizeF(captionFont.pointSizeF() * 0.85);
        const int titleHeight = QFontMetrics(titleFont).height();
        const int captionHeight = QFontMetrics(captionFont).height() * 2;
        const int total = 40 + 16 + titleHeight + 16 + captionHeight;
        int y = (height() - total) / 2;
        p.drawPixmap(QPointF((width() - 40) / 2.0, y), symbol(symbol_, 40, colors_.primary, devicePixelRatioF()));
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

class IconChoicePage : public Page {
public:
    IconChoicePage(CustomSpaceWizardModel& model, const WizardColors& colors, QWidget* parent) : Page(parent)
    {
        auto* layout = centredStack(this, 24, 32);
        layout->addStretch();
        layout->addWidget(text("How would you like to create the icon?", TextStyle::title3, colors.text, this,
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

class UploadPage : public Page {
public:
    UploadPage(CustomSpaceWizardModel& model, const WizardColors& colors, std::function<void()> choose, QWidget* parent)
        : Page(parent), model_(model), colors_(colors)
    {
        auto* layout = centredStack(this, 24, 32);
        layout->addStretch();
        layout->addWidget(text("Upload Icon Image", TextStyle::title3, colors.text, this, QFont::DemiBold));
        previewHolder_ = new QWidget(this);
        previewLayout_ = new QVBoxLayout(previewHolder_);
        previewLayout_->setSpacing(12);
        previewLayout_->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(previewHolder_, 0, Qt::AlignHCenter);
        choose_ = button(qs(model.chooseImageButtonTitle()), true, colors, this);
        choose_->setIcon(QIcon(symbol("folder", 14, Qt::white, devicePixelRatioF())));
        QFont font = choose_->font();
        font.setWeight(QFont::Medium);
        choose_->setFont(font);
        QObject::connect(choose_, &QPushButton::clicked, this, [choose] { choose(); });
        layout->addWidget(choose_, 0, Qt::AlignHCenter);
        layout->addWidget(text("Select a square PNG image for best results.\nThe image will be used as the dock icon.",
                               TextStyle::caption, colors.secondaryText, this));
        layout->addStretch();
        sync();
    }

    void sync() override
    {
        const auto& image = model_.state().uploadedImage;
        const bool shownWithImage = shownImage_.has_value();
        const bool newSystem = platform::isMacOS26OrLater();
        if (shownWithImage != image.has_value() || (image && shownImage_ && image->cacheKey() != *shownImage_)
            || newSystem != shownNewSystem_ || previewLayout_->count() == 0) {
            while (auto* item = previewLayout_->takeAt(0)) {
                if (auto* w = item->widget()) {
                    w->hide();
                    w->deleteLater();
                }
                delete item;
            }
            const double radius = newSystem ? 28 : 24;
            if (image) {
                auto* picture = new PictureTile(*image, 128, radius);
                addShadow(picture, 4);
                previewLayout_->addWidget(picture, 0, Qt::AlignHCenter);
                auto* caption = text(newSystem ? "Dock icon preview (Tahoe squircle)" : "Dock icon preview",
                                     TextStyle::caption, colors_.secondaryText);
                previewLayout_->addWidget(caption);
                shownImage_ = image->cacheKey();
            } else {
                auto* tile = new QFrame;
                tile->setObjectName("emptyTile");
                tile->setFixedSize(128, 128);
                tile->setStyleSheet(QString("QFrame#emptyTile { background: %1; border-radius: %2px; }")
                                        .arg(css(colors_.surface))
                                        .arg(radius));
                auto* inside = new QVBoxLayout(tile);
                inside->setSpacing(8);
                inside->addStretch();
                inside->addWidget(symbolLabel("photo", 32, colors_.secondaryText));
                inside->addWidget(text("No image selected", TextStyle::caption, colors_.secondaryText));
                inside->addStretch();
                previewLayout_->addWidget(tile, 0, Qt::AlignHCenter);
                shownImage_.reset();
            }
            if (newSystem)
                previewLayout_->addWidget(note("info.circle.fill", QColor(0, 122, 255),
                                               "macOS Tahoe will clip this icon into a squircle shape.", colors_));
            shownNewSystem_ = newSystem;
        }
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
    std::optional<qint64> shownImage_;
    bool shownNewSystem_ = false;
};

class DesignerPage : public Page {
public:
    DesignerPage(CustomSpaceWizardModel& model, const WizardColors& colors, QWidget* parent)
        : Page(parent), model_(model), colors_(colors)
    {
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* scroll = verticalScroll(this);
        auto* content = transparentContent("designerContent");
        auto* layout = new QVBoxLayout(content);
        layout->setSpacing(16);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->addWidget(text("Design Your Icon", TextStyle::title3, colors.text, content, QFont::DemiBold));

        preTahoeNote_ = note("info.circle.fill", QColor(0, 122, 255),
                             "This spacer was created before macOS Tahoe. Saving will regenerate with "
                             "squircle-optimized geometry.",
                             colors);
        layout->addWidget(preTahoeNote_);

        auto* preview = new QVBoxLayout;
        preview->setSpacing(6);
        canvas_ = new IconCanvas(model_, 100, true);
        addShadow(canvas_, 3);
        preview->addWidget(canvas_, 0, Qt::AlignHCenter);
        previewCaption_ = text("Dock icon preview", TextStyle::caption, colors.secondaryText);
        preview->addWidget(previewCaption_);
        layout->addLayout(preview);

        transparencyNote_ = note("exclamationmark.triangle.fill", kOrange,
                                 "On macOS Tahoe, transparent icons get a gray background from the system. The spacer "
                                 "will not be invisible.",
                                 colors);
        layout->addWidget(transparencyNote_);

        // Label
        label_ = new QPlainTextEdit;
        label_->setAccessibleName("Label:");
        label_->setMaximumWidth(220);
        label_->setMinimumHeight(36);
        label_->setMaximumHeight(54);
        label_->setStyleSheet(QString("QPlainTextEdit { background: transparent; color: %2; border: 1px solid %1; "
                                      "border-radius: 5px; }")
                                  .arg(css(withAlpha(colors.secondaryText, 0.3)), css(colors.text)));
        QObject::connect(label_, &QPlainTextEdit::textChanged, this,
                         [this] { model_.setIconText(label_->toPlainText().toStdString()); });
        layout->addLayout(row("Label:", {label_}, Qt::AlignTop));

        // Background
        backgroundWell_ = new ColorWell("Background color", 40, [this](const QColor& c) { model_.setBackgroundColor(c); });
        std::vector<QWidget*> background{backgroundWell_};
        auto* swatches = new QHBoxLayout;
        swatches->setSpacing(8);
        const std::pair<QColor, const char*> backgroundColours[] = {
            {standardBlue(), "Blue"}, {kRed, "Red"}, {kGreen, "Green"}, {kOrange, "Orange"},
            {kPurple, "Purple"}, {kGray, "Gray"}, {QColor(Qt::black), "Black"}};
        auto* swatchHolder = new QWidget;
        swatchHolder->setLayout(swatches);
        swatches->setContentsMargins(0, 0, 0, 0);
        for (const auto& [colour, name] : backgroundColours) {
            auto* s = new Swatch(Swatch::Kind::colour, colour, QString(name) + " background");
            const QColor picked = colour;
            QObject::connect(s, &QAbstractButton::clicked, this, [this, picked] { model_.setBackgroundColor(picked); });
            swatches->addWidget(s);
        }
        glass_ = new Swatch(Swatch::Kind::glass, {}, "Glass background (Tahoe)");
        QObject::connect(glass_, &QAbstractButton::clicked, this, [this] { model_.chooseGlassBackground(); });
        transparent_ = new Swatch(Swatch::Kind::transparent, {}, "Transparent background");
        QObject::connect(transparent_, &QAbstractButton::clicked, this, [this] { model_.chooseTransparentBackground(); });
        swatches->addWidget(glass_);
        swatches->addWidget(transparent_);
        background.push_back(swatchHolder);
        layout->addLayout(row("Background:", background));

        // Text colour
        textWell_ = new ColorWell("Text color", 40, [this](const QColor& c) { model_.setTextColor(c); });
        auto* textSwatches = new QWidget;
        auto* textSwatchRow = new QHBoxLayout(textSwatches);
        textSwatchRow->setContentsMargins(0, 0, 0, 0);
        textSwatchRow->setSpacing(8);
        const std::pair<QColor, const char*> textColours[] = {
            {QColor(Qt::white), "White"}, {QColor(Qt::black), "Black"}, {kLightGray, "Light Gray"}};
        for (const auto& [colour, name] : textColours) {
            auto* s = new Swatch(Swatch::Kind::colour, colour, QString(name) + " text");
            const QColor picked = colour;
            QObject::connect(s, &QAbstractButton::clicked, this, [this, picked] { model_.setTextColor(picked); });
            textSwatchRow->addWidget(s);
        }
        layout->addLayout(row("Text Color:", {textWell_, textSwatches}));

        // Text border
        textBorder_ = new Segmented(labels(kTextBorderPresets), 140,
                                    [this](int i) { model_.setTextBorderPreset(kTextBorderPresets.at(i)); });
        textBorderWell_ = new ColorWell("Text border color", 30, [this](const QColor& c) { model_.setTextBorderColor(c); });
        layout->addLayout(row("Text Border:", {textBorder_, textBorderWell_}));

        // Mirror
        mirror_ = new QCheckBox("Mirror text");
        mirror_->setAccessibleName("Mirror text");
        mirror_->setStyleSheet(QString("QCheckBox { color: %1; }").arg(css(colors.text)));
        QObject::connect(mirror_, &QCheckBox::toggled, this, [this](bool on) { model_.setTextMirrored(on); });
        layout->addLayout(row("", {mirror_}));

        orientation_ = new Segmented({"Vertical", "Horizontal"}, 200, [this](int i) {
            model_.setTextOrientation(i == 0 ? IconTextOrientation::vertical : IconTextOrientation::horizontal);
        });
        layout->addLayout(row("Orientation:", {orientation_}));
        position_ = new Segmented({"Left", "Center", "Right"}, 200, [this](int i) {
            const IconTextAlignment cases[] = {IconTextAlignment::leading, IconTextAlignment::center,
                                               IconTextAlignment::trailing};
            model_.setTextAlignment(cases[i]);
        });
        layout->addLayout(row("Position:", {position_}));

        auto* divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Sunken);
        auto* dividerRow = new QHBoxLayout;
        dividerRow->setContentsMargins(40, 0, 40, 0);
        dividerRow->addWidget(divider);
        layout->addLayout(dividerRow);

        auto* style = text("STYLE", TextStyle::caption, colors.secondaryText, content, QFont::DemiBold);
        style->setAccessibleName("Style");
        style->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        style->setContentsMargins(40, 0, 0, 0);
        layout->addWidget(style);
        padding_ = new Segmented(labels(kIconPaddingPresets), 200,
                                 [this](int i) { model_.setPaddingPreset(kIconPaddingPresets.at(i)); });
        layout->addLayout(row("Padding:", {padding_}));
        textSize_ = new Segmented(labels(kTextSizePresets), 200,
                                  [this](int i) { model_.setTextSizePreset(kTextSizePresets.at(i)); });
        layout->addLayout(row("Text Size:", {textSize_}));
        iconBorder_ = new Segmented(labels(kIconBorderPresets), 140,
                                    [this](int i) { model_.setIconBorderPreset(kIconBorderPresets.at(i)); });
        iconBorderWell_ = new ColorWell("Icon border color", 30, [this](const QColor& c) { model_.setIconBorderColor(c); });
        layout->addLayout(row("Icon Border:", {iconBorder_, iconBorderWell_}));
        layout->addStretch();

        scroll->setWidget(content);
        outer->addWidget(scroll);
        sync();
        QTimer::singleShot(0, label_, [this] { label_->setFocus(); });
    }

    void sync() override
    {
        const auto& state = model_.state();
        const auto& d = state.design;
        const bool newSystem = platform::isMacOS26OrLater();
        if (label_->toPlainText().toStdString() != d.iconText) {
            QSignalBlocker block(label_);
            label_->setPlainText(qs(d.iconText));
        }
        preTahoeNote_->setVisible(state.isEditingPreTahoeSpacer && newSystem);
        transparencyNote_->setVisible(d.isBackgroundTransparent && !d.isBackgroundGlass && newSystem);
        const QString caption = newSystem ? "Dock icon preview (Tahoe squircle)" : "Dock icon preview";
        previewCaption_->setText(caption);
        previewCaption_->setAccessibleName(caption);
        canvas_->update();
        backgroundWell_->setColor(d.iconBackgroundColor);
        textWell_->setColor(d.iconTextColor);
        glass_->setVisible(newSystem);
        transparent_->setVisible(!newSystem);
        glass_->setRinged(d.isBackgroundGlass);
        transparent_->setRinged(d.isBackgroundTransparent);
        textBorder_->setSelected(indexOf(kTextBorderPresets, d.textBorderPreset));
        textBorderWell_->setVisible(d.textBorderPreset != TextBorderPreset::none);
        textBorderWell_->setColor(d.textBorderColor);
        {
            QSignalBlocker block(mirror_);
            mirror_->setChecked(d.isTextMirrored);
        }
        orientation_->setSelected(d.textOrientation == IconTextOrientation::vertical ? 0 : 1);
        position_->setLabels({qs(CustomSpaceWizardModel::positionLabel(d.textOrientation, IconTextAlignment::leading)),
                              qs(CustomSpaceWizardModel::positionLabel(d.textOrientation, IconTextAlignment::center)),
                              qs(CustomSpaceWizardModel::positionLabel(d.textOrientation, IconTextAlignment::trailing))});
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
    template <typename Array> static QStringList labels(const Array& cases)
    {
        QStringList out;
        for (auto c : cases)
            out << QString::fromUtf8(rawValue(c).data(), static_cast<int>(rawValue(c).size()));
        return out;
    }
    template <typename Array, typename T> static int indexOf(const Array& cases, T value)
    {
        for (std::size_t i = 0; i < cases.size(); ++i)
            if (cases[i] == value)
                return static_cast<int>(i);
        return 0;
    }

    QHBoxLayout* row(const QString& title, std::vector<QWidget*> controls, Qt::Alignment align = Qt::AlignVCenter)
    {
        auto* r = new QHBoxLayout;
        auto* label = text(title, TextStyle::body, colors_.text, nullptr, QFont::Medium);
        label->setFixedWidth(90);
        label->setWordWrap(false);
        label->setAlignment(Qt::AlignRight | (align == Qt::AlignTop ? Qt::AlignTop : Qt::AlignVCenter));
        if (align == Qt::AlignTop)
            label->setContentsMargins(0, 4, 0, 0);
        r->addWidget(label, 0, align);
        for (auto* control : controls)
            r->addWidget(control, 0, align);
        r->addStretch();
        return r;
    }

    CustomSpaceWizardModel& model_;
    WizardColors colors_;
    QWidget* preTahoeNote_;
    QWidget* transparencyNote_;
    IconCanvas* canvas_;
    QLabel* previewCaption_;
    QPlainTextEdit* label_;
    ColorWell* backgroundWell_;
    ColorWell* textWell_;
    Swatch* glass_;
    Swatch* transparent_;
    Segmented* textBorder_;
    ColorWell* textBorderWell_;
    QCheckBox* mirror_;
    Segmented* orientation_;
    Segmented* position_;
    Segmented* padding_;
    Segmented* textSize_;
    Segmented* iconBorder_;
    ColorWell* iconBorderWell_;
};

class NamePage : public Page {
public:
    NamePage(CustomSpaceWizardModel& model, const WizardColors& colors, QWidget* parent)
        : Page(parent), model_(model)
    {
        auto* layout = centredStack(this, 24, 32);
        layout->addStretch();
        const auto& state = model.state();
        const bool newSystem = platform::isMacOS26OrLater();
        if (state.iconMode == CustomSpaceIconMode::upload && state.uploadedImage) {
            auto* picture = new PictureTile(*state.uploadedImage, 96, newSystem ? 21 : 20);
            addShadow(picture, 3);
            layout->addWidget(picture, 0, Qt::AlignHCenter);
        } else if (state.iconMode == CustomSpaceIconMode::create) {
            auto* canvas = new IconCanvas(model, 96, true);
            addShadow(canvas, 3);
            layout->addWidget(canvas, 0, Qt::AlignHCenter);
        }
        layout->addWidget(text("Name Your Custom Spacer", TextStyle::title3, colors.text, this, QFont::DemiBold));
        auto* group = new QVBoxLayout;
        group->setSpacing(8);
        field_ = new QLineEdit(this);
        field_->setPlaceholderText("e.g., DEVELOP");
        field_->setAccessibleName("Name");
        field_->setFixedWidth(300);
        field_->setText(qs(state.spaceName));
        QObject::connect(field_, &QLineEdit::textEdited, this,
                         [this](const QString& value) { model_.setSpaceName(value.toStdString()); });
        group->addWidget(field_, 0, Qt::AlignHCenter);
        error_ = text("", TextStyle::caption, kRed, this);
        group->addWidget(error_);
        layout->addLayout(group);
        layout->addWidget(text("This name will be used for the app bundle.\nIt will appear in your preset and on the "
                               "dock icon (for uploaded icons).",
                               TextStyle::caption, colors.secondaryText, this));
        layout->addStretch();
        sync();
        QTimer::singleShot(0, field_, [this] { field_->setFocus(); });
    }

    void sync() override
    {
        const auto& state = model_.state();
        if (field_->text().toStdString() != state.spaceName)
            field_->setText(qs(state.spaceName));
        const QString message = state.nameError ? qs(*state.nameError) : QString();
        error_->setText(message);
        error_->setAccessibleName(message);
        error_->setVisible(!message.isEmpty());
    }

private:
    CustomSpaceWizardModel& model_;
    QLineEdit* field_;
    QLabel* error_;
};

class CreatingPage : public Page {
public:
    CreatingPage(CustomSpaceWizardModel& model, const WizardColors& colors, QWidget* parent)
        : Page(parent), model_(model), colors_(colors)
    {
        layout_ = centredStack(this, 24, 32);
        sync();
        // Showing the page starts the run, unless one runs or failed.
        QTimer::singleShot(0, this, [this] { model_.startCreationIfIdle(); });
    }

    void sync() override
    {
        const auto& state = model_.state();
        const int face = state.isCreating ? 1 : state.creationError ? 2 : 0;
        if (face == face_ && face != 2)
            return;
        if (face == 2 && face_ == 2 && shownError_ == *state.creationError)
            return;
        face_ = face;
        while (auto* item = layout_->takeAt(0)) {
            if (auto* w = item->widget()) {
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
        layout_->addStretch();
        if (face == 1) {
            auto* progress = new QProgressBar;
            progress->setRange(0, 0);
            progress->setTextVisible(false);
            progress->setFixedWidth(48);
            progress->setAccessibleName("Progress");
            layout_->addWidget(progress, 0, Qt::AlignHCenter);
            layout_->addWidget(text(qs(model_.progressTitle()), TextStyle::title2, colors_.text, nullptr, QFont::Bold));
            layout_->addWidget(text("Compiling stub app, generating icon, and building app bundle", TextStyle::body,
                                    colors_.secondaryText));
        } else if (face == 2) {
            shownError_ = *state.creationError;
            layout_->addWidget(symbolLabel("exclamationmark.triangle.fill", 64, kRed), 0, Qt::AlignHCenter);
            layout_->addWidget(text(qs(model_.failureTitle()), TextStyle::title2, colors_.text, nullptr, QFont::Bold));
            auto* message = text(qs(*state.creationError), TextStyle::body, colors_.secondaryText);
            message->setContentsMargins(32, 0, 32, 0);
            message->setTextInteractionFlags(Qt::TextSelectableByMouse);
            layout_->addWidget(message);
            auto* retry = button("Try Again", true, colors_);
            QObject::connect(retry, &QPushButton::clicked, this, [this] { model_.retryCreation(); });
            layout_->addWidget(retry, 0, Qt::AlignHCenter);
        }
        layout_->addStretch();
    }

private:
    CustomSpaceWizardModel& model_;
    WizardColors colors_;
    QVBoxLayout* layout_;
    int face_ = -1;
    std::string shownError_;
};

class DonePage : public Page {
public:
    DonePage(CustomSpaceWizardModel& model, const WizardColors& colors, QWidget* parent) : Page(parent)
    {
        auto* layout = centredStack(this, 24, 32);
        layout->addStretch();
        layout->addWidget(symbolLabel("checkmark.circle.fill", 64, kGreen), 0, Qt::AlignHCenter);
        layout->addWidget(text(qs(model.doneTitle()), TextStyle::title2, colors.text, this, QFont::Bold));
        if (const auto& url = model.state().createdAppURL) {
            auto* icon = new QLabel(this);
            QImage image = platform::workspaceIconForFile(url->filePath());
            icon->setPixmap(QPixmap::fromImage(image.scaled(80, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            icon->setFixedSize(80, 80);
            icon->setAccessibleName("Spacer icon");
            layout->addWidget(icon, 0, Qt::AlignHCenter);
            layout->addWidget(text(qs(model.doneSentence()), TextStyle::body, colors.secondaryText, this));
        }
        layout->addStretch();
    }
};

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
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        using Look = CustomSpaceWizardModel::IndicatorItem::Look;
        const QColor fill = item_.look == Look::checked ? kGreen : item_.look == Look::current ? colors_.primary : secondary_;
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(QRectF(0, 0, 20, 20));
        if (item_.look == Look::checked) {
            p.drawPixmap(QPointF(5, 5), symbol("checkmark", 10, Qt::white, devicePixelRatioF()));
            return;
        }
        QFont f = font();
        f.setPixelSize(10);
        f.setWeight(QFont::Medium);
        p.setFont(f);
        p.setPen(item_.look == Look::current ? QColor(Qt::white) : secondary_);
        p.drawText(QRectF(0, 0, 20, 20), Qt::AlignCenter, QString::number(item_.number));
    }

private:
    CustomSpaceWizardModel::IndicatorItem item_;
    WizardColors colors_;
    QColor secondary_;
};

bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

// The theme's colours for the scheme (ThemeManager.colorsForScheme).
WizardColors defaultColors(bool dark)
{
    const ThemeColors t = ThemeManager::currentColors(dark ? ColorScheme::dark : ColorScheme::light);
    return {toQColor(t.primaryColor), toQColor(t.backgroundColor),    toQColor(t.surfaceColor),
            toQColor(t.textColor),    toQColor(t.secondaryTextColor), toQColor(t.borderColor)};
}

} // namespace

CustomSpaceWizardView::CustomSpaceWizardView(std::vector<std::string> appURLs,
                                             std::optional<std::string> editingCustomSpaceURL,
                                             CustomSpaceWizardModel::OnComplete onComplete, QWidget* parent)
    : CustomSpaceWizardView(std::move(appURLs), std::move(editingCustomSpaceURL), std::move(onComplete), parent,
                            Options{})
{
}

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
    if (!options_.chooser) {
        ownChooser_ = std::make_unique<QtFileChooser>();
        options_.chooser = ownChooser_.get();
    }
    setModal(true);
    setFixedSize(520, 640);
    setWindowTitle(QString::fromStdString(model_->title()));
    setAccessibleName(QString::fromStdString(model_->title()));

    const WizardColors c = colors();
    setObjectName("customSpaceWizard");
    auto* frame = new QVBoxLayout(this);
    frame->setSpacing(0);
    frame->setContentsMargins(0, 0, 0, 0);

    header_ = new QFrame(this);
    header_->setObjectName("wizardHeader");
    auto* headerLayout = new QVBoxLayout(header_);
    headerLayout->setContentsMargins(20, 20, 20, 20);
    headerLayout->setSpacing(16);
    auto* titleRow = new QHBoxLayout;
    title_ = text(QString::fromStdString(model_->title()), TextStyle::title2, c.text, header_, QFont::Bold);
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
    frame->addWidget(header_);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    frame->addWidget(divider);

    stepArea_ = new QVBoxLayout;
    stepArea_->setContentsMargins(0, 0, 0, 0);
    frame->addLayout(stepArea_, 1);

    auto* navDivider = new QFrame(this);
    navDivider->setFrameShape(QFrame::HLine);
    navDivider->setFrameShadow(QFrame::Sunken);
    frame->addWidget(navDivider);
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
        default: break;
        }
    });
    nav->addWidget(back_);
    nav->addStretch();
    nav->addWidget(forward_);
    frame->addLayout(nav);

    model_->onStateChanged = [this] { refresh(); };
    applyColors();
    refresh();
}

void CustomSpaceWizardView::applyColors()
{
    const WizardColors c = colors();
    shownDark_ = isDark(palette());
    setStyleSheet(QString("QDialog#customSpaceWizard { background: %1; }").arg(css(c.background)));
    header_->setStyleSheet(QString("QFrame#wizardHeader { background: %1; }").arg(css(withAlpha(c.surface, 0.5))));
    title_->setStyleSheet(QString("color: %1; background: transparent;").arg(css(c.text)));
    const QString prominent =
        QString("QPushButton { background: %1; color: white; border-radius: 6px; padding: 5px 14px; }"
                "QPushButton:disabled { background: %2; color: %3; }")
            .arg(css(c.primary), css(withAlpha(c.secondaryText, 0.25)), css(withAlpha(c.secondaryText, 0.8)));
    forward_->setStyleSheet(prominent);
    cancel_->setStyleSheet(QString("QPushButton { color: %1; border: none; padding: 4px 8px; }").arg(css(c.text)));
}

CustomSpaceWizardView::~CustomSpaceWizardView()
{
    model_->onStateChanged = nullptr;
}

WizardColors CustomSpaceWizardView::colors() const
{
    const bool dark = isDark(palette());
    return options_.colors ? options_.colors(dark) : defaultColors(dark);
}

void CustomSpaceWizardView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!loadStarted_) {
        loadStarted_ = true;
        QTimer::singleShot(0, this, [this] { model_->loadEditDataIfNeeded(); });
    }
}

void CustomSpaceWizardView::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // A switch between light and dark repaints every page in the other scheme's colours.
    if (event->type() == QEvent::PaletteChange && header_ && isDark(palette()) != shownDark_) {
        applyColors();
        pageStep_.reset();
        refresh();
    }
}

void CustomSpaceWizardView::refresh()
{
    const auto& state = model_->state();
    const bool pageChanged = !pageStep_ || *pageStep_ != state.currentStep
                             || (state.currentStep == CustomSpaceStep::configureIcon && pageMode_ != state.iconMode);
    if (pageChanged)
        rebuildPage();
    else if (auto* page = dynamic_cast<Page*>(page_))
        page->sync();
    refreshHeader();
    refreshNavigation();
}

void CustomSpaceWizardView::rebuildPage()
{
    const auto& state = model_->state();
    const WizardColors c = colors();
    const bool animate = pageStep_.has_value();
    pageStep_ = state.currentStep;
    pageMode_ = state.iconMode;
    if (page_) {
        stepArea_->removeWidget(page_);
        page_->hide();
        page_->deleteLater();
        page_ = nullptr;
    }
    Page* page = nullptr;
    switch (state.currentStep) {
    case CustomSpaceStep::library: page = new LibraryPage(*model_, c, this); break;
    case CustomSpaceStep::iconChoice: page = new IconChoicePage(*model_, c, this); break;
    case CustomSpaceStep::configureIcon:
        if (state.iconMode == CustomSpaceIconMode::upload)
            page = new UploadPage(*model_, c, [this] { chooseImage(); }, this);
        else
            page = new DesignerPage(*model_, c, this);
        break;
    case CustomSpaceStep::nameInput: page = new NamePage(*model_, c, this); break;
    case CustomSpaceStep::creating: page = new CreatingPage(*model_, c, this); break;
    case CustomSpaceStep::done: page = new DonePage(*model_, c, this); break;
    }
    page_ = page;
    stepArea_->addWidget(page_, 1);
    if (animate) {
        // Step changes fade in over 0.2 s, ease in and out.
        auto* effect = new QGraphicsOpacityEffect(page_);
        page_->setGraphicsEffect(effect);
        auto* fade = new QPropertyAnimation(effect, "opacity", page_);
        fade->setDuration(200);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->setEasingCurve(QEasingCurve::InOutQuad);
        QObject::connect(fade, &QPropertyAnimation::finished, page_, [page = page_] { page->setGraphicsEffect(nullptr); });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    page_->show();
}

void CustomSpaceWizardView::refreshHeader()
{
    const WizardColors c = colors();
    while (auto* item = indicatorLayout_->takeAt(0)) {
        if (auto* w = item->widget()) {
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
        auto* label = text(QString::fromStdString(item.title), TextStyle::caption,
                           item.look == Look::upcoming ? secondary : c.text, holder, QFont::Medium);
        row->addWidget(label);
        holder->setAccessibleName(QString("%1 %2%3")
                                      .arg(item.number)
                                      .arg(QString::fromStdString(item.title))
                                      .arg(item.look == Look::checked   ? " (done)"
                                           : item.look == Look::current ? " (current)"
                                                                        : ""));
        indicatorLayout_->addWidget(holder);
    }
}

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
    QPointer<CustomSpaceWizardView> self(this);
    options_.chooser->choose(this, request, [self](const FileChooser::Answer& answer) {
        if (!self || !answer || answer->empty())
            return; // cancelled, failed or closed meanwhile: nothing changes
        self->model_->chooseUploadedImage(answer->front());
    });
}

} // namespace tarnwick::spacers
