#include "app/shellui/QtStatusBar.h"

#include "app/ui/ImageResources.h"
#include "app/ui/PlainText.h"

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

namespace tarnwick {

namespace {

QPointer<QMenu> g_currentMenu;
QPointer<QSystemTrayIcon> g_currentTray;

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

// A menu text from data, shown as written: "&" would mark the next letter as the mnemonic, a
// tab would move the rest into the shortcut column and a reordering mark would turn the rest
// around. Elided to `maxWidth` in `metrics` when given.
QString plainMenuText(const std::string& text, const QFontMetrics* metrics = nullptr, int maxWidth = 0)
{
    QString shown = ui::withBidiControlsVisible(QString::fromStdString(text));
    for (QChar& c : shown)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    if (metrics)
        shown = metrics->elidedText(shown, Qt::ElideMiddle, maxWidth);
    shown.replace(QLatin1Char('&'), QLatin1String("&&"));
    return shown;
}

class QtStatusItem final : public StatusItem {
public:
    explicit QtStatusItem(std::function<void(const StatusMenuItem&)> perform)
        : perform_(std::move(perform)), tray_(new QSystemTrayIcon), menu_(new QMenu)
    {
        menu_->setAccessibleName("Tarnwick");
        // An elided row shows its whole title in its tooltip.
        menu_->setToolTipsVisible(true);
        tray_->setToolTip("Tarnwick");
        tray_->setContextMenu(menu_.get());
        QObject::connect(tray_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                popUp();
        });
        pulse_.setInterval(kPulseHalfCycleMs);
        QObject::connect(&pulse_, &QTimer::timeout, [this] {
            ++pulseStep_;
            tray_->setIcon(pulseStep_ % 2 ? fadedIcon(icon_) : icon_);
            if (pulseStep_ >= kPulseHalfCycles)
                pulse_.stop();
        });
        g_currentMenu = menu_.get();
        g_currentTray = tray_.get();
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
        icon_ = statusIcon(image);
        tray_->setIcon(icon_);
        tray_->show();
    }

    StatusImage image() const override { return image_; }

    void setMenu(StatusMenu menu) override
    {
        menu_->clear();
        rows_ = std::move(menu);
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const StatusMenuItem& row = rows_[i];
            if (row.isSeparator()) {
                menu_->addSeparator();
                continue;
            }
            const QFontMetrics metrics(menu_->font());
            QString text = plainMenuText(row.title, &metrics, kMaxTitleWidth);
            const bool elided = metrics.horizontalAdvance(QString::fromStdString(row.title)) > kMaxTitleWidth;
            // The shortcut run goes into the menu's shortcut column, right-aligned and quieter.
            if (row.attributedTitle.size() == 2)
                text += "\t" + plainMenuText(row.attributedTitle[1].text);
            QAction* action = menu_->addAction(text);
            if (elided)
                action->setToolTip(ui::plainToolTip(QString::fromStdString(row.title)));
            action->setEnabled(row.enabled);
            if (!row.keyEquivalent.empty())
                action->setShortcut(QKeySequence(QString("Ctrl+") + QString::fromStdString(row.keyEquivalent).toUpper()));
            QObject::connect(action, &QAction::triggered, [this, i] {
                // The menu may be rebuilt by what the row does, so run a copy.
                StatusMenuItem row = rows_.at(i);
                perform_(row);
            });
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
    void popUp()
    {
        QRect icon = tray_->geometry();
        QPoint at = icon.isValid() ? icon.bottomLeft() + QPoint(0, 1) : QCursor::pos();
        menu_->popup(at);
        menu_->activateWindow();
    }

    std::function<void(const StatusMenuItem&)> perform_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<QMenu> menu_;
    StatusMenu rows_;
    StatusImage image_;
    QIcon icon_;
    QTimer pulse_;
    int pulseStep_ = 0;
    std::string autosaveName_;
};

} // namespace

QtStatusBar::QtStatusBar(std::function<void(const StatusMenuItem&)> perform) : perform_(std::move(perform)) {}

std::unique_ptr<StatusItem> QtStatusBar::createItem()
{
    return std::make_unique<QtStatusItem>(perform_);
}

QMenu* QtStatusBar::currentMenu()
{
    return g_currentMenu.data();
}

QSystemTrayIcon* QtStatusBar::currentTrayIcon()
{
    return g_currentTray.data();
}

} // namespace tarnwick
