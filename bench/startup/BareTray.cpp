// The least a Qt program can do to show a status item with a menu of a given size: an 18-point
// icon and a menu of the rows Tarnwick's status menu has with that many presets (four above the
// presets, five below; past the first twenty, the presets in a "More Presets" submenu). Nothing
// else: no store, no settings, no services.
//
//   tw_bench_startup_bare <presets>
#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cstdlib>

int main(int argc, char** argv)
{
    const int presets = argc > 1 ? std::atoi(argv[1]) : 0;
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap image(18, 18);
    image.fill(Qt::black);
    QSystemTrayIcon tray;
    QMenu menu;
    tray.setIcon(QIcon(image));
    tray.show();
    menu.addAction("Show App");
    menu.addSeparator();
    menu.addAction("Tarnwick Presets")->setEnabled(false);
    menu.addSeparator();
    QMenu more("More Presets");
    for (int i = 0; i < presets; ++i)
        QObject::connect((i < 20 ? menu : more).addAction(QString("Preset %1").arg(i)), &QAction::triggered, [] {});
    if (presets > 20)
        menu.addMenu(&more);
    menu.addSeparator();
    for (const char* row : {"Relocate Locked Dock", "Check for Updates", "Settings"})
        menu.addAction(row);
    // Quits, as Tarnwick's does: the benchmark chooses the last row to tell that it is there.
    QObject::connect(menu.addAction("Quit"), &QAction::triggered, &app, &QApplication::quit);
    tray.setContextMenu(&menu);
    return app.exec();
}
