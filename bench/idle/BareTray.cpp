// The baseline of the idle benchmark: a bare Qt tray program whose icon sits in the same menu bar
// with a menu of as many rows as Tarnwick has presets, and nothing else.
//
//   tw_bench_idle_tray [ROWS]     (1,000 rows unless told)
#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cstdlib>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000;

    QMenu menu;
    menu.addAction("Presets")->setEnabled(false);
    for (int i = 1; i <= rows; ++i)
        menu.addAction(QString("Preset %1").arg(i, 4, 10, QLatin1Char('0')));
    menu.addSeparator();
    QObject::connect(menu.addAction("Quit"), &QAction::triggered, &app, &QApplication::quit);

    QPixmap image(22, 22);
    image.fill(Qt::black);
    QSystemTrayIcon tray{QIcon(image)};
    tray.setToolTip("Bare tray");
    tray.setContextMenu(&menu);
    tray.show();
    return app.exec();
}
