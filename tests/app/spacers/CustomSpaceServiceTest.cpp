// The spacer service end to end in an emulated Mac: the real compiler, the stand-in iconutil and
// xattr, the spacer folder under the emulated home.
#include "app/spacers/CustomSpaceService.h"
#include "macstubs/icns/Icns.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Uuid.h"
#include "platform/paths/Paths.h"
#include "platform/plist/Plist.h"
#include "platform/processinfo/ProcessInfo.h"
#include "platform/process/ProcessRunner.h"
#include "platform/workspaceicon/WorkspaceIcon.h"
#include "tests/app/spacers/SpacerTestSupport.h"
#include "tests/support/mac/EmulatedMac.h"

#include <QImageReader>
#include <gtest/gtest.h>

#include <algorithm>

namespace tarnwick::spacers {
namespace {

namespace fs = std::filesystem;
using platform::Url;
using testing::EmulatedMac;
using testing::fileBytes;
using testing::folderEntries;
using testing::solidImage;

const QColor kRed(200, 30, 30);
const QColor kBlue(20, 60, 220);

// Leaves sourceIconFileName unset, because the service fills it in when it keeps a copy of the
// picture.
CustomSpaceMetadata uploadMetadata(const std::string& name)
{
    CustomSpaceMetadata m;
    m.name = name;
    m.iconMode = CustomSpaceIconMode::upload;
    return m;
}

// Serves both as input and as expected value, so a stored design has to come back unchanged.
// Callers that compare just the config pass an empty name.
CustomSpaceMetadata designMetadata(const std::string& name)
{
    CustomSpaceMetadata m;
    m.name = name;
    m.iconMode = CustomSpaceIconMode::create;
    CustomSpaceGeneratedIconConfig c;
    c.text = "Board";
    c.backgroundColor = {0.1, 0.2, 0.3, 1};
    c.textColor = {1, 1, 1, 1};
    c.padding = 0.2;
    c.iconBorderWidth = 20;
    c.iconBorderColor = CustomSpaceCodableColor{1, 0, 0, 1};
    m.generatedIconConfig = c;
    return m;
}

// The colour in the middle of the largest image of the bundle's icon.
QColor iconColour(const fs::path& bundle)
{
    // A missing or unreadable icon gives an invalid colour, which equals neither marker, so the
    // comparison fails without touching a null image.
    const QImage icon = platform::readLargestImage(bundle / "Contents/Resources/AppIcon.icns");
    return icon.isNull() ? QColor() : icon.pixelColor(icon.width() / 2, icon.height() / 2);
}

// Lists files and folders relative to the root. Directory iteration has no guaranteed order, so
// the result is sorted before it is compared.
std::vector<std::string> treeOf(const fs::path& root)
{
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        entries.push_back(fs::relative(entry.path(), root).string());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Members are built in the order they are declared, and the tests rely on it: the emulated Mac has
// to exist before a compiler can be put into its system root, and both are in place before the
// service is constructed. Destruction runs the other way round.
class CustomSpaceServiceTest : public ::testing::Test {
protected:
    EmulatedMac mac{{.startDock = false}};
    // A member just so that the installation runs between the construction of mac and service. The
    // comma expression yields true whatever the call returns, so the value itself tells nothing.
    bool standInCompiler = (testing::installStandInCompiler(mac.systemRoot()), true);
    CustomSpaceService service;

    fs::path folder() const { return platform::paths::customSpacesDir(); }
    fs::path bundle(const std::string& name) const { return folder() / (name + ".app"); }
    // The bundle's address as file URL text. It is marked as a directory and so ends in a slash,
    // which the availability test relies on when it appends "Contents/..".
    std::string dockURL(const std::string& name) const { return Url::fileURL(bundle(name), true).string(); }

    // Uses one picture both as icon and as kept source. If creation fails, the failure is recorded
    // and the URL the bundle should have had is returned, so the calling test can carry on.
    Url create(const std::string& name, QColor colour = kRed)
    {
        const QImage picture = solidImage(64, 64, colour);
        auto url = service.createCustomSpace(name, picture, uploadMetadata(name), picture);
        EXPECT_TRUE(url) << (url ? "" : url.error().description());
        return url ? *url : Url::fileURL(bundle(name), true);
    }

    // Work and staging folders left behind by a build.
    std::vector<std::string> leftovers() const
    {
        // Collects entries of the private temp folder whose names parse as UUIDs, and entries of
        // the spacer folder that start with ".tmp-". Anything else in the temp folder is ignored.
        // An empty result means that the builds tidied up after themselves.
        std::vector<std::string> left;
        for (const auto& name : folderEntries(platform::paths::privateTempDir()))
            if (platform::Uuid::parse(name))
                left.push_back("temp/" + name);
        for (const auto& name : folderEntries(folder()))
            if (name.starts_with(".tmp-"))
                left.push_back(name);
        return left;
    }
};

TEST_F(CustomSpaceServiceTest, CreatesABundleFromAnUploadedPicture)
{
    const QImage picture = solidImage(400, 100, kRed);
    // The name argument and the name in the metadata differ on purpose. The argument decides: the
    // record read further down says "Dev Tools", not "typed name".
    auto url = service.createCustomSpace("Dev Tools", picture, uploadMetadata("typed name"), picture);
    ASSERT_TRUE(url) << url.error().description();
    const fs::path app = bundle("Dev Tools");
    EXPECT_EQ(url->string(), Url::fileURL(app, true).string());
    // The list is complete, so a stray file left in the bundle fails the test just as a missing
    // one does.
    EXPECT_EQ(treeOf(app), (std::vector<std::string>{
                               "Contents", "Contents/Info.plist", "Contents/MacOS", "Contents/MacOS/stub",
                               "Contents/Resources", "Contents/Resources/AppIcon.icns",
                               "Contents/Resources/TarnwickCustomSpaceMetadata.json",
                               "Contents/Resources/TarnwickCustomSpaceSourceIcon.png"}));
    // The identifier takes the name in lower case with its blank kept: "Dev Tools" becomes "dev
    // tools".
    EXPECT_EQ(fileBytes(app / "Contents/Info.plist"),
              CustomSpaceService::infoPlistContents("com.tarnwick.customspace.dev tools", "stub"));

    // The stub is a real program that does nothing.
    platform::ProcessRequest run;
    run.program = app / "Contents/MacOS/stub";
    EXPECT_TRUE(platform::ProcessRunner().run(run).succeeded());

    // Ten PNG entries of the right types and sizes, byte by byte and through Qt.
    auto entries = icns::readIcns(fileBytes(app / "Contents/Resources/AppIcon.icns"));
    ASSERT_TRUE(entries);
    // Sizes 32, 256 and 512 occur twice because one pixel size serves two entries: ic11 is 16
    // points at double scale, icp5 is 32 points at single scale. The entries are compared by
    // index, so their order counts as well.
    const std::vector<std::pair<std::string, std::uint32_t>> expected{
        {"icp4", 16}, {"ic11", 32}, {"icp5", 32}, {"ic12", 64}, {"ic07", 128},
        {"ic13", 256}, {"ic08", 256}, {"ic14", 512}, {"ic09", 512}, {"ic10", 1024}};
    // Stops the test on a different count, since the loop below indexes both lists by the length
    // of the expected one.
    ASSERT_EQ(entries->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*entries)[i].type, expected[i].first);
        auto size = icns::pngSize((*entries)[i].bytes);
        ASSERT_TRUE(size) << expected[i].first;
        EXPECT_EQ(*size, (icns::PngSize{expected[i].second, expected[i].second})) << expected[i].first;
    }
    QImageReader reader(QString::fromStdString((app / "Contents/Resources/AppIcon.icns").string()));
    EXPECT_EQ(reader.imageCount(), 10);
    const QImage largest = platform::readLargestImage(app / "Contents/Resources/AppIcon.icns");
    EXPECT_EQ(largest.size(), QSize(1024, 1024));
    EXPECT_EQ(largest.pixelColor(0, 0), kRed) << "the picture is stretched over the whole square";

    // The kept source has its original 400×100 pixels, although the icon made from it is a
    // 1024-pixel square. Editing the spacer later thus starts from the picture as it was given.
    EXPECT_EQ(QImage(QString::fromStdString((app / "Contents/Resources/TarnwickCustomSpaceSourceIcon.png").string())).size(),
              QSize(400, 100));

    // Rebuilds the expected record by hand: the service has put in the final name and the file
    // name of the kept picture, and nothing else differs.
    CustomSpaceMetadata stored = uploadMetadata("Dev Tools");
    stored.sourceIconFileName = "TarnwickCustomSpaceSourceIcon.png";
    EXPECT_EQ(fileBytes(app / "Contents/Resources/TarnwickCustomSpaceMetadata.json"), stored.encoded());
    // These 16 characters show that iconMode is the first key. A generatedIconConfig would sort
    // before it, so an uploaded picture has none, not even as null.
    EXPECT_EQ(stored.encoded().substr(0, 16), "{\n  \"iconMode\": ");

    auto listed = service.listCustomSpaces();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "Dev Tools");
    // The id of a listed spacer is the same URL that creation returned, so either can be handed to
    // the other calls.
    EXPECT_EQ(listed[0].id, *url);
    EXPECT_EQ(listed[0].icon.size(), QSize(1024, 1024));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(platform::operatingSystemVersion(), (platform::OperatingSystemVersion{15, 6, 0}))
        << "an emulated Mac plays macOS 15.6";
}

// The one build with the system's real compiler, given time for it even on a loaded machine: the
// stub it makes is a program that runs and exits 0.
TEST_F(CustomSpaceServiceTest, TheStubIsBuiltByTheRealCompiler)
{
    if (!fs::exists("/usr/bin/clang++"))
        GTEST_SKIP() << "clang++ is not installed";
    fs::remove(mac.systemRoot() / "usr/bin/clang++");
    // A separate service is needed for the longer limit, because the fixture's own was constructed
    // with the default options.
    CustomSpaceService patient({.commandTimeLimit = std::chrono::minutes(2)});
    const QImage picture = solidImage(64, 64, kRed);
    auto url = patient.createCustomSpace("Compiled", picture, uploadMetadata("Compiled"), picture);
    ASSERT_TRUE(url) << url.error().description();
    const fs::path stub = bundle("Compiled") / "Contents/MacOS/stub";
    // An ELF header marks a program built for Linux. The literal is split because E is a hex digit
    // and would otherwise become part of the escape.
    EXPECT_EQ(fileBytes(stub).substr(0, 4), "\x7f" "ELF");
    // The quotes hold the path together, as the spacer folder lies under "Application Support". A
    // result of 0 means that the shell started and the stub exited with 0.
    EXPECT_EQ(std::system(("'" + stub.string() + "'").c_str()), 0);
}

TEST_F(CustomSpaceServiceTest, DesignedIconKeepsNoSourceAndNamesRunNothing)
{
    const QImage icon = solidImage(1024, 1024, kBlue);
    // A source picture is passed along although the mode is create. It must be dropped: neither
    // the file nor its name in the record may appear. The name goes through the same clean-up, so
    // "  Board. " gives Board.app.
    auto url = service.createCustomSpace("  Board. ", icon, designMetadata("  Board. "), solidImage(10, 10, kRed));
    ASSERT_TRUE(url) << url.error().description();
    const fs::path resources = bundle("Board") / "Contents/Resources";
    EXPECT_FALSE(fs::exists(resources / "TarnwickCustomSpaceSourceIcon.png"));
    auto stored = CustomSpaceMetadata::decode(fileBytes(resources / "TarnwickCustomSpaceMetadata.json"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, "Board");
    EXPECT_EQ(stored->sourceIconFileName, std::nullopt);
    EXPECT_EQ(stored->generatedIconConfig, designMetadata("").generatedIconConfig);

    // Without metadata no record is written.
    ASSERT_TRUE(service.createCustomSpace("Bare", icon, std::nullopt, std::nullopt));
    EXPECT_FALSE(fs::exists(bundle("Bare") / "Contents/Resources/TarnwickCustomSpaceMetadata.json"));

    // Names reach the programs as arguments, never as shell text; "&" stays well-formed XML.
    const fs::path cwd = fs::current_path();
    // In a shell command, the first name would close a single-quoted argument and run touch x, and
    // the second would run touch y even between double quotes. Either would leave a file in the
    // working directory, which is checked after the loop.
    for (const std::string name : {"x';touch x;'", "R&D $(touch y)"}) {
        ASSERT_TRUE(service.createCustomSpace(name, icon, uploadMetadata(name), icon)) << name;
        auto info = platform::Plist::readFile(bundle(name) / "Contents/Info.plist");
        ASSERT_TRUE(info) << info.error().message();
        // Just the capitals change in the identifier: "R&D" becomes "r&d", while the first name is
        // in lower case already. Punctuation stays, and reading the file back undoes the XML
        // escaping.
        EXPECT_EQ(*info->find("CFBundleIdentifier")->string(),
                  "com.tarnwick.customspace." + std::string(name == "R&D $(touch y)" ? "r&d $(touch y)" : name));
    }
    EXPECT_FALSE(fs::exists(cwd / "x"));
    EXPECT_FALSE(fs::exists(cwd / "y"));
    EXPECT_EQ(folderEntries(folder()),
              (std::vector<std::string>{"Bare.app", "Board.app", "R&D $(touch y).app", "x';touch x;'.app"}));
}

TEST_F(CustomSpaceServiceTest, RefusesEmptyAndTakenNames)
{
    const QImage icon = solidImage(16, 16, kRed);
    for (const char* name : {"....", " / ", "   "}) {
        auto result = service.createCustomSpace(name, icon, uploadMetadata(name), icon);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error().description(), "Invalid name: Name cannot be empty after sanitization.");
    }
    create("Work");
    // All three spellings clean up to "Work", so the comparison works on the cleaned name. The
    // message quotes that name too, not what was typed.
    for (const char* name : {"Work", "Wo/rk", " Work. "}) {
        auto result = service.createCustomSpace(name, icon, uploadMetadata(name), icon);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error().description(), "A custom space named 'Work' already exists.");
    }
    EXPECT_EQ(iconColour(bundle("Work")), kRed);

    // A name longer than a file name may be: the file system's error, nothing left behind.
    const std::string longName(300, 'n');
    // Clean-up does not shorten names. 300 letters plus ".app" exceed the 255 bytes that common
    // file systems allow for one entry, so the refusal comes from the file system and its wording
    // is passed on.
    auto tooLong = service.createCustomSpace(longName, icon, uploadMetadata(longName), icon);
    ASSERT_FALSE(tooLong);
    EXPECT_NE(tooLong.error().description().find("File name too long"), std::string::npos)
        << tooLong.error().description();
    EXPECT_EQ(folderEntries(folder()), std::vector<std::string>{"Work.app"});
    // The failed build must have removed its work and staging folders too, not just left the
    // spacer list unchanged.
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(CustomSpaceServiceTest, UpdatesInPlaceRenamesAndRefusesATakenName)
{
    const Url work = create("Work", kRed);
    const QImage blue = solidImage(64, 64, kBlue);

    // Keeping its own name must not count as a clash with itself. The URL stays the same while the
    // icon turns from red to blue.
    auto same = service.updateCustomSpace(work, "Work", blue, uploadMetadata("Work"), blue);
    ASSERT_TRUE(same) << same.error().description();
    EXPECT_EQ(*same, work);
    EXPECT_EQ(iconColour(bundle("Work")), kBlue);
    EXPECT_EQ(folderEntries(folder()), std::vector<std::string>{"Work.app"});

    const Url play = create("Play", kRed);
    // Green appears in neither bundle beforehand, so any part of the refused update that was
    // written would show. Both icons have to keep their colours: Work as the one being updated,
    // Play as the one holding the name.
    auto taken = service.updateCustomSpace(work, "Play", solidImage(8, 8, Qt::green), uploadMetadata("Play"), std::nullopt);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().description(), "A custom space named 'Play' already exists.");
    EXPECT_EQ(iconColour(bundle("Work")), kBlue);
    EXPECT_EQ(iconColour(bundle("Play")), kRed);

    auto renamed = service.updateCustomSpace(play, "Games", blue, uploadMetadata("Games"), blue);
    ASSERT_TRUE(renamed) << renamed.error().description();
    EXPECT_EQ(*renamed, Url::fileURL(bundle("Games"), true));
    // A rename moves the spacer: Games.app has taken the place of Play.app, with no copy under the
    // old name.
    EXPECT_EQ(folderEntries(folder()), (std::vector<std::string>{"Games.app", "Work.app"}));
    EXPECT_EQ(CustomSpaceMetadata::decode(fileBytes(bundle("Games") / "Contents/Resources/TarnwickCustomSpaceMetadata.json"))->name,
              "Games");

    // Safari is a real bundle of the emulated Mac but lies outside the spacer folder, so updating
    // it is refused by its location.
    auto outside = service.updateCustomSpace(Url::fileURL(mac.appPath("Safari"), true), "Safari", blue,
                                             uploadMetadata("Safari"), std::nullopt);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().description(), "Invalid custom space path.");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(CustomSpaceServiceTest, DeletesOnlyRealSpacerBundles)
{
    create("Work");
    // A look-alike outside the folder, a link in the folder, a nested bundle, an application.
    const fs::path lookAlike = mac.home() / "Documents/Tarnwick/CustomSpaces/Evil.app";
    // This path ends in the same Tarnwick/CustomSpaces folders but lies under Documents, so
    // comparing just the tail of a path would accept it.
    fs::create_directories(lookAlike / "Contents");
    const fs::path target = mac.home() / "Documents/Precious";
    fs::create_directories(target);
    testing::writeFile(target / "keep.txt", "keep");
    // The link has a proper spacer name and place. Deleting through it would empty the folder it
    // points to, and keep.txt is there to show that this does not happen.
    fs::create_symlink(target, bundle("Link"));
    fs::create_directories(bundle("Work") / "Contents/Inner.app");
    // A plain file with the right name and place is no bundle, so it is refused as well.
    testing::writeFile(bundle("Plain"), "not a bundle");

    // Paths and file URLs are mixed because both forms are accepted as input. The ".." entry leads
    // out to a sibling folder whose name merely begins like the right one, and the spacer folder
    // itself must not be deletable either. Every row gives the same error.
    for (const std::string& text :
         {lookAlike.string(), Url::fileURL(lookAlike, true).string(), bundle("Link").string(), dockURL("Link"),
          (bundle("Work") / "Contents/Inner.app").string(), mac.appPath("Safari").string(),
          (folder() / "../CustomSpaces2/Work.app").string(), folder().string(), std::string("not a path"),
          bundle("Plain").string(), dockURL("Plain")}) {
        auto result = service.deleteCustomSpace(text);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error().description(), "Invalid custom space path.") << text;
    }
    EXPECT_TRUE(fs::exists(lookAlike));
    EXPECT_TRUE(fs::exists(target / "keep.txt"));
    EXPECT_TRUE(fs::is_symlink(bundle("Link")));
    EXPECT_TRUE(fs::is_regular_file(bundle("Plain")));

    // Of everything set up above, just this one is a real folder directly inside the spacer
    // folder. The bundle nested in it goes with it.
    ASSERT_TRUE(service.deleteCustomSpace(dockURL("Work")));
    EXPECT_FALSE(fs::exists(bundle("Work")));
    // Already gone: nothing to remove, no error.
    EXPECT_TRUE(service.deleteCustomSpace(dockURL("Work")));
}

TEST_F(CustomSpaceServiceTest, ResolvesStoredStringsToTheSameBundle)
{
    create("Dev Tools");
    // The %41 belongs to the name, though in a URL it would stand for A. The URL text has to carry
    // it as %2541; decoding once too often would look for "Sale A".
    create("Sale %41");
    const Url devTools = Url::fileURL(bundle("Dev Tools"), true);
    const std::string home = mac.home().string();
    // One bundle can be written as a URL, a path, a path with a trailing slash, from "~" or with
    // dot segments, and all of them resolve to the same URL. An application elsewhere, the spacer
    // folder itself and empty text resolve to nothing.
    const std::pair<std::string, std::optional<Url>> cases[] = {
        {dockURL("Dev Tools"), devTools},
        {bundle("Dev Tools").string(), devTools},
        {bundle("Dev Tools").string() + "/", devTools},
        {"~/Library/Application Support/Tarnwick/CustomSpaces/Dev Tools.app", devTools},
        {(folder() / "../CustomSpaces/./Dev Tools.app").string(), devTools},
        {dockURL("Sale %41"), Url::fileURL(bundle("Sale %41"), true)},
        {Url::fileURL(mac.appPath("Safari"), true).string(), std::nullopt},
        {Url::fileURL(folder(), true).string(), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        auto resolved = service.resolveCustomSpaceURL(text);
        EXPECT_EQ(resolved.has_value(), expected.has_value()) << text;
        // The check before this does not stop the test on a mismatch, so both sides are tested
        // again before either is dereferenced.
        if (resolved && expected)
            EXPECT_EQ(resolved->string(), expected->string()) << text;
    }
}

TEST_F(CustomSpaceServiceTest, NameAvailability)
{
    EXPECT_TRUE(service.isNameAvailable("Work"));
    const Url work = create("Work");
    const Url play = create("Play");
    EXPECT_FALSE(service.isNameAvailable("Work"));
    // The dot and the blanks fall away first, so this asks about "Work".
    EXPECT_FALSE(service.isNameAvailable(" Wo.rk "));
    // The second argument is the spacer being edited, whose own name stays open to it.
    EXPECT_TRUE(service.isNameAvailable("Work", work));
    // The spacer being edited is recognised by its location, not its spelling:
    // ".../Work.app/Contents/.." standardizes to ".../Work.app".
    EXPECT_TRUE(service.isNameAvailable("Work", Url::parse(dockURL("Work") + "Contents/..")->standardizedFileURL()));
    // Leaving out Play does not free a name that Work holds.
    EXPECT_FALSE(service.isNameAvailable("Work", play));
    // A name that cleans up to nothing is unavailable even while editing an existing spacer.
    EXPECT_FALSE(service.isNameAvailable("   ", work));
    // Names are compared with their case, so "work" is free beside "Work".
    EXPECT_TRUE(service.isNameAvailable("work"));
}

TEST_F(CustomSpaceServiceTest, ListsBundlesButNotHiddenOrStagingEntries)
{
    create("Alpha");
    fs::create_directories(folder() / ".Hidden.app");
    // Builds a name of the form that an interrupted build leaves behind: ".tmp-", a UUID and
    // ".app". The similar entry without a UUID, created next, must survive the clean-up.
    const std::string staging = ".tmp-" + platform::Uuid::generate().string() + ".app";
    fs::create_directories(folder() / staging / "Contents");
    fs::create_directories(folder() / ".tmp-not-a-uuid.app");
    testing::writeFile(folder() / "notes.txt", "x");
    fs::create_directories(folder() / "Upper.APP");

    std::vector<std::string> names;
    for (const auto& info : service.listCustomSpaces())
        names.push_back(info.name);
    // The hidden folders, the staging folders, the text file and the folder ending in ".APP" are
    // all left out; the extension has to be in lower case.
    EXPECT_EQ(names, std::vector<std::string>{"Alpha"});

    // A new process's first use removes what interrupted builds left, and nothing else.
    CustomSpaceService fresh;
    // Called for its side effect. The fixture's service was already in use before the leftovers
    // were planted, so a second service is needed to see a first use.
    fresh.customSpacesDirectory();
    // Just the staging folder with a real UUID is gone. Entries that are not listed as spacers are
    // still left alone.
    EXPECT_EQ(folderEntries(folder()),
              (std::vector<std::string>{".Hidden.app", ".tmp-not-a-uuid.app", "Alpha.app", "Upper.APP", "notes.txt"}));
}

TEST_F(CustomSpaceServiceTest, LoadsStoredDesignsAndFallsBack)
{
    const QImage icon = solidImage(1024, 1024, kBlue);
    ASSERT_TRUE(service.createCustomSpace("Board", icon, designMetadata("Board"), std::nullopt));
    auto designed = service.loadEditableConfiguration(Url::fileURL(bundle("Board"), true));
    ASSERT_TRUE(designed);
    EXPECT_EQ(designed->name, "Board");
    EXPECT_EQ(designed->iconMode, CustomSpaceIconMode::create);
    EXPECT_EQ(designed->generatedIconConfig, designMetadata("").generatedIconConfig);
    // Designed spacers keep no source picture, so none is offered for editing; the design itself
    // is what gets reopened.
    EXPECT_FALSE(designed->sourceUploadImage);
    EXPECT_EQ(designed->appURL, Url::fileURL(bundle("Board"), true));

    const QImage picture = solidImage(40, 20, kRed);
    ASSERT_TRUE(service.createCustomSpace("Photo", picture, uploadMetadata("Photo"), picture));
    const fs::path resources = bundle("Photo") / "Contents/Resources";
    auto uploaded = service.loadEditableConfiguration(Url::fileURL(bundle("Photo"), true));
    ASSERT_TRUE(uploaded && uploaded->sourceUploadImage);
    // 40×20 is the size of the kept source. The bundle's icon would be 1024×1024, so the size
    // tells which of the two was loaded.
    EXPECT_EQ(uploaded->sourceUploadImage->size(), QSize(40, 20));

    // A stored picture name that leads elsewhere is not followed: the bundle's icon is shown.
    testing::writeFile(mac.home() / "secret.png", "");
    solidImage(7, 7, Qt::green).save(QString::fromStdString((mac.home() / "secret.png").string()));
    CustomSpaceMetadata redirected = uploadMetadata("Photo");
    redirected.sourceIconFileName = "../../../../../../secret.png";
    testing::writeFile(resources / "TarnwickCustomSpaceMetadata.json", redirected.encoded());
    uploaded = service.loadEditableConfiguration(Url::fileURL(bundle("Photo"), true));
    ASSERT_TRUE(uploaded && uploaded->sourceUploadImage);
    EXPECT_EQ(uploaded->sourceUploadImage->size(), QSize(1024, 1024));

    // The kept picture deleted: name and mode from the metadata, the bundle's icon as picture.
    testing::writeFile(resources / "TarnwickCustomSpaceMetadata.json", [] {
        // The stored name differs from the folder name Photo, which shows that the name comes from
        // the record as long as that can be read.
        CustomSpaceMetadata m = uploadMetadata("Stored Name");
        m.sourceIconFileName = "TarnwickCustomSpaceSourceIcon.png";
        return m.encoded();
    }());
    fs::remove(resources / "TarnwickCustomSpaceSourceIcon.png");
    uploaded = service.loadEditableConfiguration(Url::fileURL(bundle("Photo"), true));
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->name, "Stored Name");
    EXPECT_EQ(uploaded->sourceUploadImage->pixelColor(5, 5), kRed);

    // Unreadable metadata: an uploaded-icon spacer named after its folder.
    for (const std::string text : {"", "{", R"({"schemaVersion":1,"name":"X","iconMode":"paint"})"}) {
        // The three texts are an empty file, JSON cut short and a well-formed record with an
        // unknown icon mode. In the last one the name "X" is readable, yet the whole record is set
        // aside and the name comes from the folder.
        testing::writeFile(bundle("Board") / "Contents/Resources/TarnwickCustomSpaceMetadata.json", text);
        auto fallback = service.loadEditableConfiguration(Url::fileURL(bundle("Board"), true));
        ASSERT_TRUE(fallback) << text;
        EXPECT_EQ(fallback->name, "Board");
        EXPECT_EQ(fallback->iconMode, CustomSpaceIconMode::upload);
        // The design went with the record, so what is left to edit is the finished blue icon,
        // offered as if it had been uploaded.
        EXPECT_FALSE(fallback->generatedIconConfig);
        ASSERT_TRUE(fallback->sourceUploadImage);
        EXPECT_EQ(fallback->sourceUploadImage->pixelColor(5, 5), kBlue);
    }
    // A bundle outside the spacer folder gives no configuration at all, not even the fallback used
    // above.
    EXPECT_FALSE(service.loadEditableConfiguration(Url::fileURL(mac.appPath("Safari"), true)));
}

} // namespace
} // namespace tarnwick::spacers
