// screencapture FILE.png: saves the primary screen of the display ($DISPLAY through Qt's xcb
// platform unless QT_QPA_PLATFORM says otherwise) as a PNG file.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: screencapture FILE.png\n");
        return 64;
    }
    if (!std::getenv("QT_QPA_PLATFORM") || std::string(std::getenv("QT_QPA_PLATFORM")) == "offscreen")
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "screencapture: no screen\n");
        return 1;
    }
    if (!screen->grabWindow(0).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "screencapture: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
