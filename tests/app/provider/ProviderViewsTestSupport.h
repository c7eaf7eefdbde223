#pragma once
// Offscreen widgets in the provider's view tests: the program's one QApplication and screenshots
// under build/screenshots (or ./screenshots without TARNWICK_BUILD_DIR).
#include <QApplication>
#include <QDir>
#include <QString>
#include <QWidget>

#include <cstdlib>
#include <string>

namespace tarnwick::testing {

// Makes the QApplication on first use; `program` is its argv[0].
inline void ensureQApplication(const char* program)
{
    static int argc = 1;
    static std::string name;
    static char* argv[] = {nullptr, nullptr};
    if (qApp)
        return;
    name = program;
    argv[0] = name.data();
    new QApplication(argc, argv);
}

// `widget` as drawn, into screenshots/<name>.png.
inline void screenshot(QWidget* widget, const QString& name)
{
    const char* build = std::getenv("TARNWICK_BUILD_DIR");
    const auto dir = QDir(build ? QString::fromLocal8Bit(build) : QDir::currentPath()).filePath("screenshots");
    QDir().mkpath(dir);
    widget->grab().save(dir + "/" + name + ".png");
}

} // namespace tarnwick::testing
