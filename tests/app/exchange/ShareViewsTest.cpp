// The share sheet, the share button and the export wizard, offscreen, in small stand-in hosts
// (a preset editor with its Share button, the Backup & Restore page with its export button):
// uploads against a loopback HTTPS recorder, exports through a scripted save panel, the copy
// confirmation on a virtual clock.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/exchange/QuenloLinks.h"
#include "app/exchange/TarnwickAPIClient.h"
#include "app/exchange/views/ExportWizardView.h"
#include "app/exchange/views/PresetShareButton.h"
#include "app/exchange/views/ShareButtonView.h"
#include "app/exchange/views/ShareOptionsView.h"
#include "platform/dispatch/ThreadPool.h"
#include "tests/app/exchange/ExchangeTestSupport.h"
#include "tests/support/AccessibleTree.h"
#include "tests/support/HostileNames.h"
#include "tests/support/NameSpellings.h"
#include "app/exchange/views/PaletteColors.h"
#include "tests/support/TextContrast.h"
#include "tests/support/ThemedApplication.h"
#include "tests/core/quenlo/LoopbackHttpsServer.h"

#include <cstdio>

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

// The application object lives in main(), so it ends before Qt's own globals do.
QApplication& application() { return *static_cast<QApplication*>(QCoreApplication::instance()); }

// Answers every save panel with the next scripted answer and remembers the proposed names.
class ScriptedChooser : public FileChooser {
public:
    std::vector<Answer> answers;
    std::vector<std::string> proposed;
    // Without scripted answers: the proposed name in this folder, as a panel saves what it offers.
    std::optional<std::filesystem::path> saveInto;
    // The name is recorded before the answer is chosen, so the first panel takes answers[0], the
    // second answers[1], and so on. A panel beyond the script makes `at` throw instead of
    // repeating an old answer. The answer is delivered before this call returns, and an empty list
    // of paths stands for a cancelled panel.
    void choose(QWidget*, const Request& request, std::function<void(const Answer&)> answer) override
    {
        EXPECT_EQ(request.mode, Mode::save);
        proposed.push_back(request.proposedName);
        if (saveInto && answers.empty())
            answer(std::vector<std::filesystem::path>{*saveInto / request.proposedName});
        else
            answer(answers.at(proposed.size() - 1));
    }
};

// A picture of a view for review, in build/screenshots/share/.
void reviewShot(QWidget* view, const std::string& name)
{
    // The folder is created on demand, and creating it again for the next picture does no harm.
    // Rendering goes through grab(), so no real screen is needed.
    const auto folder = buildDir() / "screenshots" / "share";
    std::filesystem::create_directories(folder);
    view->grab().save(QString::fromStdString((folder / (name + ".png")).string()));
}

// Finds a widget by the name a screen reader gets, not by its caption. Pending events run first,
// so that changes made by the last action are in place. Visibility is judged relative to `root`: a
// widget inside a hidden section is skipped, while one merely scrolled out of view is still found.
// The first match wins, and null means there is none.
template<class T = QAbstractButton>
T* find(QWidget* root, const QString& name)
{
    QApplication::processEvents();
    for (auto* w : root->findChildren<T*>())
        if (w->accessibleName() == name && w->isVisibleTo(root))
            return w;
    return nullptr;
}

// Compares the whole text exactly, as it was given to the label. Markup or an escaped mark
// therefore has to match character for character.
bool hasLabel(QWidget* root, const QString& text)
{
    QApplication::processEvents();
    for (auto* l : root->findChildren<QLabel*>())
        if (l->isVisibleTo(root) && l->text() == text)
            return true;
    return false;
}

// Presses a button as a user could: it must be found, visible and enabled. A failed assertion
// leaves only this helper, so the calling test runs on and reports its later failures too. The
// button isn't used after the press, since the press may have closed the window that holds it.
void click(QWidget* root, const QString& name)
{
    auto* b = find(root, name);
    ASSERT_TRUE(b) << name.toStdString();
    ASSERT_TRUE(b->isEnabled()) << name.toStdString();
    b->click();
    QApplication::processEvents();
}

// The preset editor as far as sharing goes: its Share button opens the sheet.
class EditorHost : public QWidget {
public:
    EditorHost(std::shared_ptr<DockPreset> preset, std::optional<ShareOptionsView::Metadata> metadata,
               ShareOptionsView::Services services)
    {
        auto* column = new QVBoxLayout(this);
        share = new ShareButtonView(this);
        column->addWidget(share);
        // Preset, metadata and services are captured by value, so each press opens a new sheet
        // from the same inputs. The objects that the services point into must still outlive this
        // host.
        QObject::connect(share, &QAbstractButton::clicked, this, [=, this] {
            sheet = new ShareOptionsView(preset, metadata, services, this);
            // Closing the sheet also deletes it. `sheet` is a QPointer and then reads as null,
            // which is how the tests see that a sheet has gone.
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            sheet->open();
        });
        show();
    }
    ShareButtonView* share = nullptr;
    QPointer<ShareOptionsView> sheet;
};

// The surroundings of one share sheet: an emulated Mac with a store, a virtual clock, a scripted
// save panel and lists of what was opened, copied and revealed. services() hands out pointers and
// callbacks into this object, so it must be declared before the host that uses them. The members
// are destroyed in reverse order, so the preset handle is released before the store.
struct Sharing {
    MacWithStore mac;
    VirtualMainClock clock;
    ScriptedChooser chooser;
    std::vector<std::string> opened, copied;
    std::vector<std::filesystem::path> revealed;
    TarnwickAPIClient client;
    std::shared_ptr<DockPreset> preset;

    explicit Sharing(const std::string& name = "Work")
    {
        application();
        preset = mac.context().insertNewObject<DockPreset>();
        preset->setId(platform::Uuid::generate());
        preset->setName(name);
        // The application list is itself JSON text: one real application and one spacer, so an
        // export has an entry of each kind.
        preset->setApps("[\"" + mac.mac().appURL("Safari") + "\",\"tarnwick-spacer-1\"]");
        // Saved, not just inserted, so that the export wizard can list the same preset from this
        // store.
        EXPECT_TRUE(mac.context().save());
    }
    // The callbacks only record what they are given. No browser, file manager or clipboard is
    // touched, and a test can compare the exact values.
    ShareOptionsView::Services services()
    {
        return {&client, &chooser, [this](const std::string& a) { opened.push_back(a); },
                [this](const std::filesystem::path& f) { revealed.push_back(f); },
                [this](const std::string& t) { copied.push_back(t); }};
    }
    // The press runs the host's handler before click() returns, so the sheet is already set here.
    // The returned pointer is valid only until that sheet closes; use `host.sheet` to ask whether
    // it still exists.
    ShareOptionsView* openSheet(EditorHost& host)
    {
        host.share->click();
        QApplication::processEvents();
        return host.sheet;
    }
};

// Stands in for the service over loopback HTTPS: the given answer for the preset upload and a
// fixed success for the icons. The server is the first member because the certificate path and
// base address come from it. The tests create Sharing, with its client, before this object, so
// they rely on the client reading these variables when it uploads.
struct Recorder {
    LoopbackHttpsServer server;
    ScopedEnv ca, base, token;
    explicit Recorder(const nlohmann::json& answer)
        : server(nlohmann::json{{"/api/preset", answer},
                                {"/api/presets/icons", {{"status", 200}, {"body", R"({"success":true,"message":"ok"})"}}}}),
          ca(kQuenloCAFileVariable, server.caFile().string()),
          base(TarnwickAPIClient::kBaseURLVariable, server.url("localhost")), token("TARNWICK_QUENLO_TOKEN", "tok-1")
    {
    }
    // Runs before the members are destroyed, so background work such as the icon step finishes
    // while the server and its environment are still there.
    ~Recorder() { platform::ThreadPool::shared().waitIdle(); }
};

TEST(ShareSheetTest, UploadSuccessThenCopyLinkConfirmationEndsTwoSecondsAfterTheFirstPress)
{
    Sharing s;
    Recorder r({{"status", 200},
                {"body", R"({"success":true,"message":"ignored","is_new_user":true,"temp_login_url":")"
                             + r.server.url("localhost") + R"(/dashboard?login=secret"})"}});
    EditorHost host(s.preset, std::nullopt, s.services());
    auto* sheet = s.openSheet(host);
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(hasLabel(sheet, "\"Work\""));
    reviewShot(sheet, "1-share-sheet");
    click(sheet, "Upload to Quenlo");
    // The same button is looked up under its new name. While the upload runs, both it and the
    // export button are disabled, so a second action can't start.
    EXPECT_TRUE(find(sheet, "Uploading..."));
    EXPECT_FALSE(find(sheet, "Uploading...")->isEnabled());
    EXPECT_FALSE(find(sheet, "Export as JSON")->isEnabled());
    ASSERT_TRUE(pumpUntil([&] { return sheet->showingSuccessView(); }));
    EXPECT_TRUE(hasLabel(sheet, "Upload Successful!"));
    EXPECT_TRUE(hasLabel(sheet, "Welcome to Quenlo! Your preset has been uploaded successfully. Click the 'Open Quenlo' "
                                "button below to access your dashboard."));
    EXPECT_FALSE(find(sheet, "Export as JSON")) << "no export section under the success view";
    reviewShot(sheet, "2-upload-successful");
    // Copied out of the sheet, so the later comparisons don't depend on what the sheet holds by
    // then.
    const std::string address = *sheet->successURL();
    click(sheet, "Open Quenlo");
    EXPECT_EQ(s.opened, std::vector<std::string>{address});

    click(sheet, "Copy Link");
    EXPECT_TRUE(find(sheet, "Copied!"));
    // On the virtual clock the first press is at 0 ms and the second at 1000 ms. At 1999 ms the
    // button still says "Copied!", and at 2000 ms it changes back. Had the second press restarted
    // the wait, it would have lasted until 3000 ms. Both presses copy the address all the same.
    s.clock.advance(1000ms);
    click(sheet, "Copied!");
    s.clock.advance(999ms);
    EXPECT_TRUE(find(sheet, "Copied!"));
    s.clock.advance(1ms);
    EXPECT_TRUE(find(sheet, "Copy Link")) << "the first press's reset ends it";
    EXPECT_EQ(s.copied, (std::vector<std::string>{address, address}));

    // The dashboard address is a credential: nothing under ~/Library holds it.
    for (const auto& e : std::filesystem::recursive_directory_iterator(s.mac.mac().home() / "Library"))
        if (e.is_regular_file())
            EXPECT_EQ(readFile(e.path()).find("login=secret"), std::string::npos) << e.path();
    click(sheet, "Done");
    EXPECT_FALSE(host.sheet);
}

TEST(ShareSheetTest, StandardMessageAndAnAddressOffTheServiceIsNotOpened)
{
    Sharing s;
    // The answer has no new-user flag, so the standard text is expected, not the server's own
    // "ok". Its address has the file scheme, which the sheet must not open.
    Recorder r({{"status", 200}, {"body", R"({"success":true,"message":"ok","temp_login_url":"file:///etc/passwd"})"}});
    EditorHost host(s.preset, std::nullopt, s.services());
    auto* sheet = s.openSheet(host);
    click(sheet, "Upload to Quenlo");
    ASSERT_TRUE(pumpUntil([&] { return sheet->showingSuccessView(); }));
    EXPECT_TRUE(hasLabel(sheet, "Your preset has been uploaded successfully! Click the 'Open Quenlo' button below to "
                                "access your dashboard."));
    auto* open = find(sheet, "Open Quenlo");
    ASSERT_TRUE(open);
    EXPECT_FALSE(open->isEnabled());
    // Looked up by object name, because only the presence of an explanation matters here, not its
    // wording.
    EXPECT_TRUE(sheet->findChild<QLabel*>("openRefusal"));
    EXPECT_TRUE(find(sheet, "Copy Link")->isEnabled());
    EXPECT_TRUE(s.opened.empty());
}

TEST(ShareSheetTest, FailedUploadsShowTheirTextAndTryAgain)
{
    // Two kinds of failure: an answer with status 200 that reports no success, whose message is
    // shown as sent, and a status 401, whose text comes from the app because the body is empty
    // JSON.
    const std::pair<nlohmann::json, std::string> cases[] = {
        {{{"status", 200}, {"body", R"({"success":false,"message":"Preset limit reached"})"}}, "Preset limit reached"},
        {{{"status", 401}, {"body", "{}"}}, "App authentication failed. Please update the app."},
    };
    for (const auto& [answer, text] : cases) {
        Sharing s;
        Recorder r(answer);
        EditorHost host(s.preset, std::nullopt, s.services());
        auto* sheet = s.openSheet(host);
        click(sheet, "Upload to Quenlo");
        ASSERT_TRUE(pumpUntil([&] { return sheet->showingErrorView(); }));
        EXPECT_TRUE(hasLabel(sheet, "Upload Failed"));
        EXPECT_TRUE(hasLabel(sheet, QString::fromStdString(text)));
        EXPECT_TRUE(find(sheet, "Try Again"));
        // Background work is given time to finish before the requests are counted; an icon request
        // sent a little later would otherwise be missed.
        platform::ThreadPool::shared().waitIdle();
        EXPECT_EQ(r.server.requests().size(), 1u) << "no icon step after a failure";
        // The recorder gives the same answer again, so the retry must go through the uploading
        // state and end in the error view once more.
        click(sheet, "Try Again");
        EXPECT_TRUE(sheet->isUploading());
        ASSERT_TRUE(pumpUntil([&] { return !sheet->isUploading(); }));
        EXPECT_TRUE(sheet->showingErrorView());
    }
}

TEST(ShareSheetTest, AClosedSheetIsNotTouchedByALateAnswer)
{
    Sharing s;
    Recorder r({{"status", 200}, {"body", R"({"success":true,"message":"ok"})"}});
    EditorHost host(s.preset, std::nullopt, s.services());
    auto* sheet = s.openSheet(host);
    click(sheet, "Upload to Quenlo");
    click(sheet, "Cancel Share Preset");
    // Delivers the deletion that closing the sheet has posted. The sheet is then really destroyed,
    // not just hidden, when the answer is handled.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(host.sheet);
    ASSERT_TRUE(pumpUntil([&] { return !s.client.isUploading(); }));
    // Runs what the finished upload left on the main queue. A callback that still used the deleted
    // sheet would do so here, inside the test.
    platform::MainQueue::shared().drain();
}

TEST(ShareSheetTest, ExportSavesTheFileAndAFailureGoesBack)
{
    Sharing s;
    TempDir dir;
    ShareOptionsView::Metadata metadata{
        {s.mac.mac().appURL("Safari"), {"Safari", SafariWebAppMetadata::AppType::regular, {}, {}, "com.apple.Safari"}}};
    // A directory that isn't empty stands where the second export wants to write, so that save
    // must fail. The inner directory shows afterwards that nothing was removed to make room.
    std::filesystem::create_directories(dir / "taken" / "inside");
    // One answer for each of the three exports below, in order: cancelled, onto the directory, and
    // to a free name.
    s.chooser.answers = {std::vector<std::filesystem::path>{}, std::vector<std::filesystem::path>{dir / "taken"},
                         std::vector<std::filesystem::path>{dir / "Work.json"}};
    EditorHost host(s.preset, metadata, s.services());
    auto* sheet = s.openSheet(host);
    EXPECT_FALSE(hasLabel(sheet, "Includes 1 Safari Web App")) << "regular applications are no web apps";

    click(sheet, "Export as JSON");
    // Runs the work that is due now without moving the time on, so no other timer can fire.
    s.clock.advance(0ms);
    EXPECT_FALSE(sheet->showingErrorView()) << "a cancelled panel changes nothing";
    EXPECT_FALSE(sheet->showingSuccessView());

    click(sheet, "Export as JSON");
    s.clock.advance(0ms);
    EXPECT_TRUE(hasLabel(sheet, "Export Failed"));
    EXPECT_TRUE(sheet->errorMessage().starts_with("Failed to export preset: ")) << sheet->errorMessage();
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken" / "inside"));
    click(sheet, "Back");
    EXPECT_FALSE(sheet->showingErrorView());

    click(sheet, "Export as JSON");
    s.clock.advance(0ms);
    EXPECT_TRUE(hasLabel(sheet, "Export Successful!"));
    // The remark about metadata appears although the sheet shows no web app badge: the badge
    // leaves regular applications out, while the remark doesn't.
    EXPECT_TRUE(hasLabel(sheet, "Your preset has been saved to Work.json (including Safari Web App metadata)."));
    // The same name is offered each time, so neither the cancelled panel nor the failed save
    // changes the proposal.
    EXPECT_EQ(s.chooser.proposed, std::vector<std::string>(3, "Work.json"));
    EXPECT_TRUE(std::filesystem::exists(dir / "Work.json"));
    click(sheet, "Reveal in Finder");
    EXPECT_EQ(s.revealed, std::vector<std::filesystem::path>{dir / "Work.json"});
}

TEST(ShareSheetTest, UnnamedPresetAndWebAppBadge)
{
    // With an empty name the file name falls back to "DockPreset.json".
    Sharing s("");
    ShareOptionsView::Metadata metadata;
    // Three web apps and one regular application: the badge must say 3, not 4, and use the plural.
    for (int i = 0; i < 3; ++i)
        metadata["file:///Applications/W" + std::to_string(i) + ".app/"] = {"W", SafariWebAppMetadata::AppType::safari, {}, {}, {}};
    metadata["file:///Applications/R.app/"] = {"R", SafariWebAppMetadata::AppType::regular, {}, {}, {}};
    s.chooser.answers = {std::vector<std::filesystem::path>{}};
    EditorHost host(s.preset, metadata, s.services());
    auto* sheet = s.openSheet(host);
    EXPECT_TRUE(find<QLabel>(sheet, "Includes 3 Safari Web Apps"));
    click(sheet, "Export as JSON");
    EXPECT_EQ(s.chooser.proposed, std::vector<std::string>{"DockPreset.json"});
    click(sheet, "Terms of Service");
    ASSERT_EQ(s.opened.size(), 1u);
    // Only the scheme and the ending are compared, because this test sets no base address of its
    // own.
    EXPECT_TRUE(s.opened[0].starts_with("https://") && s.opened[0].ends_with("/terms"));
}

// The names table through "Export as JSON": the panel is offered a file name without reordering
// marks, control characters, path separators or a leading dot; saved under that name, as a panel
// saves what it is offered, the export succeeds and keeps the name as stored.
TEST(ShareSheetTest, ExportProposesASafeFileNameForAnyName)
{
    for (const auto& name : nameSpellings()) {
        SCOPED_TRACE(name.spelled);
        Sharing s(name.stored);
        TempDir dir;
        // No answers are scripted in this test, so the chooser saves under whatever name the sheet
        // proposes.
        s.chooser.saveInto = dir.path();
        EditorHost host(s.preset, std::nullopt, s.services());
        auto* sheet = s.openSheet(host);
        click(sheet, "Export as JSON");
        s.clock.advance(0ms);
        ASSERT_EQ(s.chooser.proposed.size(), 1u);
        EXPECT_EQ(s.chooser.proposed[0], name.fileName);
        EXPECT_TRUE(sheet->showingSuccessView()) << sheet->errorMessage();
        const auto saved = dir / name.fileName;
        // Recorded as a failure and skipped, so that the remaining names are still tried.
        if (!std::filesystem::is_regular_file(saved)) {
            ADD_FAILURE() << "nothing saved as " << name.fileName;
            continue;
        }
        // Held in a std::function because the lambda calls itself. It looks at string values
        // wherever they are nested, so the check isn't tied to the key under which the name is
        // written.
        std::function<bool(const nlohmann::json&)> holdsName = [&](const nlohmann::json& value) {
            if (value.is_string())
                return value.get<std::string>() == name.stored;
            for (const auto& inner : value)
                if (holdsName(inner))
                    return true;
            return false;
        };
        EXPECT_TRUE(holdsName(nlohmann::json::parse(readFile(saved)))) << "the name as stored, byte for byte";
    }
}

// The editor's share flow: the button gathers the metadata of the editor's application list,
// opens the sheet with it, and reports an upload once, when the sheet closes.
struct EditorShare {
    QWidget editor;
    PresetShareButton* share = nullptr;
    std::vector<std::pair<std::string, bool>> toasts;
    EditorShare(Sharing& s, std::vector<std::string> appURLs)
    {
        // The preset is asked for through a callback, while the application list is a copy held by
        // the button. The editor owns the button as its Qt parent, so nothing here deletes it.
        share = new PresetShareButton({[&s] { return s.preset; }, [appURLs] { return appURLs; },
                                       [this](const std::string& text, bool ok) { toasts.emplace_back(text, ok); }},
                                      &editor);
        share->setSheetServices(s.services());
        editor.show();
    }
    // Metadata may be gathered before or after the press returns, so right after it either the
    // loading state or an open sheet is accepted. Once the sheet is there, loading must have ended
    // and the button must work again. Call this anew for each round, since the pointer from an
    // earlier round is dead once its sheet has closed.
    ShareOptionsView* open()
    {
        share->click();
        EXPECT_TRUE(share->isLoading() || share->sheet()) << "loading while the metadata is gathered";
        EXPECT_TRUE(pumpUntil([&] { return share->sheet() != nullptr; }));
        EXPECT_FALSE(share->isLoading());
        EXPECT_TRUE(share->isEnabled());
        return share->sheet();
    }
};

TEST(PresetShareButtonTest, SheetGetsTheMetadataAndASuccessfulUploadToastsOnce)
{
    Sharing s;
    Recorder r({{"status", 200}, {"body", R"({"success":true,"message":"ok"})"}});
    const std::string safari = s.mac.mac().appURL("Safari");
    EditorShare e(s, {safari, "tarnwick-spacer-1"});
    TempDir dir;
    s.chooser.answers = {std::vector<std::filesystem::path>{dir / "Work.json"}};

    auto* sheet = e.open();
    ASSERT_TRUE(sheet);
    click(sheet, "Export as JSON");
    s.clock.advance(0ms);
    ASSERT_TRUE(hasLabel(sheet, "Export Successful!"));
    const auto records = nlohmann::json::parse(readFile(dir / "Work.json"));
    ASSERT_TRUE(records[0].contains("appMetadata")) << records.dump();
    // Keyed as the file names the application, in its own apps list.
    const std::string exported = nlohmann::json::parse(records[0]["apps"].get<std::string>())[0];
    ASSERT_TRUE(records[0]["appMetadata"].contains(exported)) << records.dump();
    EXPECT_EQ(records[0]["appMetadata"][exported]["bundleIdentifier"], "com.apple.Safari");
    click(sheet, "Done");
    EXPECT_TRUE(e.toasts.empty()) << "an export is no upload";

    sheet = e.open();
    click(sheet, "Upload to Quenlo");
    ASSERT_TRUE(pumpUntil([&] { return sheet->showingSuccessView(); }));
    click(sheet, "Done");
    EXPECT_EQ(e.toasts, (std::vector<std::pair<std::string, bool>>{{"Preset uploaded to Quenlo!", true}}));
    // A third sheet is closed without an upload. The count staying at 1 shows that the result of
    // the second sheet isn't reported again.
    sheet = e.open();
    click(sheet, "Cancel Share Preset");
    EXPECT_EQ(e.toasts.size(), 1u) << "closing again without an upload shows nothing";
}

TEST(PresetShareButtonTest, AFailedUploadToastsItsText)
{
    Sharing s;
    Recorder r({{"status", 401}, {"body", "{}"}});
    // An empty application list leaves no metadata to gather, and the sheet must open all the
    // same.
    EditorShare e(s, {});
    auto* sheet = e.open();
    click(sheet, "Upload to Quenlo");
    ASSERT_TRUE(pumpUntil([&] { return sheet->showingErrorView(); }));
    // This button belongs to the error view; "Cancel Share Preset" below closes a sheet that has
    // uploaded nothing. Only the first may produce a toast, with the failure text and `false`.
    click(sheet, "Cancel");
    EXPECT_EQ(e.toasts, (std::vector<std::pair<std::string, bool>>{
                            {"App authentication failed. Please update the app.", false}}));
    sheet = e.open();
    click(sheet, "Cancel Share Preset");
    EXPECT_EQ(e.toasts.size(), 1u);
}

TEST(ShareButtonTest, LightAndDarkLooksAndLoading)
{
    application();
    ThemedApplication themes;
    ShareButtonView button;
    // The button is never shown or put in a layout, so it gets its size here. The pictures
    // compared below then differ only in what is drawn.
    button.resize(button.sizeHint());
    // The look follows the application's appearance, not the button's own palette.
    themes.use("tarnwick-default", ColorScheme::light);
    // The application is light while the button's own palette is dark. A look taken from the
    // palette would come out dark and fail the next check.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, Qt::white);
    button.setPalette(dark);
    EXPECT_FALSE(button.drawsDarkLook());
    QImage lightLook = button.grab().toImage();
    themes.use("tarnwick-default", ColorScheme::dark);
    EXPECT_TRUE(button.drawsDarkLook());
    EXPECT_NE(button.grab().toImage(), lightLook);
    EXPECT_EQ(button.accessibleName(), "Share");
    EXPECT_EQ(button.toolTip(), "Share preset on Quenlo or export as JSON");

    int presses = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++presses; });
    // Taken again after the switch to dark, so that the comparison with the loading picture shows
    // the spinner and not the change of theme.
    QImage idle = button.grab().toImage();
    button.setLoading(true);
    EXPECT_FALSE(button.isEnabled());
    EXPECT_NE(button.grab().toImage(), idle) << "a spinner in the symbol's place";
    // Qt ignores click() on a disabled button, so the count stays at 0 while loading and reaches 1
    // with the press after it.
    button.click();
    EXPECT_EQ(presses, 0);
    button.setLoading(false);
    button.click();
    EXPECT_EQ(presses, 1);
}

// The Backup & Restore page as far as exporting goes: its button opens the wizard.
class BackupHost : public QWidget {
public:
    // The context and the chooser are captured by reference and used at each press, so both must
    // outlive this page.
    BackupHost(platform::ManagedObjectContext& context, FileChooser& chooser)
    {
        auto* column = new QVBoxLayout(this);
        auto* exportButton = new QPushButton("Export Presets...", this);
        // Qt wouldn't return the caption from accessibleName(), and the find and click helpers go
        // by that property, so it is set explicitly.
        exportButton->setAccessibleName("Export Presets...");
        column->addWidget(exportButton);
        QObject::connect(exportButton, &QPushButton::clicked, this, [this, &context, &chooser] {
            wizard = new ExportWizardView(context, &chooser, this);
            // As with the share sheet, closing deletes the wizard and clears the QPointer.
            wizard->setAttribute(Qt::WA_DeleteOnClose);
            wizard->open();
        });
        show();
    }
    QPointer<ExportWizardView> wizard;
};

TEST(ExportWizardTest, ListsByNameExportsNamesAsTypedAndClosesASecondLater)
{
    application();
    VirtualMainClock clock;
    MacWithStore mac;
    // Stored out of order on purpose, so that the sorted list below can't come from the order of
    // insertion.
    mac.storePresets({"Gamma", "Alpha", "Beta"});
    TempDir dir;
    ScriptedChooser chooser;
    // The first export is cancelled and the second one saves.
    chooser.answers = {std::vector<std::filesystem::path>{}, std::vector<std::filesystem::path>{dir / "DockPresets.json"}};
    BackupHost host(mac.context(), chooser);
    click(&host, "Export Presets...");
    auto* wizard = host.wizard.data();
    ASSERT_TRUE(wizard);
    std::vector<std::string> names;
    // Read before anything is pressed: all three presets start out selected, in order of name.
    for (const auto& item : wizard->selectedPresets())
        names.push_back(item.exportName);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_TRUE(hasLabel(wizard, "3 of 3 selected"));
    reviewShot(wizard, "3-export-wizard");

    click(wizard, "Deselect All");
    EXPECT_TRUE(hasLabel(wizard, "0 of 3 selected"));
    EXPECT_FALSE(find(wizard, "Export")->isEnabled());
    EXPECT_FALSE(find<QLineEdit>(wizard, "Export name")) << "names hide with their rows unticked";
    click(wizard, "Select All");
    // With Alpha unticked its name field is hidden, so the first visible field is the one for
    // Beta.
    click(wizard, "Deselect Alpha");
    EXPECT_TRUE(hasLabel(wizard, "2 of 3 selected"));
    auto* name = find<QLineEdit>(wizard, "Export name"); // Beta's
    ASSERT_TRUE(name);
    name->setText("Same");

    click(wizard, "Export");
    // Export has a metadata step that may outlast the press, so the wizard must be done with it
    // before the absence of an alert means anything.
    ASSERT_TRUE(pumpUntil([&] { return !wizard->isProcessingMetadata(); }));
    EXPECT_FALSE(wizard->alert()) << "a cancelled save panel changes nothing";
    click(wizard, "Export");
    ASSERT_TRUE(pumpUntil([&] { return wizard->alert() != nullptr; }));
    EXPECT_EQ(wizard->alert()->accessibleName(), "Export Successful");
    auto json = platform::json::parse(readFile(dir / "DockPresets.json"));
    // Two records, Alpha being left out. Beta carries the typed name "Same", and Gamma, which
    // wasn't edited, keeps its own.
    ASSERT_TRUE(json && json->size() == 2);
    EXPECT_EQ((*json)[0]["name"], "Same");
    EXPECT_EQ((*json)[1]["name"], "Gamma");
    // The wizard is still there 999 ms after the save and closes at 1000 ms. The posted deletion
    // is then delivered by hand, so that the pointer can be checked at once.
    clock.advance(999ms);
    EXPECT_TRUE(host.wizard);
    clock.advance(1ms);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(host.wizard) << "closed one second after the save";
}

// Fourteen presets: each row's box is named after its preset, the list is a named scroll area,
// and a row scrolled out of the list's view is not showing to a screen reader, one in view is.
TEST(ExportWizardTest, ScreenReadersTellTheRowsApartAndWhatIsInView)
{
    application();
    VirtualMainClock clock;
    MacWithStore mac;
    std::vector<std::string> names;
    for (int i = 1; i <= 14; ++i)
        names.push_back(QString("Preset %1").arg(i, 2, 10, QChar('0')).toStdString());
    mac.storePresets(names);
    ScriptedChooser chooser;
    BackupHost host(mac.context(), chooser);
    click(&host, "Export Presets...");
    auto* wizard = host.wizard.data();
    ASSERT_TRUE(wizard);
    auto* first = find(wizard, "Deselect Preset 01");
    // The last row is found although it is scrolled out, because the helper asks whether a widget
    // is hidden, not whether it is in view. Both rows start ticked, hence "Deselect".
    auto* last = find(wizard, "Deselect Preset 14");
    ASSERT_TRUE(first && last);
    EXPECT_TRUE(checkAccessibleTree(wizard));
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(first)->state().offscreen);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(last)->state().offscreen);

    auto* list = find<QScrollArea>(wizard, "Presets to export");
    ASSERT_TRUE(list);
    // Scrolling to the end must swap the two states: the first row goes off screen and the last
    // comes into view. The same two widgets are asked again, so the state has to follow the
    // scrolling.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    QApplication::processEvents();
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(first)->state().offscreen);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(last)->state().offscreen);
    EXPECT_TRUE(checkAccessibleTree(wizard));
    click(wizard, "Deselect Preset 14");
    EXPECT_TRUE(find(wizard, "Select Preset 14")) << "the box says what a press does now";
}

TEST(ExportWizardTest, NoPresetsShowsTheEmptyState)
{
    application();
    VirtualMainClock clock;
    MacWithStore mac;
    ScriptedChooser chooser;
    BackupHost host(mac.context(), chooser);
    click(&host, "Export Presets...");
    // The wizard opens even with an empty store. It counts 0 of 0 and keeps Export disabled, since
    // there is nothing to write.
    EXPECT_TRUE(hasLabel(host.wizard, "No Presets Found"));
    EXPECT_TRUE(hasLabel(host.wizard, "0 of 0 selected"));
    EXPECT_FALSE(find(host.wizard, "Export")->isEnabled());
}

// The share sheet and the export wizard name a preset as the list does: markup as typed, a mark
// that reorders text written out ("Report <U+202E>fdp.exe" would read "Report exe.pdf"), in the
// export name field too, which still exports the name as it is stored.
TEST(ExportWizardTest, NamesShowAsTheyStandWithTheirMarksWrittenOut)
{
    // Here the escape puts the real reordering mark into the name. In `shown` the backslash is
    // doubled, so the label must hold the six visible characters of the escape instead, with the
    // markup left as typed.
    const std::string name = "Report \u202Efdp.exe <b>x</b>";
    const QString shown = QStringLiteral("Report \\u202Efdp.exe <b>x</b>");
    Sharing s(name);
    EditorHost editor(s.preset, std::nullopt, s.services());
    auto* sheet = s.openSheet(editor);
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(hasLabel(sheet, "\"" + shown + "\""));
    EXPECT_EQ(rawMarkTexts(sheet), std::vector<std::string>{});
    EXPECT_EQ(richDataTexts(sheet), std::vector<std::string>{});
    sheet->close();

    // Opens on the store in which Sharing saved its preset, so the sheet and the wizard are
    // checked with the same name.
    BackupHost backup(s.mac.context(), s.chooser);
    click(&backup, "Export Presets...");
    ASSERT_TRUE(backup.wizard);
    EXPECT_TRUE(hasLabel(backup.wizard, shown));
    EXPECT_EQ(rawMarkTexts(backup.wizard), std::vector<std::string>{});
    EXPECT_EQ(richDataTexts(backup.wizard), std::vector<std::string>{});
    auto* field = find<QLineEdit>(backup.wizard, "Export name");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), shown);
    ASSERT_EQ(backup.wizard->selectedPresets().size(), 1u);
    // The field shows the written-out form while the item keeps the stored name. If the field's
    // text were taken over unedited, the export would contain the escape instead of the mark.
    EXPECT_EQ(backup.wizard->selectedPresets()[0].exportName, name);
    TempDir dir;
    s.chooser.answers = {std::vector<std::filesystem::path>{dir / "DockPresets.json"}};
    click(backup.wizard, "Export");
    ASSERT_TRUE(pumpUntil([&] { return backup.wizard->alert() != nullptr; }));
    auto json = platform::json::parse(readFile(dir / "DockPresets.json"));
    ASSERT_TRUE(json && json->size() == 1);
    EXPECT_EQ((*json)[0]["name"], name);
}


// The texts of the share sheet and the export wizard allowed below WCAG's floor, each by its
// widget and why: none.
const std::vector<AllowedText> kAllowedShareTexts{};

// Measures `window`, records it in `table` and fails on each text below WCAG's floor. A lone
// symbol (the export rows' check box glyph) is a control's state, not text: 3:1, as for graphics.
void checkContrast(QWidget* window, const std::string& name, ContrastTable& table)
{
    QApplication::processEvents();
    auto texts = measureTexts(window);
    for (auto& t : texts)
        if (t.text == "☑" || t.text == "☐")
            t.required = 3.0;
    // The exceptions are taken out after the glyphs have got their lower limit and before anything
    // is recorded or judged.
    texts = withoutAllowed(std::move(texts), kAllowedShareTexts);
    // An empty list would pass the loop below without a single measurement, so it counts as a
    // failure.
    EXPECT_FALSE(texts.empty()) << name;
    // Added before the texts are judged, so the printed table includes the poor ones as well.
    table.add(name, texts);
    for (const auto& text : poorTexts(texts))
        ADD_FAILURE() << name << ": hard to read: " << text;
}

// Pairs each stock theme with light and then dark, so a theme added to the list is covered without
// further changes.
std::vector<std::pair<const char*, ColorScheme>> everyThemeAndAppearance()
{
    std::vector<std::pair<const char*, ColorScheme>> all;
    for (const char* theme : ThemedApplication::kThemes)
        for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark})
            all.emplace_back(theme, scheme);
    return all;
}

// Every text of the share sheet and of the export wizard reads against what is behind it in each
// stock theme, light and dark.
TEST(ShareSheetTest, ShareAndExportReadInEveryThemeAndAppearance)
{
    ThemedApplication themes;
    ContrastTable table;
    for (auto [theme, scheme] : everyThemeAndAppearance()) {
        // Drops the nine characters of "tarnwick-": the theme "tarnwick-default" is listed as
        // "default", followed by the name of the scheme. A theme name shorter than nine characters
        // would make substr throw.
        const std::string appearance = std::string(theme).substr(9) + " " + schemeName(scheme);
        SCOPED_TRACE(appearance);
        // Chosen before the windows are built, so they take their colours from this theme from the
        // start.
        themes.use(theme, scheme);
        {
            // The inner block ends the sharing setup, with its own virtual clock and store, before
            // the wizard's clock and store are created. The two sets never exist at the same time.
            Sharing s;
            EditorHost host(s.preset, std::nullopt, s.services());
            auto* sheet = s.openSheet(host);
            ASSERT_TRUE(sheet);
            checkContrast(sheet, "share " + appearance, table);
        }
        VirtualMainClock clock;
        MacWithStore mac;
        mac.storePresets({"Gamma", "Alpha", "Beta"});
        ScriptedChooser chooser;
        BackupHost host(mac.context(), chooser);
        click(&host, "Export Presets...");
        ASSERT_TRUE(host.wizard);
        checkContrast(host.wizard, "export " + appearance, table);
    }
    // Printed on success too, so the measured values can be read when nothing fails.
    std::printf("%s", table.text().c_str());
}

} // namespace
} // namespace tarnwick::testing

int main(int argc, char** argv)
{
    // Listing the tests at build time runs without the test's environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Created after the platform variable is settled, because Qt picks its platform plugin here. A
    // value that was already set is kept, so the tests can also be run on a real display.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The application object is still alive while the tests run, which their widgets need, and the
    // result becomes the exit status.
    return RUN_ALL_TESTS();
}
