// The copy buttons on a real X display: what another program (xclip) reads from the clipboard
// after "Copy", and the "Copied!" mark on the virtual clock.
#include "app/integrations/IntegrationDetailView.h"
#include "tests/app/settings/SettingsTestSupport.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QProcess>
#include <QStandardPaths>
#include <QPushButton>

using namespace tarnwick;
using namespace tarnwick::integrations;
using namespace tarnwick::testing;
using namespace std::chrono_literals;

namespace {

// These checks click copy buttons in a shown window and read the result through a separate xclip
// process, so the text has to travel over the X selection protocol instead of coming straight back
// from Qt's own clipboard object. SetUp skips the test where that is impossible, then points the
// environment at the fixture's main queue, on which the "Copied!" marks are timed.
class ClipboardX11Test : public SettingsFixture {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY") || QStandardPaths::findExecutable("xclip").isEmpty())
            GTEST_SKIP() << "needs an X display and xclip";
        SettingsFixture::SetUp();
        if (QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "not on the X11 platform";
        env.queue = &main.queue;
        env.isPellorayInstalled = [] { return false; };
    }

    // The clipboard as another X client reads it; our event loop answers its request meanwhile.
    static QString clipboardSeenByXclip()
    {
        QProcess xclip;
        xclip.start("xclip", {"-selection", "clipboard", "-o"});
        // A blocking waitForFinished() would leave the request unanswered, because the owner of
        // the selection is this very process.
        pump([&] { return xclip.state() == QProcess::NotRunning; }, 10s);
        if (xclip.state() != QProcess::NotRunning) {
            xclip.kill();
            xclip.waitForFinished();
            return "<no answer>";
        }
        return QString::fromUtf8(xclip.readAllStandardOutput());
    }

    IntegrationsEnvironment env;
};

TEST_F(ClipboardX11Test, CopiedLinksAreWhatOtherProgramsPaste)
{
    auto preset = addPreset(*page.context, std::string("Deep Work"), 0, 100);
    auto* window = new QMainWindow;
    auto* view = new IntegrationDetailView(page, env);
    window->setCentralWidget(view);
    window->resize(712, 900);
    window->show();
    settle();
    DeepLinksContent* links = view->deepLinks();

    links->openAppRow()->copyButton()->click();
    settle();
    EXPECT_EQ(clipboardSeenByXclip(), "tarnwick://open");
    EXPECT_EQ(links->openAppRow()->copyButton()->text(), "Copied!");
    // Only the virtual clock moves the mark's 2000 ms, so real time spent waiting for xclip above
    // cannot end the mark early.
    main.advance(2000ms);
    settle();
    EXPECT_EQ(links->openAppRow()->copyButton()->text(), "Copy");

    ASSERT_EQ(links->presetRows().size(), 1u);
    links->presetRows()[0]->copyButton()->click();
    settle();
    EXPECT_EQ(clipboardSeenByXclip().toStdString(), "tarnwick://switch?id=" + preset->id()->string());
    EXPECT_EQ(links->presetRows()[0]->copyButton()->text(), "Copied!");
}

} // namespace
