/*
 * Builds the Integrations settings page: the Pelloray section on top and, below it, rows whose
 * buttons copy deep links. The page owns a preset fetch whose callback calls reload(), which
 * throws the preset rows away and builds them again from the current list. A click on a row goes
 * through its callback to marks_, which is given refreshMarks() to call back, and refreshMarks()
 * sets each button to "Copy" or "Copied!". The rows keep no copied state that the logic reads:
 * marks_ is asked each time, so a rebuilt row can show the right state again.
 */
#include "app/integrations/IntegrationDetailView.h"

#include "app/integrations/IntegrationChoices.h"
#include "app/integrations/IntegrationViewsSupport.h"
#include "app/integrations/PellorayIntegrationContent.h"
#include "app/ui/PlainText.h"
#include "app/ui/SettingsBlocks.h"
#include "app/ui/SettingsControls.h"
#include "app/ui/SettingsStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick::integrations {

using namespace settings;

namespace {

// Gives both kinds of row the same rounded surface and a 12 pixel inset. Constructing the layout
// with `row` installs it there, so the row owns it and the caller just adds to it.
QHBoxLayout* rowLayout(QFrame* row)
{
    followSurface(row, &ThemeColors::surfaceColor, 8);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 12, 12, 12);
    line->setSpacing(12);
    return line;
}

// `copies` names what the button copies and ends up in its accessible name; it is not the text
// that is put on the clipboard. The copying itself is left to `onCopy`.
QPushButton* makeCopyButton(const QString& copies, std::function<void()> onCopy, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    // Set before showCopyState() below, which reads this property: with "Open App" the button is
    // announced as "Copy link for Open App".
    button->setProperty("copies", copies);
    QFont font = button->font();
    font.setPointSize(12);
    font.setWeight(QFont::Medium);
    button->setFont(font);
    showCopyState(button, false, true);
    // The button is also the context object, so the connection and the callback it holds go away
    // with the button. An empty `onCopy` is allowed and makes the click do nothing.
    QObject::connect(button, &QPushButton::clicked, button, [onCopy = std::move(onCopy)] {
        if (onCopy)
            onCopy();
    });
    return button;
}

} // namespace

StaticDeepLinkRow::StaticDeepLinkRow(const QString& title, const QString& description, const QString& deepLinkURL,
                                     std::function<void()> onCopy, QWidget* parent)
    : QFrame(parent)
{
    auto* line = rowLayout(this);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* titleLabel = textLabel(title, this);
    titleLabel->setFont(textFont(TextStyle::body, QFont::Medium));
    followTextColor(titleLabel, &ThemeColors::textColor);
    auto* descriptionLabel = textLabel(description, this);
    descriptionLabel->setFont(textFont(TextStyle::caption));
    followTextColor(descriptionLabel, &ThemeColors::secondaryTextColor);
    auto* link = textLabel(deepLinkURL, this);
    link->setFont(textFont(TextStyle::caption, QFont::Normal, true));
    followTextColor(link, &ThemeColors::secondaryTextColor);
    texts->addWidget(titleLabel);
    texts->addWidget(descriptionLabel);
    texts->addWidget(link);
    line->addLayout(texts);
    line->addStretch(1);
    // The title doubles as the button's "copies" text, so a screen reader can tell this Copy
    // button from those in the preset rows.
    button_ = makeCopyButton(title, std::move(onCopy), this);
    line->addWidget(button_, 0, Qt::AlignVCenter);
}

// Just redraws the button. When the mark appears and goes away again is decided by the owner of
// the row, through refreshMarks().
void StaticDeepLinkRow::setCopied(bool isCopied) { showCopyState(button_, isCopied, true); }

DeepLinkRow::DeepLinkRow(const QString& titleText, std::function<void()> onCopy, QWidget* parent) : QFrame(parent)
{
    auto* line = rowLayout(this);
    // The title names a preset: elided, so a long name leaves the Copy button on the page.
    auto* title = new ui::ElidingLabel(titleText, this);
    title->setTextInteractionFlags(Qt::NoTextInteraction);
    title_ = title;
    title_->setFont(textFont(TextStyle::body, QFont::Medium));
    followTextColor(title_, &ThemeColors::textColor);
    line->addWidget(title_);
    line->addStretch(1);
    // Gets the full title, not the elided one, so the accessible name stays complete when the
    // label on screen is cut short.
    button_ = makeCopyButton(titleText, std::move(onCopy), this);
    line->addWidget(button_, 0, Qt::AlignVCenter);
}

void DeepLinkRow::setCopied(bool isCopied) { showCopyState(button_, isCopied, true); }

// marks_ takes the queue by reference, so the environment is resolved first, which fills in a
// missing queue. Its callback uses openRow_, which gets its value further down, so the callback
// must not run before the rows are built.
DeepLinksContent::DeepLinksContent(std::function<const std::vector<std::shared_ptr<DockPreset>>&()> presets,
                                   const IntegrationsEnvironment& environment, QWidget* parent)
    : QWidget(parent),
      presets_(std::move(presets)),
      marks_(*environment.resolved().queue, environment.resolved().pasteboard, [this] { refreshMarks(); })
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* intro = wrappingLabel("Copy a link and open it from another app, script, or launcher.", this);
    intro->setAccessibleName(intro->text());
    intro->setFont(textFont(TextStyle::callout));
    followTextColor(intro, &ThemeColors::secondaryTextColor);
    column->addWidget(intro);

    auto* example = new QFrame(this);
    followSurface(example, &ThemeColors::surfaceColor, 6);
    auto* exampleLine = new QHBoxLayout(example);
    exampleLine->setContentsMargins(10, 10, 10, 10);
    auto* exampleText = textLabel(R"(open "tarnwick://switch?id=<preset-uuid>")", example);
    exampleText->setFont(textFont(TextStyle::callout, QFont::Normal, true));
    followTextColor(exampleText, &ThemeColors::textColor);
    exampleLine->addWidget(exampleText);
    exampleLine->addStretch(1);
    column->addWidget(example);

    auto* appGroup = new QVBoxLayout;
    appGroup->setSpacing(12);
    auto* appTitle = textLabel("App Link", this);
    appTitle->setFont(textFont(TextStyle::headline));
    appGroup->addWidget(appTitle);
    openRow_ = new StaticDeepLinkRow("Open App", "Opens the Tarnwick main window", kOpenAppLink,
                                     [this] { copyOpenLink(); }, this);
    appGroup->addWidget(openRow_);
    column->addLayout(appGroup);

    auto* presetGroup = new QVBoxLayout;
    presetGroup->setSpacing(12);
    auto* header = new QHBoxLayout;
    auto* presetTitle = textLabel("Preset Links", this);
    presetTitle->setFont(textFont(TextStyle::headline));
    header->addWidget(presetTitle);
    header->addStretch(1);
    // Starts empty; reload() writes the count at the end of the constructor and again on later
    // reloads.
    count_ = textLabel({}, this);
    count_->setFont(textFont(TextStyle::caption));
    followTextColor(count_, &ThemeColors::secondaryTextColor);
    header->addWidget(count_);
    presetGroup->addLayout(header);

    // Holds nothing but preset rows, so reload() can append to it without disturbing the header
    // above or the empty state below.
    rowsColumn_ = new QVBoxLayout;
    rowsColumn_->setSpacing(8);
    presetGroup->addLayout(rowsColumn_);

    empty_ = new QWidget(this);
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setContentsMargins(0, 24, 0, 24);
    emptyColumn->setSpacing(8);
    auto* tray = symbolLabel("tray", 34, empty_);
    {
        QPointer<QLabel> guard(tray);
        // The symbol takes its colour as an argument when it is set, so a new theme means setting
        // it again. The alpha is halved: a theme colour at 1.0 is drawn at 0.5. The guard turns
        // null once the label is destroyed.
        SettingsTheme::follow(tray, [guard] {
            if (!guard)
                return;
            QColor c = SettingsTheme::color(SettingsTheme::instance().colors().secondaryTextColor);
            c.setAlphaF(c.alphaF() * 0.5);
            setSymbol(guard, "tray", c, 34);
        });
    }
    auto* none = textLabel("No presets yet", empty_);
    none->setFont(textFont(TextStyle::callout));
    followTextColor(none, &ThemeColors::secondaryTextColor);
    auto* hint = textLabel("Create a preset to generate a deep link", empty_);
    hint->setFont(textFont(TextStyle::caption));
    followTextColor(hint, &ThemeColors::secondaryTextColor, 0.8);
    emptyColumn->addWidget(tray, 0, Qt::AlignHCenter);
    emptyColumn->addWidget(none, 0, Qt::AlignHCenter);
    emptyColumn->addWidget(hint, 0, Qt::AlignHCenter);
    presetGroup->addWidget(empty_);
    column->addLayout(presetGroup);

    // Comes last because it uses count_, rowsColumn_, empty_ and, through refreshMarks(),
    // openRow_.
    reload();
}

// Rebuilds from scratch rather than comparing old and new lists, so renamed, moved, added and
// removed presets all take the same path.
void DeepLinksContent::reload()
{
    // Deleting a widget also removes it from its parent and from rowsColumn_, so the layout needs
    // no separate call.
    for (DeepLinkRow* row : rows_)
        delete row;
    rows_.clear();
    rowIDs_.clear();
    // A reference into the provider's list, used until the end of this method; the list must not
    // change while the rows are being built.
    const auto& presets = presets_();
    count_->setText(QString::fromStdString(presetCountText(presets.size())));
    count_->setAccessibleName(count_->text());
    for (const auto& preset : presets) {
        // The row holds the preset weakly, so it does not keep a removed preset alive: a click
        // after that copies nothing. The id and name are read at the click, not when the row is
        // built.
        std::weak_ptr<DockPreset> weak = preset;
        auto* row = new DeepLinkRow(QString::fromStdString(deepLinkRowTitle(preset->name())),
                                    [this, weak] {
                                        if (auto p = weak.lock())
                                            copyPresetLink(*p);
                                    },
                                    this);
        rowsColumn_->addWidget(row);
        // rows_ and rowIDs_ grow together, so rows_[2] is the row for rowIDs_[2]. refreshMarks()
        // relies on this pairing.
        rows_.push_back(row);
        rowIDs_.push_back(preset->id());
    }
    empty_->setVisible(presets.empty());
    // New rows start as "Copy"; this brings back "Copied!" on a preset whose mark is still set
    // when the list reloads.
    refreshMarks();
}

void DeepLinksContent::copyOpenLink() { marks_.copyOpenLink(); }

void DeepLinksContent::copyPresetLink(const DockPreset& preset) { marks_.copyPresetLink(preset.id(), preset.name()); }

// Goes over the app row and all preset rows, so the row that loses the mark and the one that gains
// it change in the same pass.
void DeepLinksContent::refreshMarks()
{
    openRow_->setCopied(marks_.copiedOpenLink());
    for (std::size_t i = 0; i < rows_.size(); ++i)
        rows_[i]->setCopied(marks_.isPresetCopied(rowIDs_[i]));
}

// fetch_ is initialised before the body creates deepLinks_, hence the null check in its callback.
// The check also needs deepLinks_ to be declared before fetch_, so that it already holds nullptr
// by then.
IntegrationDetailView::IntegrationDetailView(const SettingsPageContext& context,
                                             const IntegrationsEnvironment& environment, QWidget* parent)
    : QWidget(parent), fetch_(context.context, this, [this] {
          if (deepLinks_)
              deepLinks_->reload();
      })
{
    // Resolved once, so both sections get the same queue, pasteboard and integration. They call
    // resolved() again, which leaves members that are set as they are.
    const IntegrationsEnvironment env = environment.resolved();
    PageFrame frame = makePageFrame(this);
    frame.column->addWidget(new SettingsPageHeader(
        "Integrations", "Connect Tarnwick with other apps that extend what your presets can control.", frame.body));
    QVBoxLayout* sections = addSubColumn(frame.column, 24);

    auto* pelloraySection = new SettingsSection(
        "Pelloray", "Show and hide extra docks with your presets over the original Pelloray bridge. The newer "
                    "connection lives in Wyrlo Integrations; only one of the two is active.");
    pelloray_ = new PellorayIntegrationContent(context.settings, env);
    pelloraySection->addContent(pelloray_);
    sections->addWidget(pelloraySection);

    auto* links = new SettingsSection("Deep Links", "Copy links you can use from launchers, scripts, and other apps.");
    // The return type is spelled out because a lambda would otherwise return a copy, and the
    // reference handed on would point to a destroyed temporary. DeepLinksContent calls this from
    // its own constructor, so fetch_ has to exist already.
    deepLinks_ = new DeepLinksContent([this]() -> const std::vector<std::shared_ptr<DockPreset>>& { return fetch_.presets(); },
                                      env);
    links->addContent(deepLinks_);
    sections->addWidget(links);
    frame.column->addStretch(1);
}

} // namespace tarnwick::integrations
