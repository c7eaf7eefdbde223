/*
 * Turns a dock item into the symbol and texts of a list row and paints them in the current theme.
 * ItemRowText derives the words from the item's effective type, with fallbacks for missing values;
 * a folder's title also depends on the other folders of the preset. ItemRowView builds its widgets
 * once and refills them in refresh(), which ends in paintButtons(); hovering the delete button
 * runs paintButtons() alone. The preset's items are not kept, so when they change a row needs
 * refresh() with the new list, or its title goes stale.
 */
#include "app/mainwindow/ItemRow.h"

#include "app/ui/SheetStyle.h"
#include "app/mainwindow/AppRow.h"
#include "app/mainwindow/EditPresetModel.h"
#include "app/mainwindow/MainWindowStyle.h"
#include "app/ui/PressStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <map>

namespace tarnwick {

namespace {

// A lone "/" stays, since the loop stops at one character: "/Work/Docs//" becomes "/Work/Docs",
// and "/" remains "/".
std::string stripTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Decodes "%20" only; other percent codes stay as written.
std::string blanks(std::string text)
{
    // The search resumes right after the blank just put in, so adjacent codes are found too:
    // "a%20%20b" becomes "a %20b", then "a", two blanks and "b".
    for (auto at = text.find("%20"); at != std::string::npos; at = text.find("%20", at + 1))
        text.replace(at, 3, " ");
    return text;
}

// The name under which title() counts a folder; folders without a path all count together as
// "Unknown".
std::string folderKey(const DockFolderStack& item)
{
    return item.path() ? ItemRowText::lastComponent(*item.path()) : "Unknown";
}

} // namespace

std::string ItemRowText::lastComponent(const std::string& path)
{
    // Stripped first, because "/Work/Docs/" would otherwise yield the empty text after its last
    // slash.
    const std::string p = stripTrailingSlashes(path);
    const auto slash = p.rfind('/');
    return blanks(slash == std::string::npos ? p : p.substr(slash + 1));
}

std::string ItemRowText::symbol(const DockFolderStack& item)
{
    const std::string type = item.effectiveType();
    if (type == "folder")
        return "folder.fill";
    if (type == "file")
        return "doc.fill";
    if (type == "url")
        return "link";
    return "questionmark.square";
}

// Only folders are compared with the other items; a file or link keeps its own label even when
// another item has the same one.
std::string ItemRowText::title(const DockFolderStack& item,
                               const std::vector<std::shared_ptr<DockFolderStack>>& presetItems)
{
    const std::string type = item.effectiveType();
    if (type == "file")
        return item.effectiveLabel();
    if (type == "url")
        return item.label() ? *item.label() : "Unnamed Link";
    if (type != "folder")
        return "Unknown Item";
    const std::string base = item.path() ? lastComponent(*item.path()) : "Unknown Folder";
    std::map<std::string, int> counts;
    // The item itself is normally in the list and counts as one, so a name is ambiguous only from
    // two on.
    for (const auto& other : presetItems)
        if (other->effectiveType() == "folder")
            ++counts[folderKey(*other)];
    if (counts[folderKey(item)] <= 1)
        return base;
    // With "/Work/Docs" and "/Home/Docs" in the preset, "Docs" counts two, and the titles become
    // "Docs (Work)" and "Docs (Home)". Two folders without a path both read "Unknown Folder
    // (Unknown)".
    std::string parent = "Unknown";
    if (auto path = item.path()) {
        const std::string p = stripTrailingSlashes(*path);
        const auto slash = p.rfind('/');
        parent = lastComponent(slash == std::string::npos ? std::string() : p.substr(0, slash));
    }
    return base + " (" + parent + ")";
}

// A folder shows its three display settings, each with its own default when unset; files and links
// show their path or URL, and unknown types nothing.
std::string ItemRowText::subtitle(const DockFolderStack& item)
{
    const std::string type = item.effectiveType();
    if (type == "folder")
        return EditPresetModel::capitalized(item.displayAs().value_or("folder")) + " \u2022 "
               + EditPresetModel::capitalized(item.showAs().value_or("grid")) + " \u2022 "
               + EditPresetModel::capitalized(item.sortOrder().value_or("name"));
    if (type == "file")
        return item.path().value_or("");
    if (type == "url")
        return item.url().value_or("");
    return {};
}

// ---- View --------------------------------------------------------------------------------------

ItemRowView::ItemRowView(std::shared_ptr<DockFolderStack> item,
                         std::vector<std::shared_ptr<DockFolderStack>> presetItems, QWidget* parent)
    : QWidget(parent), item_(std::move(item))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(12);
    icon_ = new QLabel;
    icon_->setFixedSize(40, 40);
    icon_->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon_);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    // One line each, elided: a long link label or path never widens the list.
    title_ = new ui::ElidingLabel;
    title_->setFont(actionviews::styledFont(title_->font(), actionviews::TextStyle::body, QFont::Medium));
    subtitle_ = new ui::ElidingLabel(nullptr, Qt::ElideMiddle);
    subtitle_->setFont(actionviews::styledFont(subtitle_->font(), actionviews::TextStyle::caption));
    column->addWidget(title_);
    column->addWidget(subtitle_);
    layout->addLayout(column, 1);
    auto button = [] {
        auto* b = new QPushButton;
        b->setFlat(true);
        b->setFixedSize(24, 24);
        b->setIconSize(QSize(20, 20));
        b->setStyleSheet("QPushButton { border: none; background: transparent; }");
        installPressStyle(b);
        return b;
    };
    settings_ = button();
    delete_ = button();
    // Enter and Leave go to the button, not to the row, so the row has to filter the button's
    // events to learn of the hover.
    delete_->installEventFilter(this);
    layout->addWidget(settings_);
    layout->addWidget(delete_);
    // The callbacks are looked up at the click, so they may be set after construction; an unset
    // one makes the click do nothing.
    connect(settings_, &QPushButton::clicked, this, [this] { if (onSettings) onSettings(); });
    connect(delete_, &QPushButton::clicked, this, [this] { if (onDelete) onDelete(); });
    // Last, because it writes to every widget made above.
    refresh(presetItems);
}

// Reads the item and the theme afresh on each call, so it serves for a changed item as well as for
// a changed theme.
void ItemRowView::refresh(const std::vector<std::shared_ptr<DockFolderStack>>& presetItems)
{
    const auto colors = currentThemeColors();
    const bool dark = currentColorScheme() == ColorScheme::dark;
    const QColor secondary = themeColor(colors.secondaryTextColor);
    const std::string type = item_->effectiveType();
    // The light scheme keeps this one tint for all types; only the dark scheme colours the symbol
    // by type.
    QColor tint = secondary;
    if (dark)
        tint = type == "folder" ? themeColor(colors.primaryColor)
               : type == "file" ? themeColor(colors.accentColor)
               : type == "url"  ? themeColor(colors.secondaryColor)
                                : secondary;
    const std::string symbol = ItemRowText::symbol(*item_);
    icon_->setPixmap(cachedSymbol(symbol, 28, tint, devicePixelRatioF()));
    icon_->setAccessibleName(QString::fromStdString(symbol));
    const QString title = QString::fromStdString(ItemRowText::title(*item_, presetItems));
    title_->setFullText(title);
    QPalette titlePalette = title_->palette();
    titlePalette.setColor(QPalette::WindowText, themeColor(colors.textColor));
    title_->setPalette(titlePalette);
    subtitle_->setFullText(QString::fromStdString(ItemRowText::subtitle(*item_)));
    QPalette subtitlePalette = subtitle_->palette();
    subtitlePalette.setColor(QPalette::WindowText, secondary);
    subtitle_->setPalette(subtitlePalette);
    // Only folders have settings to open; for other types the button is hidden and the delete
    // button stays.
    settings_->setVisible(type == "folder");
    settings_->setAccessibleName("Settings for " + title);
    delete_->setAccessibleName("Remove " + title);
    paintButtons();
}

// Kept apart from refresh() so that a hover repaints two icons without computing the title again.
void ItemRowView::paintButtons()
{
    const auto colors = currentThemeColors();
    const bool dark = currentColorScheme() == ColorScheme::dark;
    const QColor secondary = themeColor(colors.secondaryTextColor);
    const qreal dpr = devicePixelRatioF();
    settings_->setIcon(QIcon(cachedSymbol("gear", 20, dark ? themeColor(colors.primaryColor) : secondary, dpr)));
    // In the dark scheme the button has the destructive colour all the time; in the light one only
    // under the mouse.
    const QColor deleteColor = dark || isDeleteHovered_ ? themeColor(colors.destructiveColor) : secondary;
    delete_->setIcon(QIcon(cachedSymbol("xmark.circle.fill", 20, deleteColor, dpr)));
}

bool ItemRowView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == delete_ && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        // Leave clears the flag. Enter sets it only in the light scheme, as the dark one looks the
        // same hovered or not.
        isDeleteHovered_ = event->type() == QEvent::Enter && currentColorScheme() != ColorScheme::dark;
        paintButtons();
    }
    // The event is only observed: passing it on lets the button handle its own hover and press.
    return QWidget::eventFilter(watched, event);
}

} // namespace tarnwick
