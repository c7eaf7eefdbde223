#include "DockWindow.h"

#include "platform/foundation/Url.h"
#include "platform/workspaceicon/WorkspaceIcon.h"

#include <QBoxLayout>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>

#include "DockMenuClient.h"

#include <algorithm>

namespace tarnwick::dockkit {

namespace {

constexpr int kTile = 56;

// A rounded square in a colour taken from the name, with its first letter: for applications
// that ship no icon Qt can read.
QPixmap genericIcon(const QString& name)
{
    QPixmap pixmap(kTile, kTile);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor::fromHsv(static_cast<int>(qHash(name) % 360), 140, 200));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(4, 4, kTile - 8, kTile - 8), 12, 12);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(kTile / 2);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, name.left(1).toUpper());
    return pixmap;
}

QPixmap tileIcon(const DockStateTile& tile, QStyle* style)
{
    const QString label = QString::fromStdString(tile.label.value_or(""));
    if (tile.kind == "application" && tile.url) {
        // The workspace's icon, as the Dock shows it: a custom spacer's designed label, or a
        // generic application icon for a bundle without one.
        if (auto url = platform::Url::parse(*tile.url); url && url->isFileURL()) {
            QImage icon = platform::workspaceIconForFile(url->filePath());
            return QPixmap::fromImage(icon.scaled(kTile, kTile, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        }
        return genericIcon(label);
    }
    auto standard = [style](QStyle::StandardPixmap which) {
        return style->standardIcon(which).pixmap(kTile, kTile).scaled(kTile, kTile, Qt::KeepAspectRatio,
                                                                     Qt::SmoothTransformation);
    };
    if (tile.kind == "folder")
        return standard(QStyle::SP_DirIcon);
    if (tile.kind == "file")
        return standard(QStyle::SP_FileIcon);
    if (tile.kind == "url")
        return standard(QStyle::SP_DriveNetIcon);
    return genericIcon(label);
}


// A running application's tile: reopen on a primary click, its Dock menu on a secondary one.
class RunningTile final : public QLabel {
public:
    RunningTile(const RunningApp& app, QWidget* parent) : QLabel(parent), app_(app)
    {
        setAccessibleName(QString::fromStdString(app.name));
        setToolTip(QString::fromStdString(app.name));
    }

protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    // On release, as the button's own grab has ended by then and the menu can take the pointer
    // and the keyboard.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (!rect().contains(event->position().toPoint()))
            return;
        if (event->button() == Qt::LeftButton)
            sendReopen(app_.endpoint);
        else if (event->button() == Qt::RightButton)
            showDockMenu(event->globalPosition().toPoint());
    }

private:
    void showDockMenu(QPoint at)
    {
        auto model = requestDockMenu(app_.endpoint);
        if (!model)
            return;
        QMenu menu(this);
        std::vector<QAction*> actions;
        for (const auto& row : model->rows) {
            if (row.separator) {
                actions.push_back(menu.addSeparator());
                continue;
            }
            QString text = QString::fromStdString(row.title);
            if (!row.shortcut.empty())
                text += "\t" + QString::fromStdString(row.shortcut);
            QAction* action = menu.addAction(text);
            action->setEnabled(row.enabled);
            actions.push_back(action);
        }
        QAction* chosen = menu.exec(at);
        if (!chosen)
            return;
        auto it = std::find(actions.begin(), actions.end(), chosen);
        if (it != actions.end())
            sendDockMenuChoice(app_.endpoint, model->serial, static_cast<std::size_t>(it - actions.begin()));
    }

    RunningApp app_;
};

} // namespace

DockWindow::DockWindow(const DockState& state)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), state_(state)
{
    setWindowTitle("Dock");
    const QString edge = QString::fromStdString(state.orientation);
    vertical_ = edge == "left" || edge == "right";
    layout_ = new QBoxLayout(vertical_ ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this);
    layout_->setContentsMargins(6, 6, 6, 6);
    layout_->setSpacing(4);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(40, 40, 40, 220));
    setPalette(palette);
    build();
}

void DockWindow::build()
{
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    runningTiles_.clear();

    std::string section;
    for (const auto& tile : state_.tiles) {
        if (!section.empty() && tile.section != section) {
            auto* divider = new QFrame(this);
            divider->setFrameShape(vertical_ ? QFrame::HLine : QFrame::VLine);
            layout_->addWidget(divider);
        }
        section = tile.section;
        if (tile.kind == "spacer" || tile.kind == "small-spacer") {
            const int gap = tile.kind == "spacer" ? kTile : kTile / 2;
            layout_->addSpacing(gap);
            continue;
        }
        auto* icon = new QLabel(this);
        icon->setPixmap(tileIcon(tile, style()));
        icon->setFixedSize(kTile, kTile);
        icon->setToolTip(QString::fromStdString(tile.label.value_or(tile.url.value_or(""))));
        layout_->addWidget(icon);
    }
    if (!running_.empty()) {
        auto* divider = new QFrame(this);
        divider->setFrameShape(vertical_ ? QFrame::HLine : QFrame::VLine);
        layout_->addWidget(divider);
    }
    for (const auto& app : running_) {
        auto* icon = new RunningTile(app, this);
        QPixmap pixmap = genericIcon(QString::fromStdString(app.name));
        if (auto url = platform::Url::parse(app.bundleURL); url && url->isFileURL()) {
            QImage image = platform::workspaceIconForFile(url->filePath());
            if (!image.isNull())
                pixmap = QPixmap::fromImage(image.scaled(kTile, kTile, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        }
        icon->setPixmap(pixmap);
        icon->setFixedSize(kTile, kTile);
        layout_->addWidget(icon);
        runningTiles_.push_back(icon);
    }
    // Children added to a window already on screen stay hidden (and out of the layout) until shown.
    for (int i = 0; i < layout_->count(); ++i)
        if (QWidget* widget = layout_->itemAt(i)->widget())
            widget->show();
    // A resize publishes tiles at the old place before the move re-centres the window: a reader
    // in between would click where no tile is.
    laying_ = true;
    layout_->invalidate();
    layout_->activate();
    adjustSize();
    placeOnScreen(vertical_, QString::fromStdString(state_.orientation));
    laying_ = false;
    if (onFramesChanged)
        onFramesChanged();
}

void DockWindow::setRunningApps(std::vector<RunningApp> apps)
{
    const bool same = apps.size() == running_.size() &&
                      std::equal(apps.begin(), apps.end(), running_.begin(), [](const auto& a, const auto& b) {
                          return a.pid == b.pid && a.bundleURL == b.bundleURL && a.name == b.name;
                      });
    if (same)
        return;
    running_ = std::move(apps);
    build();
}

std::vector<DockStateRunningApp> DockWindow::runningState() const
{
    std::vector<DockStateRunningApp> out;
    for (std::size_t i = 0; i < running_.size(); ++i) {
        DockStateRunningApp app{running_[i].pid, running_[i].bundleIdentifier, running_[i].name, std::nullopt};
        if (i < runningTiles_.size() && isVisible()) {
            const QWidget* tile = runningTiles_[i];
            const QPoint origin = tile->mapToGlobal(QPoint(0, 0));
            app.frame = DockStateRunningApp::Frame{origin.x(), origin.y(), tile->width(), tile->height()};
        }
        out.push_back(std::move(app));
    }
    return out;
}

void DockWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (onFramesChanged && !laying_)
        onFramesChanged();
}

void DockWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (onFramesChanged && !laying_)
        onFramesChanged();
}

void DockWindow::placeOnScreen(bool vertical, const QString& edge)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    const QSize size = this->size();
    if (vertical) {
        const int x = edge == "left" ? area.left() : area.right() - size.width() + 1;
        move(x, area.top() + (area.height() - size.height()) / 2);
    } else {
        move(area.left() + (area.width() - size.width()) / 2, area.bottom() - size.height() + 1);
    }
}

} // namespace tarnwick::dockkit
