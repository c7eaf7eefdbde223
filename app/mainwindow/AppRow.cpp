/*
 * Loads and draws one row for an entry that is known by its URL text. AppRowModel::reload sorts
 * out spacers, reads the configured action and the note, then either finishes at once with a
 * symbol or finishes in IconLoader's callback; it emits changed() after each stage.
 * AppRowView::refresh answers that signal by redrawing the whole row from the model. Widgets that
 * few rows need are made on demand by the part methods, and placePart gives them their place among
 * the others. The counter run_ ties an icon to the reload that asked for it.
 */
#include "app/mainwindow/AppRow.h"

#include "app/ui/SheetStyle.h"
#include "app/mainwindow/EditPresetModel.h"
#include "app/mainwindow/IconLoader.h"
#include "app/mainwindow/MainWindowStyle.h"
#include "app/ui/PressStyle.h"
#include "app/presets/AppNoteManager.h"
#include "core/actions/ActionManager.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/PercentEncoding.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <map>
#include <tuple>

namespace tarnwick {

namespace {

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Gives no value for a note that is missing or only white space, so that reload can fall through
// to the next source. "  hi \n" has first = 2 and last = 3, which leaves "hi".
std::optional<std::string> trimmedNote(const std::optional<std::string>& note)
{
    if (!note)
        return std::nullopt;
    const auto first = note->find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos)
        return std::nullopt;
    const auto last = note->find_last_not_of(" \t\r\n\v\f");
    return note->substr(first, last - first + 1);
}

} // namespace

AppRowModel::AppRowModel(std::string url, std::shared_ptr<DockPreset> preset, QObject* parent)
    : QObject(parent), url_(std::move(url)), preset_(std::move(preset))
{
}

// Works on the text alone. The folder test comes first, so an entry under CustomSpaces is a
// customSpacer even if its name also holds one of the spacer markers.
AppRowModel::Kind AppRowModel::kindOf(const std::string& url)
{
    if (contains(url, "/Tarnwick/CustomSpaces/"))
        return Kind::customSpacer;
    if (contains(url, "tarnwick-small-spacer"))
        return Kind::smallSpacer;
    if (contains(url, "tarnwick-spacer"))
        return Kind::spacer;
    return Kind::application;
}

// Meant for when showsActionButton() holds; without a name the text just has a gap where the name
// would be.
std::string AppRowModel::actionTooltip() const
{
    return "Custom action: " + customActionDisplayName_.value_or("") + " - Click to edit";
}

// Sets `path` only when the file exists, and reload takes an unset path to mean that no icon needs
// loading. Callers that want just the name may pass null.
AppRowModel::AppInfo AppRowModel::describe(const std::string& url, std::optional<std::string>* path)
{
    if (contains(url, "tarnwick-spacer") && !contains(url, "tarnwick-small-spacer"))
        return {"Spacer", "space", {}};
    if (contains(url, "tarnwick-small-spacer"))
        return {"Small Spacer", "space", {}};
    auto parsed = platform::Url::parse(url);
    // Text that doesn't parse as a URL is shown as it stands, so the row still has a name.
    if (!parsed)
        return {url, "app.fill", {}};
    // The name comes from the path alone, never from the bundle.
    const std::string name = EditPresetModel::appName(url);
    // The file system needs the decoded path: "/Applications/My%20App.app/" ends up as
    // "/Applications/My App.app". If decoding fails, the encoded text is tried as it is, and the
    // loop below never shortens "/" to nothing.
    std::string decoded = parsed->percentEncodedPath();
    decoded = platform::percentDecode(decoded).value_or(decoded);
    // "Name.app/" names the bundle "Name.app".
    while (decoded.size() > 1 && decoded.back() == '/')
        decoded.pop_back();
    // With an error code, exists() gives false instead of throwing, so a path that can't be
    // examined is treated like a bundle that is gone.
    std::error_code ec;
    if (decoded.empty() || !std::filesystem::exists(decoded, ec))
        return {name, "app.fill", {}};
    if (path)
        *path = decoded;
    // Symbol and image are both empty here; reload fills in the image when the icon arrives.
    return {name, {}, {}};
}

void AppRowModel::reload(int refreshToken)
{
    // A repeated call with the same token does nothing, so a caller must pass a new token to have
    // a changed note or action read again.
    const std::string key = url_ + "-" + std::to_string(refreshToken);
    if (key_ == key)
        return;
    key_ = key;
    // Every accepted reload gets its own number, which its icon callback compares with run_ when
    // it finally runs.
    const int run = ++run_;
    loaded_ = false;
    // The icon is dropped but displayName_ is kept, so a row that reloads goes on showing its old
    // name instead of falling back to "Loading...".
    icon_.reset();
    isCustomSpace_ = contains(url_, "/Tarnwick/CustomSpaces/");
    isSpacer_ = contains(url_, "tarnwick-spacer") || contains(url_, "tarnwick-small-spacer");
    customActionIconName_.reset();
    customActionDisplayName_.reset();
    // Spacers never have an action. Both names are set together, because showsActionButton() needs
    // the two of them.
    if (!isCustomSpace_ && !isSpacer_ && preset_ && core::ActionManager::shared().hasCustomAction(*preset_, url_)) {
        if (auto action = core::ActionManager::shared().getAction(*preset_, url_)) {
            customActionIconName_ = action->iconName();
            customActionDisplayName_ = action->displayName();
        }
    }
    // The global note wins. The preset's own note is read only when the global one is missing or
    // blank.
    auto note = trimmedNote(AppNoteManager::shared().getGlobalNote(url_));
    if (!note && preset_)
        note = trimmedNote(AppNoteManager::shared().getNote(*preset_, url_));
    notePreview_ = note.value_or("");
    // Announced before the icon is looked up, so the note and the action show without waiting for
    // it.
    Q_EMIT changed();

    std::optional<std::string> path;
    AppInfo info = describe(url_, &path);
    // No file to read: the symbol and the name are final, and the run ends within this call.
    if (!path) {
        displayName_ = info.name;
        icon_ = std::move(info);
        loaded_ = true;
        Q_EMIT changed();
        return;
    }
    IconLoader::load(*path, this, [this, run, name = info.name](const QIcon& icon) {
        // A run that a newer key replaced keeps nothing of its result.
        if (run != run_)
            return;
        displayName_ = name;
        icon_ = AppInfo{name, {}, icon};
        loaded_ = true;
        Q_EMIT changed();
    });
}

// ---- View --------------------------------------------------------------------------------------

QPixmap cachedSymbol(const std::string& name, int size, const QColor& color, qreal dpr)
{
    // Rows draw the same few symbols in the same few colours: render each once.
    static platform::NoDestructor<std::map<std::tuple<std::string, int, QRgb, qreal>, QPixmap>> cache;
    // The pixel ratio is part of the key, so a row moved to a screen of another density gets its
    // own rendering. Entries stay for the life of the process. Copies of one entry share its
    // cacheKey(), on which setSymbol and refresh rely to see that nothing changed.
    const auto key = std::make_tuple(name, size, color.rgba(), dpr);
    auto it = cache->find(key);
    if (it == cache->end())
        it = cache->emplace(key, actionviews::symbolPixmap(name, size, color, dpr)).first;
    return it->second;
}

namespace {

// The button has no parent yet; it gets one when a layout of the row takes it in.
QPushButton* symbolButton(const QString& accessibleName, const QString& toolTip)
{
    auto* button = new QPushButton;
    button->setFlat(true);
    button->setFixedSize(24, 24);
    button->setIconSize(QSize(20, 20));
    button->setAccessibleName(accessibleName);
    if (!toolTip.isEmpty())
        button->setToolTip(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    installPressStyle(button);
    return button;
}

void setSymbol(QPushButton* button, const std::string& symbol, const QColor& color)
{
    // Rows refresh often with the same symbols: a new icon would lay the button out again.
    const QPixmap pixmap = cachedSymbol(symbol, 20, color, button->devicePixelRatioF());
    // The key of the shown pixmap is kept on the button itself. On the first call the property is
    // invalid, so the icon is set whatever the key.
    const QVariant shown = button->property("tarnwickSymbolKey");
    if (shown.isValid() && shown.toLongLong() == pixmap.cacheKey())
        return;
    button->setProperty("tarnwickSymbolKey", pixmap.cacheKey());
    button->setIcon(QIcon(pixmap));
}

void setTextColor(QWidget* widget, const QColor& color)
{
    // Setting a palette sends change events and repaints, so an unchanged colour is left alone.
    if (widget->palette().color(QPalette::WindowText) == color)
        return;
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

} // namespace

// The row makes only the parts that every row has. The model is its child and goes with it.
AppRowView::AppRowView(std::string url, std::shared_ptr<DockPreset> preset, int refreshToken, QWidget* parent)
    : QWidget(parent), model_(new AppRowModel(std::move(url), std::move(preset), this))
{
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(8, 6, 8, 6);
    layout_->setSpacing(12);
    icon_ = new QLabel;
    icon_->setFixedSize(40, 40);
    icon_->setAlignment(Qt::AlignCenter);
    layout_->addWidget(icon_);

    column_ = new QVBoxLayout;
    column_->setSpacing(4);
    nameLine_ = new QHBoxLayout;
    nameLine_->setSpacing(6);
    name_ = new ui::ElidingLabel;
    name_->setFont(actionviews::styledFont(name_->font(), actionviews::TextStyle::title2, QFont::Medium));
    nameLine_->addWidget(name_);
    nameLine_->addStretch();
    column_->addLayout(nameLine_);
    layout_->addLayout(column_, 1);

    settings_ = symbolButton({}, {});
    delete_ = symbolButton({}, {});
    // Entering and leaving the delete button changes its colour, which eventFilter handles.
    delete_->installEventFilter(this);
    layout_->addWidget(settings_);
    layout_->addWidget(delete_);

    // The callbacks are looked up at the moment of the click, so the owner can assign them after
    // construction, and an unset one does nothing.
    connect(settings_, &QPushButton::clicked, this, [this] { if (onSettings) onSettings(); });
    connect(delete_, &QPushButton::clicked, this, [this] { if (onDelete) onDelete(); });
    // The first run's synchronous changes are drawn once, by the refresh below.
    model_->reload(refreshToken);
    connect(model_, &AppRowModel::changed, this, &AppRowView::refresh);
    refresh();
}

// Most rows never show a note, an action or the spacer's edit button: those parts are made the
// first time they are shown or asked for, in their place in the row, the tab order and the
// order screen readers read.
void AppRowView::placePart(QWidget* part)
{
    // The row's full order from front to back, with null for parts not made yet. The caller must
    // already have stored the part in its member, or the search won't find it, and put it in a
    // layout, since stacking and tab order need widgets of the same window.
    const QWidget* order[] = {icon_, name_, noteButton_, action_, note_, settings_, edit_, delete_};
    const auto at = std::find(std::begin(order), std::end(order), part);
    // Goes under the nearest later part that exists. An action button made on a row without note
    // or edit button is placed just under settings_.
    for (auto next = at + 1; next != std::end(order); ++next)
        if (*next) {
            part->stackUnder(const_cast<QWidget*>(*next));
            break;
        }
    // The note is a label and takes no place in the tab order.
    if (part == note_)
        return;
    // Right after the part before it (the name label at least). That label takes no focus, which
    // QWidget::setTabOrder refuses to order after: it may for the call only.
    QWidget* before = nullptr;
    // Walks back to the nearest earlier part that exists. It ends at name_ at the latest, so
    // `before` is set for each part made on demand.
    for (auto previous = at; !before && previous != std::begin(order);)
        before = const_cast<QWidget*>(*--previous);
    const Qt::FocusPolicy policy = before->focusPolicy();
    if (policy == Qt::NoFocus)
        before->setFocusPolicy(Qt::TabFocus);
    QWidget::setTabOrder(before, part);
    before->setFocusPolicy(policy);
}

QPushButton* AppRowView::noteButtonPart()
{
    if (!noteButton_) {
        noteButton_ = symbolButton("App note - Click to edit", "App note - Click to edit");
        noteButton_->setVisible(false);
        // Index 1 is right after the name and ahead of the stretch.
        nameLine_->insertWidget(1, noteButton_);
        connect(noteButton_, &QPushButton::clicked, this, [this] { if (onSettings) onSettings(); });
        placePart(noteButton_);
    }
    return noteButton_;
}

QPushButton* AppRowView::actionPart()
{
    if (!action_) {
        action_ = symbolButton({}, {});
        action_->setVisible(false);
        // The place depends on whether the note button exists. If that one is made later, it goes
        // in at 1 and pushes the action to 2, so the order comes out the same either way.
        nameLine_->insertWidget(noteButton_ ? 2 : 1, action_);
        connect(action_, &QPushButton::clicked, this, [this] { if (onSettings) onSettings(); });
        placePart(action_);
    }
    return action_;
}

QLabel* AppRowView::notePart()
{
    if (!note_) {
        note_ = ui::plainTextLabel(QString());
        note_->setVisible(false);
        note_->setFont(actionviews::styledFont(note_->font(), actionviews::TextStyle::caption));
        note_->setWordWrap(true);
        // At most two lines of the note.
        note_->setMaximumHeight(QFontMetrics(note_->font()).lineSpacing() * 2 + 2);
        column_->addWidget(note_);
        placePart(note_);
    }
    return note_;
}

QPushButton* AppRowView::editPart()
{
    if (!edit_) {
        edit_ = symbolButton("Edit custom spacer", "Edit custom spacer");
        edit_->setVisible(false);
        // Puts the button between settings and delete.
        layout_->insertWidget(layout_->indexOf(settings_) + 1, edit_);
        connect(edit_, &QPushButton::clicked, this, [this] { if (onEditCustomSpace) onEditCustomSpace(); });
        placePart(edit_);
    }
    return edit_;
}

void AppRowView::refresh()
{
    // Brings every part in line with the model and the current theme. It runs on each change and
    // hover, so most setters are skipped when their value is already shown.
    const auto colors = currentThemeColors();
    const bool dark = currentColorScheme() == ColorScheme::dark;
    const QColor secondary = themeColor(colors.secondaryTextColor);
    const QColor tint = dark ? themeColor(colors.primaryColor) : secondary;
    const qreal dpr = devicePixelRatioF();

    QPixmap pixmap;
    // Three cases: a symbol, a loaded image, or no icon yet, which shows a smaller generic symbol.
    if (const auto& icon = model_->icon()) {
        if (!icon->symbol.empty())
            pixmap = cachedSymbol(icon->symbol, 32, secondary, dpr);
        else
            pixmap = icon->image.pixmap(QSize(40, 40), dpr);
    } else {
        pixmap = cachedSymbol("app.fill", 24, dark ? themeColor(colors.accentColor) : secondary, dpr);
    }
    if (pixmap.cacheKey() != icon_->pixmap().cacheKey())
        icon_->setPixmap(pixmap);
    icon_->setAccessibleName(model_->icon() && !model_->icon()->symbol.empty() ? QString::fromStdString(model_->icon()->symbol)
                                                                              : QString("icon"));
    const QString name = QString::fromStdString(model_->shownName());
    if (name != name_->fullText())
        name_->setFullText(name);
    setAccessibleName(name);
    // Colours through the palette: a style sheet here would undo the label's font.
    setTextColor(name_, themeColor(colors.textColor));

    const bool hasNote = !model_->notePreview().empty();
    // Once made, the parts must also be updated when the note goes away, or they would stay
    // visible. A row that never had a note makes neither of them.
    if (hasNote || noteButton_) {
        noteButtonPart()->setVisible(hasNote);
        setSymbol(noteButton_, "text.bubble", tint);
        notePart()->setVisible(hasNote);
        const QString noteText = QString::fromStdString(model_->notePreview());
        // The accessible name holds the text last shown, so it serves as the record to compare
        // with.
        if (noteText != note_->accessibleName())
            ui::setPlainText(note_, noteText);
        note_->setAccessibleName(noteText);
        setTextColor(note_, secondary);
    }

    if (model_->showsActionButton() || action_) {
        actionPart()->setVisible(model_->showsActionButton());
        // The icon name is dereferenced only here, where showsActionButton() guarantees that it is
        // set.
        if (model_->showsActionButton()) {
            const QString tip = QString::fromStdString(model_->actionTooltip());
            ui::setPlainToolTip(action_, tip);
            action_->setAccessibleName(tip);
            setSymbol(action_, *model_->customActionIconName(), tint);
        }
    }

    // Until a name is loaded the buttons use the URL, so that a screen reader says which entry
    // they act on rather than "Loading...".
    const QString plainName = QString::fromStdString(model_->displayName().empty() ? model_->url() : model_->displayName());
    settings_->setVisible(model_->showsSettingsButton());
    settings_->setAccessibleName("Configure " + plainName);
    setSymbol(settings_, "gear", tint);
    if (model_->showsEditButton() || edit_) {
        editPart()->setVisible(model_->showsEditButton());
        setSymbol(edit_, "square.and.pencil", tint);
    }
    delete_->setAccessibleName("Remove " + plainName);
    // The dark scheme always uses the warning colour; the light one does so only under the
    // pointer.
    const QColor deleteColor = dark || isDeleteHovered_ ? themeColor(colors.destructiveColor) : secondary;
    setSymbol(delete_, "xmark.circle.fill", deleteColor);
}

bool AppRowView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == delete_ && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        // Hover is recorded only outside the dark scheme, where the colour would be the same
        // anyway.
        isDeleteHovered_ = event->type() == QEvent::Enter && currentColorScheme() != ColorScheme::dark;
        refresh();
    }
    // The event is only observed, so the button still gets it for its own hover handling.
    return QWidget::eventFilter(watched, event);
}

} // namespace tarnwick
