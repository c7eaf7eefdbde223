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
#include <QStyle>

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

} // namespace

DockWindow::DockWindow(const DockState& state)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setWindowTitle("Dock");
    const QString edge = QString::fromStdString(state.orientation);
    const bool vertical = edge == "left" || edge == "right";
    auto* layout = new QBoxLayout(vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);

    std::string section;
    for (const auto& tile : state.tiles) {
        if (!section.empty() && tile.section != section) {
            auto* divider = new QFrame(this);
            divider->setFrameShape(vertical ? QFrame::HLine : QFrame::VLine);
            layout->addWidget(divider);
        }
        section = tile.section;
        if (tile.kind == "spacer" || tile.kind == "small-spacer") {
            const int gap = tile.kind == "spacer" ? kTile : kTile / 2;
            layout->addSpacing(gap);
            continue;
        }
        auto* icon = new QLabel(this);
        icon->setPixmap(tileIcon(tile, style()));
        icon->setFixedSize(kTile, kTile);
        icon->setToolTip(QString::fromStdString(tile.label.value_or(tile.url.value_or(""))));
        layout->addWidget(icon);
    }
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(40, 40, 40, 220));
    setPalette(palette);
    adjustSize();
    placeOnScreen(vertical, edge);
}

void DockWindow::placeOnScreen(bool vertical, const QString& edge)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    const QSize size = sizeHint();
    if (vertical) {
        const int x = edge == "left" ? area.left() : area.right() - size.width() + 1;
        move(x, area.top() + (area.height() - size.height()) / 2);
    } else {
        move(area.left() + (area.width() - size.width()) / 2, area.bottom() - size.height() + 1);
    }
}

} // namespace tarnwick::dockkit
