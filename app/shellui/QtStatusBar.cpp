#include "app/shellui/QtStatusBar.h"

#include "app/ui/ImageResources.h"
#include "app/ui/PlainText.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Text.h"

#include <QAction>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

namespace {

platform::NoDestructor<QPointer<QMenu>> g_currentMenu;
platform::NoDestructor<QPointer<QSystemTrayIcon>> g_currentTray;

constexpr int kPulseHalfCycleMs = 800;
constexpr int kPulseHalfCycles = 12; // six repeats, each there and back

// The status image as drawn: 18 by 18 points, tinted for the scope fallback.
QIcon statusIcon(const StatusImage& image)
{
    QIcon base = resourceIcon(image.resource);
    const QSize size(kStatusImageSize, kStatusImageSize);
    QPixmap pixmap = base.pixmap(size);
    if (image.tintedForScope) {
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.fillRect(pixmap.rect(), QColor(0, 122, 255, 153));
    }
    return QIcon(pixmap);
}

QIcon fadedIcon(const QIcon& icon)
{
    const QSize size(kStatusImageSize, kStatusImageSize);
    QPixmap source = icon.pixmap(size);
    QPixmap faded(source.size());
    faded.fill(Qt::transparent);
    QPainter painter(&faded);
    painter.setOpacity(0.5);
    painter.drawPixmap(0, 0, source);
    return QIcon(faded);
}

// The widest a row's title is drawn; a longer one (a preset's name) is elided in the middle, so
// the menu stays well within the screen.
constexpr int kMaxTitleWidth = 320;

// A menu text from data, shown as written and spelled as names are everywhere: "&" would mark the
// next letter as the mnemonic, a tab would move the rest into the shortcut column and a reordering
// mark would turn the rest around. Elided to `maxWidth` in `metrics` when given.
QString plainMenuText(const std::string& text, const QFontMetrics* metrics = nullptr, int maxWidth = 0)
{
    QString shown = QString::fromStdString(platform::spelledName(text));
    if (metrics)
        shown = metrics->elidedText(shown, Qt::ElideMiddle, maxWidth);
    shown.replace(QLatin1Char('&'), QLatin1String("&&"));
    return shown;
}

// Whether two rows are shown alike (what they do may differ: a row keeps its action and is given
// the new row's work).
bool shownAlike(const StatusMenuItem& a, const StatusMenuItem& b)
{
    return a.kind == b.kind && a.title == b.title && a.attributedTitle == b.attributedTitle
        && a.keyEquivalent == b.keyEquivalent && a.enabled == b.enabled;
}

// The menu's font as the rows' titles are measured in.
struct TitleFont {
    explicit TitleFont(const QFont& font) : metrics(font), widestCharacter(metrics.maxWidth()) {}
    QFontMetrics metrics;
    int widestCharacter;
};

// A row's title as the menu shows it: elided in the middle to kMaxTitleWidth, and whether it was.
// A title of few Latin-1 characters fits however wide its letters are, so it is not measured.
std::pair<QString, bool> rowTitle(const std::string& title, const TitleFont& font)
{
    QString shown = plainMenuText(title);
    const bool latin1 = std::all_of(shown.begin(), shown.end(), [](QChar c) { return c.unicode() < 0x100; });
    if (latin1 && shown.size() * font.widestCharacter <= kMaxTitleWidth)
        return {shown, false};
    const QFontMetrics& metrics = font.metrics;
    QString elided = plainMenuText(title, &metrics, kMaxTitleWidth);
    const bool shortened = elided != shown;
    return {std::move(elided), shortened};
}

// Makes `menu` show `wanted`, in order, touching only the actions between the ends the two share;
// one action moved from one end of that stretch to the other is moved alone.
void showActions(QMenu* menu, const QList<QAction*>& wanted)
{
    const QList<QAction*> shown = menu->actions();
    if (shown == wanted)
        return;
    qsizetype head = 0;
    while (head < shown.size() && head < wanted.size() && shown[head] == wanted[head])
        ++head;
    qsizetype tail = 0;
    while (tail < shown.size() - head && tail < wanted.size() - head
           && shown[shown.size() - 1 - tail] == wanted[wanted.size() - 1 - tail])
        ++tail;
    const QList<QAction*> gone = shown.mid(head, shown.size() - tail - head);
    const QList<QAction*> come = wanted.mid(head, wanted.size() - tail - head);
    QAction* before = tail > 0 ? shown[shown.size() - tail] : nullptr;
    if (gone.size() == come.size() && gone.size() >= 2) {
        const qsizetype n = gone.size();
        if (gone.front() == come.back() && gone.mid(1) == come.first(n - 1)) {
            menu->removeAction(gone.front());
            menu->insertAction(before, gone.front());
            return;
        }
        if (gone.back() == come.front() && gone.first(n - 1) == come.mid(1)) {
            menu->removeAction(gone.back());
            menu->insertAction(gone.front(), gone.back());
            return;
        }
    }
    for (QAction* action : gone)
        menu->removeAction(action);
    menu->insertActions(before, come);
}

// A menu kept within its screen. Qt places a scrolling submenu taller than the screen below the
// screen's bottom, without height, where no pointer reaches it: shown, it is moved back onto the
// screen with the screen's height, and scrolls there.
class ScreenHighMenu final : public QMenu {
public:
    using QMenu::QMenu;

protected:
    void showEvent(QShowEvent* event) override
    {
        QMenu::showEvent(event);
        const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
        if (!shown)
            return;
        const QRect room = shown->availableGeometry();
        QRect frame = geometry();
        if (frame.height() > 0 && room.contains(frame))
            return;
        frame.setHeight(std::min(sizeHint().height(), room.height()));
        frame.moveTop(std::clamp(frame.top(), room.top(), room.bottom() - frame.height() + 1));
        setGeometry(frame);
    }
};

} // namespace

// A status menu's Qt menu and the rows it shows. Rows shown alike keep their actions: a preset
// created, renamed or deleted changes its own row, one moved moves its action, and only rows that
// differ are made anew.
//
// A large library's presets past the first kTopLevelPresets are rows of a "More Presets" submenu
// where the next one would be, so the menu fits the screen with every command on it; that
// submenu, like every menu of the application, scrolls when it is taller than the screen.
class QtStatusMenu {
public:
    static constexpr std::size_t kTopLevelPresets = 20;

    explicit QtStatusMenu(std::function<void(const StatusMenuItem&)> perform)
        : perform_(std::move(perform)), menu_(new QMenu), more_(new ScreenHighMenu("More Presets"))
    {
        menu_->setAccessibleName("Tarnwick");
        more_->setAccessibleName("More Presets");
        moreRow_ = more_->menuAction();
        // An elided row shows its whole title in its tooltip.
        for (QMenu* menu : {menu_.get(), more_.get()}) {
            menu->setToolTipsVisible(true);
            // One connection for every row: a large library's rows are made faster without one each.
            QObject::connect(menu, &QMenu::triggered, [this, menu](QAction* action) {
                // A row of the submenu chosen with the pointer is told by the menu that opened it too.
                if (!action->associatedObjects().contains(menu))
                    return;
                const auto at = std::find(actions_.begin(), actions_.end(), action);
                if (at == actions_.end() || action->isSeparator())
                    return;
                // The menu may be changed by what the row does, so run a copy.
                StatusMenuItem row = rows_.at(static_cast<std::size_t>(at - actions_.begin()));
                perform_(row);
            });
        }
    }

    QMenu* menu() const { return menu_.get(); }

    void setRows(StatusMenu menu) { replaceRows(0, rows_.size(), std::move(menu)); }

    // Rows [first, first + count) become `menu`; only the rows among them that differ are made anew.
    void replaceRows(std::size_t first, std::size_t count, StatusMenu menu)
    {
        count = std::min(count, rows_.size() - std::min(first, rows_.size()));
        first = std::min(first, rows_.size());
        const std::size_t oldCount = count, newCount = menu.size();
        std::size_t head = 0;
        while (head < oldCount && head < newCount && shownAlike(rows_[first + head], menu[head]))
            ++head;
        std::size_t tail = 0;
        while (tail < oldCount - head && tail < newCount - head
               && shownAlike(rows_[first + oldCount - 1 - tail], menu[newCount - 1 - tail]))
            ++tail;
        // The rows that differ: [from, oldEnd) of the menu's rows, [head, newEnd) of `menu`.
        const std::size_t from = first + head, oldEnd = first + oldCount - tail, newEnd = newCount - tail;
        if (!moveOneRow(menu, from, oldEnd, head, newEnd)) {
            for (std::size_t i = from; i < oldEnd; ++i)
                delete actions_[i];
            std::vector<QAction*> made;
            made.reserve(newEnd - head);
            const TitleFont font(menu_->font());
            for (std::size_t i = head; i < newEnd; ++i)
                made.push_back(makeAction(menu[i], font));
            actions_.erase(actions_.begin() + static_cast<std::ptrdiff_t>(from),
                           actions_.begin() + static_cast<std::ptrdiff_t>(oldEnd));
            actions_.insert(actions_.begin() + static_cast<std::ptrdiff_t>(from), made.begin(), made.end());
        }
        const auto at = rows_.begin() + static_cast<std::ptrdiff_t>(first);
        if (first == 0 && oldCount == rows_.size()) {
            rows_ = std::move(menu);
        } else if (oldCount == newCount) {
            std::move(menu.begin(), menu.end(), at);
        } else {
            rows_.erase(at, at + static_cast<std::ptrdiff_t>(oldCount));
            rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(first), std::make_move_iterator(menu.begin()),
                         std::make_move_iterator(menu.end()));
        }
        placeRows();
    }

private:
    // Every row's action in its menu, in the rows' order: presets past the bound in the submenu,
    // whose row stands where the first of them would.
    void placeRows()
    {
        QList<QAction*> top, rest;
        top.reserve(static_cast<qsizetype>(std::min(actions_.size(), kTopLevelPresets + 16)));
        std::size_t presets = 0;
        for (std::size_t i = 0; i < actions_.size(); ++i) {
            if (rows_[i].action != StatusMenuAction::switchPreset || presets++ < kTopLevelPresets) {
                top.push_back(actions_[i]);
                continue;
            }
            if (rest.isEmpty())
                top.push_back(moreRow_);
            rest.push_back(actions_[i]);
        }
        showActions(menu_.get(), top);
        showActions(more_.get(), rest);
    }

    QAction* makeAction(const StatusMenuItem& row, const TitleFont& font)
    {
        auto* action = new QAction(menu_.get());
        if (row.isSeparator()) {
            action->setSeparator(true);
            return action;
        }
        auto [text, elided] = rowTitle(row.title, font);
        // The shortcut run goes into the menu's shortcut column, right-aligned and quieter.
        if (row.attributedTitle.size() == 2)
            text += "\t" + plainMenuText(row.attributedTitle[1].text);
        action->setText(text);
        if (elided)
            action->setToolTip(ui::plainToolTip(QString::fromStdString(row.title)));
        action->setEnabled(row.enabled);
        if (!row.keyEquivalent.empty())
            action->setShortcut(QKeySequence(QString("Ctrl+") + QString::fromStdString(row.keyEquivalent).toUpper()));
        return action;
    }

    // When the rows that differ, [from, oldEnd) shown and [newFrom, newEnd) of `menu` wanted, are
    // one row moved from one end of them to the other, moves its action and says so.
    bool moveOneRow(const StatusMenu& menu, std::size_t from, std::size_t oldEnd, std::size_t newFrom,
                    std::size_t newEnd)
    {
        const std::size_t count = oldEnd - from;
        if (count < 2 || newEnd - newFrom != count)
            return false;
        auto shiftedAlike = [&](std::size_t oldFirst, std::size_t newFirst) {
            for (std::size_t k = 0; k + 1 < count; ++k)
                if (!shownAlike(rows_[oldFirst + k], menu[newFirst + k]))
                    return false;
            return true;
        };
        const auto first = actions_.begin() + static_cast<std::ptrdiff_t>(from);
        const auto last = actions_.begin() + static_cast<std::ptrdiff_t>(oldEnd);
        if (shownAlike(rows_[from], menu[newEnd - 1]) && shiftedAlike(from + 1, newFrom)) {
            std::rotate(first, first + 1, last);
            return true;
        }
        if (shownAlike(rows_[oldEnd - 1], menu[newFrom]) && shiftedAlike(from, newFrom + 1)) {
            std::rotate(first, last - 1, last);
            return true;
        }
        return false;
    }

    std::function<void(const StatusMenuItem&)> perform_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QMenu> more_;
    QAction* moreRow_ = nullptr; // more_'s own row in menu_
    StatusMenu rows_;
    // The menu's action of each row, in the rows' order.
    std::vector<QAction*> actions_;
};

namespace {

class QtStatusItem final : public StatusItem {
public:
    explicit QtStatusItem(std::unique_ptr<QtStatusMenu> menu) : tray_(new QSystemTrayIcon), menu_(std::move(menu))
    {
        tray_->setToolTip("Tarnwick");
        // The menu becomes the icon's context menu once it has its rows (see setMenu).
        QObject::connect(tray_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || (reason == QSystemTrayIcon::Context && !hasMenu_))
                popUp();
        });
        pulse_.setInterval(kPulseHalfCycleMs);
        QObject::connect(&pulse_, &QTimer::timeout, [this] {
            ++pulseStep_;
            tray_->setIcon(pulseStep_ % 2 ? fadedShown() : icon_);
            if (pulseStep_ >= kPulseHalfCycles)
                pulse_.stop();
        });
        *g_currentMenu = menu_->menu();
        *g_currentTray = tray_.get();
    }

    ~QtStatusItem() override
    {
        pulse_.stop();
        tray_->hide();
        tray_->setContextMenu(nullptr);
        tray_.reset();
    }

    void setImage(const StatusImage& image) override
    {
        image_ = image;
        icon_ = drawn(image).icon;
        tray_->setIcon(icon_);
        tray_->show();
    }

    StatusImage image() const override { return image_; }

    void replaceRows(std::size_t first, std::size_t count, StatusMenu rows) override
    {
        menu_->replaceRows(first, count, std::move(rows));
    }

    void setMenu(StatusMenu menu) override
    {
        menu_->setRows(std::move(menu));
        if (!hasMenu_) {
            hasMenu_ = true;
            tray_->setContextMenu(menu_->menu());
            if (std::exchange(popUpWhenReady_, false))
                popUp();
        }
    }

    void setAutosaveName(const std::string& name) override { autosaveName_ = name; }

    void addPulse() override
    {
        pulseStep_ = 0;
        pulse_.start();
    }

    void removePulse() override
    {
        pulse_.stop();
        tray_->setIcon(icon_);
    }

private:
    // An image as drawn, and its faded half of the pulse.
    struct Drawn {
        std::string resource;
        bool tintedForScope = false;
        QIcon icon;
        std::optional<QIcon> faded;
    };

    // Each image is drawn once and its pixmaps kept: every save sets the image again, and a new
    // pixmap each time would leave Qt's pixmap cache an entry under a key never asked for again
    // (the entries stay up to the cache's limit, their keys for the process's life). The images
    // are the bundle's few logos, plain or tinted.
    Drawn& drawn(const StatusImage& image)
    {
        for (auto& made : drawn_)
            if (made.resource == image.resource && made.tintedForScope == image.tintedForScope)
                return made;
        return drawn_.emplace_back(Drawn{image.resource, image.tintedForScope, statusIcon(image), std::nullopt});
    }

    const QIcon& fadedShown()
    {
        Drawn& shown = drawn(image_);
        if (!shown.faded)
            shown.faded = fadedIcon(shown.icon);
        return *shown.faded;
    }

    // A click that comes before the menu has its rows opens it once they are in: the icon shows
    // as soon as the shell makes it, while the rows of a large library are still being made.
    void popUp()
    {
        if (!hasMenu_) {
            popUpWhenReady_ = true;
            return;
        }
        QRect icon = tray_->geometry();
        QPoint at = icon.isValid() ? icon.bottomLeft() + QPoint(0, 1) : QCursor::pos();
        menu_->menu()->popup(at);
        menu_->menu()->activateWindow();
    }

    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<QtStatusMenu> menu_;
    bool hasMenu_ = false;
    bool popUpWhenReady_ = false;
    StatusImage image_;
    QIcon icon_;
    std::vector<Drawn> drawn_;
    QTimer pulse_;
    int pulseStep_ = 0;
    std::string autosaveName_;
};

} // namespace

QtStatusBar::QtStatusBar(std::function<void(const StatusMenuItem&)> perform) : perform_(std::move(perform)) {}

QtStatusBar::~QtStatusBar() = default;

std::unique_ptr<StatusItem> QtStatusBar::createItem()
{
    auto menu = prepared_ ? std::move(prepared_) : std::make_unique<QtStatusMenu>(perform_);
    return std::make_unique<QtStatusItem>(std::move(menu));
}

void QtStatusBar::prepareMenu(const StatusMenu& menu)
{
    if (!prepared_)
        prepared_ = std::make_unique<QtStatusMenu>(perform_);
    prepared_->setRows(menu);
}

QMenu* QtStatusBar::currentMenu()
{
    return g_currentMenu->data();
}

QSystemTrayIcon* QtStatusBar::currentTrayIcon()
{
    return g_currentTray->data();
}

} // namespace tarnwick
