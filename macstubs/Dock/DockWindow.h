#pragma once
// The Dock's window: one tile per item along the screen edge named by "orientation", the
// application's icon as the workspace shows it, a gap for spacers and the label on hover.
#include "macstubs/dockstate/DockState.h"

#include <QWidget>

namespace tarnwick::dockkit {

class DockWindow : public QWidget {
public:
    explicit DockWindow(const DockState& state);

private:
    void placeOnScreen(bool vertical, const QString& edge);
};

} // namespace tarnwick::dockkit
