// The open panel on a real X display: the non-native dialog answers with the chosen file, and
// with nothing when cancelled.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/ui/FileChooser.h"
#include "app/ui/SettingsFileChooser.h"
#include "tests/support/TempDir.h"

namespace tarnwick::testing {
namespace {

// Finds the panel from outside by looking through the application's top-level widgets. The result
// is null before the panel is shown and after it has closed, so callers must check it.
QFileDialog* openDialog()
{
    for (auto* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

// A home of the test's own: the panel keeps its history in Qt's settings under XDG_CONFIG_HOME.
struct PrivateHome {
    TempDir dir;
    // Both variables read dir, so dir must stay declared first. Members are destroyed in reverse
    // order, so the variables end before the folder they point to.
    ScopedEnv home{"HOME", dir.path().string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / ".config").string()};
};

const FileChooser::Request kOpenRequest{FileChooser::Mode::open, "Select Import File", {"JSON (*.json)"}, {}};

// Opens the panel, lets `act` work on it once it is shown, and returns the answer.
FileChooser::Answer runChooser(const std::function<void(QFileDialog&)>& act,
                               const FileChooser::Request& request = kOpenRequest)
{
    QtFileChooser chooser;
    std::optional<FileChooser::Answer> answer;
    chooser.choose(nullptr, request, [&](const FileChooser::Answer& a) { answer = a; });
    // The limit is real time: if no answer arrives within 20 seconds, the function returns the "no
    // answer" error instead of hanging the test run.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!answer && std::chrono::steady_clock::now() < end) {
        // The dialog needs a running event loop to appear and to answer, and this loop provides it
        // in slices of at most 5 milliseconds.
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // This runs on every turn in which the panel is visible, so act may be called again if its
        // first call did not close the panel. It must tolerate being repeated.
        if (auto* d = openDialog(); d && d->isVisible()) {
            // The tests look up Qt's own "fileNameEdit" field, which exists in the widget dialog
            // but not in a native one.
            EXPECT_TRUE(d->testOption(QFileDialog::DontUseNativeDialog));
            act(*d);
        }
    }
    return answer.value_or(makeUnexpected(std::string("no answer")));
}

TEST(FileChooserTest, AnswersWithTheChosenFileOrNothing)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X display (scripts/with-services starts Xvfb)";
    // Declared before the QApplication, so the application starts with the private home and is
    // destroyed before that home goes away.
    PrivateHome home;
    // QApplication keeps a reference to argc and uses argv for its whole life, so both must
    // outlive it.
    static int argc = 1;
    static char name[] = "tw_tests_app_exchange_x11";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    TempDir dir;
    auto file = dir / "DockPresets.json";
    writeFile(file, "[]");

    auto chosen = runChooser([&](QFileDialog& d) {
        d.setDirectory(QString::fromStdString(dir.path().string()));
        // Typed into the panel's name field, as a user would.
        if (auto* name = d.findChild<QLineEdit*>("fileNameEdit"))
            name->setText(QString::fromStdString(file.string()));
        // QFileDialog makes accept protected, while QDialog has it public. The call is virtual, so
        // QFileDialog's own checks on the typed name still run.
        static_cast<QDialog&>(d).accept();
    });
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(*chosen, std::vector<std::filesystem::path>{file});

    auto cancelled = runChooser([](QFileDialog& d) { d.reject(); });
    // Cancelling is a successful answer with an empty list, kept apart from an error.
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(cancelled->empty());
}

TEST(FileChooserTest, PanelsStartInDocumentsThenWhereTheLastFileWasChosen)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X display (scripts/with-services starts Xvfb)";
    static int argc = 1;
    static char name[] = "tw_tests_app_exchange_x11";
    static char* argv[] = {name, nullptr};
    PrivateHome privateHome;
    const TempDir& home = privateHome.dir;
    QApplication app(argc, argv);
    std::filesystem::create_directories(home / "Documents");
    std::filesystem::create_directories(home / "Backups");
    auto opensIn = [](const QFileDialog& d) { return std::filesystem::path(d.directory().absolutePath().toStdString()); };

    std::filesystem::path first, second;
    auto saved = runChooser(
        [&](QFileDialog& d) {
            // The folder is read before a name is typed, as accepting a full path elsewhere
            // changes where the panel stands.
            first = opensIn(d);
            if (auto* name = d.findChild<QLineEdit*>("fileNameEdit"))
                name->setText(QString::fromStdString((home / "Backups" / "Work.json").string()));
            static_cast<QDialog&>(d).accept();
        },
        {FileChooser::Mode::save, "Export Preset", {"JSON (*.json)"}, "Work.json"});
    EXPECT_EQ(first, home / "Documents") << "not the process's working folder";
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, std::vector<std::filesystem::path>{home / "Backups" / "Work.json"});

    // This second panel uses the default open request, while the first was a save panel, so the
    // remembered folder is shared between the two modes.
    auto cancelled = runChooser([&](QFileDialog& d) {
        second = opensIn(d);
        d.reject();
    });
    EXPECT_EQ(second, home / "Backups") << "the folder used last";
}

// The settings pages' save panel (the log export) is the same panel: it opens in ~/Documents, and
// the folder it saved into is where the next panel of any kind opens.
TEST(FileChooserTest, TheSettingsSavePanelIsTheSamePanel)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X display (scripts/with-services starts Xvfb)";
    static int argc = 1;
    static char name[] = "tw_tests_app_exchange_x11";
    static char* argv[] = {name, nullptr};
    PrivateHome privateHome;
    const TempDir& home = privateHome.dir;
    QApplication app(argc, argv);
    std::filesystem::create_directories(home / "Documents");
    std::filesystem::create_directories(home / "Logs");
    auto opensIn = [](const QFileDialog& d) { return std::filesystem::path(d.directory().absolutePath().toStdString()); };

    std::filesystem::path opened;
    // chooseSaveLocation returns its result directly and so blocks until the panel closes. The
    // polling timer works the panel from within that wait, where the loop of runChooser could not
    // run.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* d = openDialog();
        if (!d)
            return;
        // Stopped before the panel is accepted, so no later tick acts on it a second time.
        poll.stop();
        opened = opensIn(*d);
        if (auto* field = d->findChild<QLineEdit*>("fileNameEdit"))
            field->setText(QString::fromStdString((home / "Logs" / "Tarnwick.log").string()));
        static_cast<QDialog*>(d)->accept();
    });
    poll.start();
    const auto saved = settings::SettingsFileChooser::shared().chooseSaveLocation(nullptr, "Tarnwick.log");
    EXPECT_EQ(opened, home / "Documents") << "not the process's working folder";
    ASSERT_EQ(saved.kind, settings::ChooserOutcome::Kind::chosen);
    EXPECT_EQ(saved.path, home / "Logs" / "Tarnwick.log");

    // The answer is ignored; this run is there to overwrite opened with the folder the next panel
    // starts in.
    runChooser([&](QFileDialog& d) {
        opened = opensIn(d);
        d.reject();
    });
    EXPECT_EQ(opened, home / "Logs") << "the folder used last";
}

} // namespace
} // namespace tarnwick::testing
