#pragma once
// The Dock's window: one tile per item along the screen edge named by "orientation", the
// application's icon as the workspace shows it, a gap for spacers and the label on hover; after
// a divider, the running applications that have no tile of their own. A primary click on such a
// tile asks its application to reopen, a secondary click shows the application's Dock menu.
#include "RunningApps.h"
#include "macstubs/dockstate/DockState.h"

#include <QWidget>

#include <functional>
#include <vector>

class QBoxLayout;

namespace tarnwick::dockkit {

class DockWindow : public QWidget {
public:
    explicit DockWindow(const DockState& state);

    // Replaces the running tiles (the window grows or shrinks to fit).
    void setRunningApps(std::vector<RunningApp> apps);
    // The running applications with their tiles' frames on the screen.
    std::vector<DockStateRunningApp> runningState() const;
    // Called when the tiles moved on the screen (a move, a resize, new tiles).
    std::function<void()> onFramesChanged;

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    void placeOnScreen(bool vertical, const QString& edge);

    DockState state_;
    std::vector<RunningApp> running_;
    std::vector<QWidget*> runningTiles_;
    QBoxLayout* layout_ = nullptr;
    bool vertical_ = false;
    // Set while the tiles are laid out and the window placed: the sizes and places in between are
    // never published, only the final ones.
    bool laying_ = false;
};

} // namespace tarnwick::dockkit
