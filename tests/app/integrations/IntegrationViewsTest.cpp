// The Integrations page, the older Pelloray bridge section and the command-line tool section on
// Qt's offscreen platform, over a real store, a private TarnwickIntegration, a temporary HOME and
// system root, with the main queue on a virtual clock. Screenshots go to
// build/screenshots/integrations.
#include "app/integrations/CLIIntegrationContent.h"
#include "app/integrations/IntegrationDetailView.h"
#include "app/main/SettingsPages.h"
#include "app/integrations/PellorayIntegrationContent.h"
#include "app/settings/AdvancedSettingsDetailView.h"
#include "app/ui/SettingsControls.h"
#include "tests/app/integrations/PrivateBridge.h"
#include "tests/app/settings/SettingsTestSupport.h"
#include "tests/core/cliinstall/EmulatedHome.h"
#include "tests/support/PlainTextLabels.h"

#include "core/pelloray/SharedConstants.h"
#include "platform/foundation/Text.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <fstream>
#include <sstream>

using namespace tarnwick;
using namespace tarnwick::integrations;
using namespace tarnwick::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Status = TarnwickIntegration::ConnectionStatus;

namespace {

// Drives the real widgets by their visible text and checks what they show, what they write and
// what they ask of the outside world. The fixture replaces every way out with a recorder, so
// opening a website or hiding docks only leaves an entry to compare. Background work runs inline,
// but results and delayed steps still arrive through the main queue, which is why most actions are
// followed by run(). The command-line tests add an emulated home and a fake administrator, so that
// installs and alias edits touch temporary files only.
class RecordingBridge final : public PellorayWyrloBridging {
public:
    std::vector<std::string> calls;
    void refreshInventory() override { calls.push_back("refresh"); }
    void apply(const std::vector<std::string>&, const std::vector<std::string>& hidden, const std::string& source) override
    {
        calls.push_back(source + " hides " + std::to_string(hidden.size()));
    }
    void showDock(const std::string&) override {}
    void hideDock(const std::string&) override {}
    void toggleDock(const std::string&) override {}
};

// Reads in binary mode, so line ends are compared byte for byte. A file that cannot be opened
// gives an empty string rather than an error.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class IntegrationViewsTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the bridge and the environment below are tied to
        // its main queue.
        SettingsFixture::SetUp();
        bridge = std::make_unique<PrivateBridge>(main.queue);
        integration = bridge->integration;
        env.queue = &main.queue;
        env.integration = integration;
        // The lambda reads the member on each call, so a test can still change the answer after
        // SetUp.
        env.isPellorayInstalled = [this] { return pellorayInstalled; };
        // Answers that no application is registered under the identifier, and keeps the identifier
        // so a test can see what was looked up.
        env.applicationURL = [this](const std::string& id) -> std::optional<platform::Url> {
            askedFor.push_back(id);
            return std::nullopt;
        };
        // Applications and web pages end up in the same list in the order they were opened;
        // nothing is really launched.
        env.openApplication = [this](const platform::Url& url) { opened.push_back(url.string()); };
        env.openURL = [this](const platform::Url& url) { opened.push_back(url.string()); };
        // Runs the work on the calling thread before returning, which removes any race between a
        // worker thread and the expectations.
        env.background = [](std::function<void()> work) { work(); };
    }

    template<class Page>
    Page* show(Page* p)
    {
        window = new QMainWindow;
        // The window takes ownership of the page, so the returned pointer is valid only as long as
        // that window lives.
        window->setCentralWidget(p);
        window->resize(712, 900);
        window->show();
        settle();
        return p;
    }

    void screenshot(const std::string& name)
    {
        settle();
        // Without a build directory in the environment the pictures go below the system's
        // temporary folder.
        const char* build = std::getenv("TARNWICK_BUILD_DIR");
        fs::path folder = fs::path(build ? build : fs::temp_directory_path().string()) / "screenshots" / "integrations";
        fs::create_directories(folder);
        window->grab().save(QString::fromStdString((folder / (name + ".png")).string()));
    }

    static void click(QAbstractButton* button)
    {
        // An assertion here leaves only this helper; the test is marked as failed but carries on
        // after the call. Checking isEnabled() matters because click() on a disabled button
        // silently does nothing.
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        button->click();
        settle();
    }

    // Runs the main queue's work (results of the installer, delayed steps) and the Qt events.
    void run(std::chrono::milliseconds duration = 0ms)
    {
        // Handling Qt events can put new work on the main queue, so it is drained once more after
        // the first settle(), and the widgets then get a second chance to react.
        main.advance(duration);
        settle();
        main.queue.drain();
        settle();
    }

    std::unique_ptr<PrivateBridge> bridge;
    std::shared_ptr<TarnwickIntegration> integration;
    IntegrationsEnvironment env;
    bool pellorayInstalled = true;
    std::vector<std::string> askedFor;
    std::vector<std::string> opened;
    // Turns null by itself once the window is destroyed, so it never dangles.
    QPointer<QMainWindow> window;
};

// ---- Deep links -------------------------------------------------------------------------------------

TEST_F(IntegrationViewsTest, EmptyStoreShowsZeroPresetsAndTheEmptyState)
{
    auto* view = show(new IntegrationDetailView(this->page, env));
    DeepLinksContent* links = view->deepLinks();
    EXPECT_EQ(links->countLabel()->text(), "0 presets");
    EXPECT_TRUE(links->emptyState()->isVisible());
    EXPECT_NE(named<QLabel>(view, "No presets yet"), nullptr);
    EXPECT_NE(named<QLabel>(view, "Create a preset to generate a deep link"), nullptr);
    screenshot("integrations-empty");
}

TEST_F(IntegrationViewsTest, RowsFollowTheStoreNewestFirstAndCopyTheirLinks)
{
    auto& context = *this->page.context;
    // The third argument is the position and the fourth the creation time. Position decides first
    // and the newer preset wins a tie: "Older" (0, 100) and "Newer" (0, 200) share position 0, so
    // "Newer" comes first, followed by positions 1 and 2.
    auto older = addPreset(context, std::string("Older"), 0, 100);
    auto newer = addPreset(context, std::string("Newer"), 0, 200);
    // The explicit empty id leaves this preset only its name to link by; the next one has neither.
    auto nameOnly = addPreset(context, std::string("Deep Work"), 1, 300, std::nullopt);
    auto nothing = addPreset(context, std::nullopt, 2, 400, std::nullopt);
    auto* view = show(new IntegrationDetailView(this->page, env));
    DeepLinksContent* links = view->deepLinks();
    ASSERT_EQ(links->presetRows().size(), 4u);
    EXPECT_EQ(links->countLabel()->text(), "4 presets");
    EXPECT_FALSE(links->emptyState()->isVisible());
    std::vector<QString> titles;
    for (auto* row : links->presetRows())
        titles.push_back(row->titleLabel()->text());
    EXPECT_EQ(titles, (std::vector<QString>{"Newer", "Older", "Deep Work", "Unknown Preset"}));

    QClipboard* clipboard = QGuiApplication::clipboard();
    click(links->openAppRow()->copyButton());
    EXPECT_EQ(clipboard->text(), "tarnwick://open");
    EXPECT_EQ(links->openAppRow()->copyButton()->text(), "Copied!");
    EXPECT_EQ(links->openAppRow()->copyButton()->accessibleName(), "Copied link for Open App");
    EXPECT_EQ(links->presetRows()[1]->copyButton()->accessibleName(), "Copy link for Older")
        << "each row's button says which link it copies";

    click(links->presetRows()[0]->copyButton());
    EXPECT_EQ(clipboard->text().toStdString(), "tarnwick://switch?id=" + newer->id()->string());
    EXPECT_EQ(links->presetRows()[0]->copyButton()->text(), "Copied!");
    // The app link and the preset rows keep separate marks, so copying a preset leaves this one
    // standing.
    EXPECT_EQ(links->openAppRow()->copyButton()->text(), "Copied!");
    screenshot("integrations-copied");

    // The name link ends the other row's mark and shows none of its own.
    click(links->presetRows()[2]->copyButton());
    EXPECT_EQ(clipboard->text(), "tarnwick://switch?name=Deep%20Work");
    EXPECT_EQ(links->presetRows()[0]->copyButton()->text(), "Copy");
    EXPECT_EQ(links->presetRows()[2]->copyButton()->text(), "Copy");

    // Neither id nor name: nothing happens.
    clipboard->setText("untouched");
    click(links->presetRows()[3]->copyButton());
    EXPECT_EQ(clipboard->text(), "untouched");

    // No virtual time has passed since the app link was copied, so a single step of 2000 ms
    // reaches its reset.
    run(2000ms);
    EXPECT_EQ(links->openAppRow()->copyButton()->text(), "Copy");

    // A preset created while the page is open gets its row.
    addPreset(context, std::string("Fresh"), 3, 500);
    // The new preset reaches the open page through the event loop, so the test waits for the count
    // instead of expecting it at once.
    ASSERT_TRUE(pump([&] { return links->countLabel()->text() == "5 presets"; }));
    // Position 3 is the highest, so the row goes to the end although its creation time is the
    // newest.
    EXPECT_EQ(links->presetRows().back()->titleLabel()->text(), "Fresh");
    (void)older;
    (void)nothing;
}

TEST_F(IntegrationViewsTest, PresetRowsShowTheirNamesAsTyped)
{
    auto& context = *this->page.context;
    std::int16_t order = 0;
    for (const auto& [what, name] : markupNames()) {
        // Each name gets a position of its own, which keeps row i in step with entry i of
        // markupNames() in the loop below.
        addPreset(context, std::string(name), order, 100.0 + order);
        ++order;
    }
    auto* view = show(new IntegrationDetailView(this->page, env));
    const auto& rows = view->deepLinks()->presetRows();
    ASSERT_EQ(rows.size(), markupNames().size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(markupNames()[i].what);
        // One line, elided to the row, as plain text in the spelling names have everywhere
        // (a line break written out).
        auto* title = rows[i]->titleLabel();
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
        // How much of a name fits depends on the fonts, so only a prefix is compared. A title
        // shown as "Deep Wo…" loses its ellipsis and "Deep Wo" must then begin the full spelling.
        QString shown = title->text();
        if (shown.endsWith(QChar(0x2026)))
            shown.chop(1);
        EXPECT_TRUE(QString::fromStdString(platform::spelledName(markupNames()[i].name)).startsWith(shown))
            << shown.toStdString();
        // The accessible name carries the stored name in full, neither elided nor respelled, so a
        // screen reader loses nothing.
        EXPECT_EQ(title->accessibleName().toStdString(), markupNames()[i].name);
    }
    screenshot("integrations-markup-names");
}

// ---- Older Pelloray bridge ----------------------------------------------------------------------------

TEST_F(IntegrationViewsTest, MissingPellorayShowsOnlyTheRequiredCard)
{
    pellorayInstalled = false;
    // Setting and connection would each be enough for the integration panel if Pelloray were
    // installed; here the missing application has to win over both.
    appSettings.setIntegrateWithPelloray(true);
    integration->setConnectionStatus(Status::connected);
    auto* section = show(new PellorayIntegrationContent(&appSettings, env));
    EXPECT_EQ(section->display(), PellorayDisplay::pellorayRequiredCard);
    EXPECT_EQ(named<QWidget>(section, "Enable Integration"), nullptr);
    EXPECT_NE(named<QLabel>(section, "Pelloray Required"), nullptr);
    // Coming into view marked the bridge disconnected for every other view.
    EXPECT_EQ(integration->connectionStatus(), Status::disconnected);
    click(named<QPushButton>(section, "Visit Pelloray Website"));
    click(named<QPushButton>(section, "Watch Integration Guide"));
    // Both buttons hand their address to the environment, and the order of entries is the order of
    // the clicks.
    EXPECT_EQ(opened, (std::vector<std::string>{kPellorayWebsite, kIntegrationGuide}));
    screenshot("pelloray-required");
}

TEST_F(IntegrationViewsTest, ConnectWaitsHalfASecondThenShowsTheFailureAndCancelReturns)
{
    auto* section = show(new PellorayIntegrationContent(&appSettings, env));
    EXPECT_EQ(section->display(), PellorayDisplay::connectPromptCard);
    click(named<QPushButton>(section, "Connect to Pelloray"));
    auto* connecting = named<QPushButton>(section, "Connecting...");
    ASSERT_NE(connecting, nullptr);
    EXPECT_FALSE(connecting->isEnabled());
    // 490 ms is just short of the half second; the 10 ms further down complete it and let the
    // check end.
    run(490ms);
    EXPECT_TRUE(section->isCheckingInstallation());
    EXPECT_NE(named<QPushButton>(section, "Connecting..."), nullptr);
    run(10ms);
    EXPECT_FALSE(section->isCheckingInstallation());
    EXPECT_EQ(section->display(), PellorayDisplay::connectionFailedPanel);
    EXPECT_NE(named<QLabel>(section, "Connection Failed"), nullptr);

    // No copy registered under the version-4 identifier: Launch does nothing more.
    click(named<QPushButton>(section, "Launch Pelloray"));
    // The lookup is recorded once and finds nothing, so no application is opened.
    EXPECT_EQ(askedFor, (std::vector<std::string>{SharedConstants::pellorayBundleIdentifier}));
    EXPECT_TRUE(opened.empty());

    click(named<QPushButton>(section, "Cancel"));
    // Cancel has to withdraw the request to connect as well; as long as that stood, the display
    // would stay on the failure panel.
    EXPECT_EQ(section->display(), PellorayDisplay::connectPromptCard);
}

TEST_F(IntegrationViewsTest, SwitchOnAndConnectedShowsTheDockCountAndHidesAllDocks)
{
    // This local hides the fixture's member of the same name, which still exists and belongs to
    // the integration used below.
    auto bridge = std::make_shared<RecordingBridge>();
    integration->setWyrloBridge(bridge);
    // With this transport dock commands go to the recording bridge, where the test can read them.
    integration->setTransport(PellorayTransport::wyrlo);
    std::vector<PellorayInfo> docks(3);
    for (int i = 0; i < 3; ++i)
        docks[i].id = "dock-" + std::to_string(i);
    integration->setAvailableDocks(docks);
    integration->setConnectionStatus(Status::connected);
    appSettings.setIntegrateWithPelloray(true);
    auto* section = show(new PellorayIntegrationContent(&appSettings, env));
    EXPECT_EQ(section->display(), PellorayDisplay::integrationPanel);
    EXPECT_NE(named<QLabel>(section, "Status: Connected"), nullptr);
    EXPECT_NE(named<QLabel>(section, "3 dock(s) available"), nullptr);
    // The permissions note belongs to the switched-off state, and the switch is on here.
    EXPECT_EQ(named<QWidget>(section, "About macOS Permissions"), nullptr);
    screenshot("pelloray-connected");
    click(named<QPushButton>(section, "Hide All Docks"));
    run();
    ASSERT_FALSE(bridge->calls.empty());
    // Hiding all docks is sent as one command that lists all three ids as hidden.
    EXPECT_EQ(bridge->calls.back(), "all:hide hides 3");

    // No docks: the count stays, the two buttons go.
    integration->setAvailableDocks({});
    run();
    EXPECT_NE(named<QLabel>(section, "0 dock(s) available"), nullptr);
    EXPECT_EQ(named<QPushButton>(section, "Hide All Docks"), nullptr);
}

// The docks are published again every few seconds (each snapshot of Pelloray): a press on a
// button of the panel, as a screen reader or a mouse makes it (down now, the click 100 ms later),
// still lands when that happens meanwhile and nothing shown has changed.
TEST_F(IntegrationViewsTest, APressLandsWhileTheSameDocksArePublishedAgain)
{
    auto bridge = std::make_shared<RecordingBridge>();
    integration->setWyrloBridge(bridge);
    integration->setTransport(PellorayTransport::wyrlo);
    std::vector<PellorayInfo> docks(3);
    for (int i = 0; i < 3; ++i)
        docks[i].id = "dock-" + std::to_string(i);
    integration->setAvailableDocks(docks);
    integration->setConnectionStatus(Status::connected);
    appSettings.setIntegrateWithPelloray(true);
    auto* section = show(new PellorayIntegrationContent(&appSettings, env));
    // Looked up before the docks are published again: the press starts on this very widget, and
    // rebuilding the panel would destroy it together with its pending click.
    auto* button = named<QPushButton>(section, "Show All Docks");
    ASSERT_NE(button, nullptr);
    auto* accessible = QAccessible::queryAccessibleInterface(button);
    ASSERT_TRUE(accessible && accessible->actionInterface());
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());

    // The values equal those already set, so the panel has no reason to replace its widgets.
    integration->setAvailableDocks(docks);
    integration->setConnectionStatus(Status::connected);
    // The delayed click runs on Qt's real timers, not on the virtual clock, so this waits in real
    // time for up to five seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bridge->calls.empty(); }, 5000)) << "the press was lost";
    // Exactly one command must arrive; showing all docks sends an empty hidden list, hence 0.
    EXPECT_EQ(bridge->calls, std::vector<std::string>{"all:show hides 0"});
}

TEST_F(IntegrationViewsTest, UseThisBridgeTurnsWyrloOffAndTheBridgeOn)
{
    // Set before the section is built, so it opens with the Wyrlo card in place of the switch.
    appSettings.setPellorayWyrloEnabled(true);
    auto* section = show(new PellorayIntegrationContent(&appSettings, env));
    EXPECT_NE(named<QLabel>(section, "Controlled through Wyrlo"), nullptr);
    EXPECT_EQ(named<QWidget>(section, "Enable Integration"), nullptr);
    click(named<QPushButton>(section, "Use This Bridge Instead"));
    run();
    // One click changes both settings together; leaving Wyrlo on would keep its card and hide the
    // switch that is expected below.
    EXPECT_TRUE(appSettings.integrateWithPelloray());
    EXPECT_FALSE(appSettings.pellorayWyrloEnabled());
    EXPECT_NE(named<QWidget>(section, "Enable Integration"), nullptr);
    EXPECT_NE(named<QLabel>(section, "Status: Disconnected"), nullptr);
}

TEST_F(IntegrationViewsTest, TheSwitchWritesOnlyTheBridgeSetting)
{
    auto* section = show(new PellorayIntegrationContent(&appSettings, env));
    // The connection changes after the section is already on screen, so this also checks that an
    // open section follows the integration.
    integration->setConnectionStatus(Status::connected);
    run();
    // Both settings are off; the connection alone is enough to select the panel.
    EXPECT_EQ(section->display(), PellorayDisplay::integrationPanel);
    EXPECT_NE(named<QLabel>(section, "About macOS Permissions"), nullptr);
    auto* toggle = named<settings::ToggleSwitch>(section, "Enable Integration");
    ASSERT_NE(toggle, nullptr);
    toggle->click();
    run();
    EXPECT_TRUE(appSettings.integrateWithPelloray());
    EXPECT_NE(named<QLabel>(section, "Status: Connected"), nullptr);
    // Turning the switch on exchanges the permissions note for the status row.
    EXPECT_EQ(named<QLabel>(section, "About macOS Permissions"), nullptr);
}

// ---- Command-line tool ----------------------------------------------------------------------------

class CLISectionTest : public IntegrationViewsTest {
protected:
    void SetUp() override
    {
        IntegrationViewsTest::SetUp();
        // The home comes before the runner and the installer, since the installer is built from
        // its bundle and the fake runner writes into its root.
        home = std::make_unique<EmulatedHome>();
        // The fake reads makesLink and answer when it is called, so a test can change them between
        // two clicks.
        runner = std::make_shared<FakePrivilegedRunner>(
            [this](const fs::path&, const std::vector<std::string>& args) {
                // Playing the administrator: make the link the helper would.
                if (makesLink && args.size() == 2 && args[0] == "install") {
                    fs::create_directories(home->rootBin());
                    fs::create_symlink(args[1], home->rootBin() / "tarnwick");
                    return exited(0);
                }
                // Any other request gets the prepared answer, which by default is a dismissed
                // password dialog.
                return answer;
            });
        installer = std::make_unique<CLIInstaller>(CLIInstaller::Environment{home->bundle(), runner, nullptr});
        // The environment holds a plain pointer, so the installer has to outlive every section
        // made from this environment.
        env.installer = installer.get();
    }
    void TearDown() override
    {
        // The base fixture is torn down first, while the installer and the home that the
        // environment refers to still exist.
        IntegrationViewsTest::TearDown();
        installer.reset();
        home.reset();
    }

    CLIIntegrationContent* showSection()
    {
        auto* section = show(new CLIIntegrationContent(env));
        // The status is delivered through the main queue, so the rows and the summary are current
        // only after this.
        run();
        return section;
    }
    ShellAliasRow* row(CLIIntegrationContent* section, ShellType shell)
    {
        for (auto* r : section->aliasRows())
            if (r->shell() == shell)
                return r;
        // A shell without a row gives null, which callers have to check before they use it.
        return nullptr;
    }
    static QString alertText(CLIIntegrationContent* section)
    {
        // Gives an empty text when no alert is open, so a comparison fails cleanly instead of
        // dereferencing null.
        return section->alert() ? section->alert()->informativeText() : QString();
    }

    std::unique_ptr<EmulatedHome> home;
    std::shared_ptr<FakePrivilegedRunner> runner;
    bool makesLink = false;
    platform::ProcessResult answer = exited(PrivilegedRunner::kAuthenticationDismissed, "Request dismissed\n");
    std::unique_ptr<CLIInstaller> installer;
};

TEST_F(CLISectionTest, AddingABashAliasWritesTheBlockAndRemovingRestoresTheFile)
{
    // The file has to exist before the section opens, or the row would report a missing config and
    // offer no button to add the alias.
    const fs::path bashrc = home->home() / ".bashrc";
    { std::ofstream(bashrc) << "export A=1\n"; }
    auto* section = showSection();
    ShellAliasRow* bash = row(section, ShellType::bash);
    ASSERT_NE(bash, nullptr);
    EXPECT_EQ(bash->statusLabel()->text(), "Not installed");
    click(bash->addButton());
    run();
    // The block is appended after an empty line: the old content, a blank line, the marker comment
    // and the alias itself.
    EXPECT_EQ(readFile(bashrc), "export A=1\n\n# Tarnwick CLI alias\n" + installer->getAliasCommand(ShellType::bash) + "\n");
    ASSERT_TRUE(section->showSuccess());
    EXPECT_EQ(section->alert()->windowTitle(), "Success");
    EXPECT_EQ(alertText(section), "Alias added to Bash. Run 'source ~/.bashrc' or restart your terminal.");
    EXPECT_EQ(bash->statusLabel()->text(), "Installed");
    screenshot("cli-alias-added");
    click(named<QPushButton>(section->alert(), "OK"));
    EXPECT_FALSE(section->showSuccess());

    click(bash->removeButton());
    run();
    // Removal also takes away the blank line put before the block, so the file matches the
    // original byte for byte.
    EXPECT_EQ(readFile(bashrc), "export A=1\n");
    EXPECT_EQ(bash->statusLabel()->text(), "Not installed");
    EXPECT_FALSE(section->showError());
}

TEST_F(CLISectionTest, MissingConfigShowsNoAddButButStillBothCommands)
{
    // The emulated home has no fish configuration, which is what the row reports.
    auto* section = showSection();
    ShellAliasRow* fish = row(section, ShellType::fish);
    EXPECT_EQ(fish->statusLabel()->text(), "Config not found");
    EXPECT_FALSE(fish->addButton()->isVisible());
    EXPECT_FALSE(fish->removeButton()->isVisible());
    click(fish->chevron());
    EXPECT_TRUE(fish->isExpanded());
    // The accessible name is compared because it holds the command in full, whatever the label
    // displays.
    EXPECT_EQ(fish->aliasCommandLabel()->accessibleName().toStdString(), installer->getAliasCommand(ShellType::fish));
    EXPECT_EQ(fish->reloadCommandLabel()->text(), "source ~/.config/fish/config.fish");
    click(fish->copyReloadButton());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "source ~/.config/fish/config.fish");
    // The button shows its state through a symbol rather than a text, so the mark is read from
    // this property.
    EXPECT_EQ(fish->copyReloadButton()->property("symbolName").toString(), "checkmark");
    run(2000ms);
    EXPECT_EQ(fish->copyReloadButton()->property("symbolName").toString(), "doc.on.doc");
}

TEST_F(CLISectionTest, AnAliasPathTheInstallerRefusesIsAnInstallationError)
{
    // fish's configuration folder cannot be made where a file stands.
    { std::ofstream(home->home() / ".config") << "a file\n"; }
    auto* section = showSection();
    // Called directly, without a click, because a row with a missing config offers no button to
    // add the alias.
    section->addShellAlias(ShellType::fish);
    run();
    ASSERT_TRUE(section->showError());
    EXPECT_FALSE(section->showSuccess());
    EXPECT_EQ(section->alert()->windowTitle(), "Installation Error");
    // The reason after the prefix comes from the failing file operation and can differ between
    // systems, so only the prefix is fixed; the size check then makes sure that some reason
    // follows.
    EXPECT_TRUE(alertText(section).startsWith("Failed to install alias: ")) << alertText(section).toStdString();
    EXPECT_GT(alertText(section).size(), QString("Failed to install alias: ").size());
}

TEST_F(CLISectionTest, CancelledPasswordDialogShowsNothingAndRefreshes)
{
    auto* section = showSection();
    EXPECT_EQ(section->summary()->button()->text(), "Install");
    // The runner still has its default answer here, so the request ends as if the user had closed
    // the password dialog.
    click(section->summary()->button());
    run();
    EXPECT_FALSE(section->isInstalling());
    EXPECT_FALSE(section->showError());
    EXPECT_EQ(section->alert(), nullptr);
    EXPECT_EQ(section->summary()->statusLabel()->text(), "Not Installed");
    // The button must come back enabled, or the user could not try again after cancelling.
    EXPECT_TRUE(section->summary()->button()->isEnabled());
}

TEST_F(CLISectionTest, AFailureMentioningCanceledIsStillReported)
{
    // The exit code differs from the one for a dismissed dialog; that code, not the word
    // "canceled", decides whether the user is told.
    answer = exited(1, "Helper canceled: target busy\n");
    auto* section = showSection();
    click(section->summary()->button());
    run();
    ASSERT_TRUE(section->showError());
    EXPECT_EQ(section->alert()->windowTitle(), "Installation Error");
    // The newline at the end of the helper's output is gone from the alert.
    EXPECT_EQ(alertText(section), "Helper canceled: target busy");
}

TEST_F(CLISectionTest, ARegularFileNeedsRepairAndReinstallReplacesIt)
{
    fs::create_directories(home->rootBin());
    { std::ofstream(home->rootBin() / "tarnwick") << "not a link\n"; }
    auto* section = showSection();
    // Something stands at the link's path but is not a link, so the tool counts as broken rather
    // than as not installed.
    EXPECT_EQ(section->summary()->statusLabel()->text(), "Needs Repair");
    EXPECT_EQ(section->summary()->detailLabel()->text().toStdString(),
              (home->rootBin() / "tarnwick").string() + " - Invalid symlink");
    EXPECT_EQ(section->summary()->button()->text(), "Reinstall");
    screenshot("cli-needs-repair");
    // The fake's create_symlink() throws if the path is taken, so an install that goes through it
    // succeeds only after the regular file has been removed.
    makesLink = true;
    click(section->summary()->button());
    run();
    EXPECT_TRUE(fs::is_symlink(home->rootBin() / "tarnwick"));
    EXPECT_FALSE(section->showError());
    EXPECT_EQ(section->summary()->statusLabel()->text(), "Installed");
    EXPECT_EQ(section->summary()->button()->text(), "Uninstall");

    click(section->summary()->button());
    run();
    // symlink_status() looks at the link itself. A plain exists() follows it and would also report
    // false for a link left behind with a missing target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(home->rootBin() / "tarnwick")));
    EXPECT_EQ(section->summary()->statusLabel()->text(), "Not Installed");
}

TEST_F(CLISectionTest, TheAdvancedPageShowsTheSectionThroughTheRegistry)
{
    // The advanced page finds the section through the registry, so the registration has to come
    // before the page is built.
    registerSettingsPages(settings::SettingsPageRegistry::shared(), {.integrations = env});
    auto* advanced = show(new settings::AdvancedSettingsDetailView(this->page));
    EXPECT_FALSE(descendants<CLIIntegrationContent>(advanced).empty());
    EXPECT_NE(named<QLabel>(advanced, "tarnwick Command"), nullptr);
    EXPECT_NE(named<QLabel>(advanced, "tarnwick list"), nullptr);
    screenshot("advanced-cli");
    // The shared registry outlives this test, while the environment given to it refers to this
    // fixture's members. Both entries are taken out so that no later test builds a page from them.
    settings::SettingsPageRegistry::shared().unregisterEmbed(settings::SettingsEmbed::cliIntegrationContent);
    settings::SettingsPageRegistry::shared().unregisterPage(settings::SettingsCategory::integrations);
}

} // namespace
