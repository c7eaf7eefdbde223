#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tarnwick");
    QApplication::setOrganizationDomain("ovrin.com");
    // The menu-bar shell is not built yet; the process starts and idles like a status-item app.
    return app.exec();
}
