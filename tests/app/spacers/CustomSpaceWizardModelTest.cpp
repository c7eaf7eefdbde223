// The spacer wizard's model in an emulated Mac, with the real service and compiler: a new
// spacer from design to "Done", the library, editing, names, failures and the designer's rules.
// The preset store before Qt: its logger has a member named like a Qt keyword.
#include "app/presets/DockPresetManager.h"
#include "app/store/PersistenceController.h"

#include "app/spacers/CustomSpaceWizardModel.h"
#include "app/spacers/SpacerPresetLinks.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/paths/Paths.h"
#include "tests/app/spacers/SpacerTestSupport.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarnwick::spacers {
namespace {

namespace fs = std::filesystem;
using platform::Url;
using Look = CustomSpaceWizardModel::IndicatorItem::Look;

// Every test gets its own emulated Mac, service, main queue and two-thread pool, and the wizards
// built by wizard() share them. Work started by a wizard finishes only when the test runs
// mainQueue, so create() and the tests decide when a result arrives. The wizard's two callbacks
// write into completed and dismissed, which is how a test sees what was handed back and how often
// a wizard closed.
class WizardTest : public ::testing::Test {
protected:
    // Must stay the first member: the next initialiser asks it for systemRoot(), and members are
    // built in the order they are declared.
    testing::EmulatedMac mac{{.startDock = false}};
    bool standInCompiler = (testing::installStandInCompiler(mac.systemRoot()), true);
    CustomSpaceService service;
    platform::MainQueue mainQueue;
    // Declared after service and mainQueue, so it is destroyed before them, and they outlive the
    // threads that work for a wizard.
    platform::ThreadPool pool{2};
    std::vector<std::string> completed;
    // Counts over all wizards of one test, so expected values add up: the first test sees 1 after
    // finishing one wizard and 2 after cancelling another.
    int dismissed = 0;

    // An editing URL puts the model in edit mode, and without one it starts in the library. Both
    // callbacks capture the fixture, so a wizard must not outlive it. The environment leaves its
    // last member at the default; the rename test fills it in and therefore builds its model by
    // hand.
    std::unique_ptr<CustomSpaceWizardModel> wizard(std::vector<std::string> appURLs = {},
                                                   std::optional<std::string> editing = std::nullopt)
    {
        return std::make_unique<CustomSpaceWizardModel>(
            std::move(appURLs), std::move(editing), [this](const Url& url) { completed.push_back(url.string()); },
            [this] { ++dismissed; }, CustomSpaceWizardModel::Environment{&service, &mainQueue, &pool});
    }

    fs::path bundle(const std::string& name) const { return platform::paths::customSpacesDir() / (name + ".app"); }
    std::string dockURL(const std::string& name) const { return Url::fileURL(bundle(name), true).string(); }

    // Runs the create or update to its end.
    void create(CustomSpaceWizardModel& w)
    {
        w.startCreationIfIdle();
        ASSERT_TRUE(w.state().isCreating);
        ASSERT_TRUE(mainQueue.runUntil([&] { return !w.state().isCreating; }, std::chrono::seconds(60)));
    }

    // A designed spacer made through a wizard.
    void makeSpacer(const std::string& name, const std::string& label = "X")
    {
        auto w = wizard();
        w->createNew();
        w->selectIconMode(CustomSpaceIconMode::create);
        w->setIconText(label);
        w->goNext();
        w->setSpaceName(name);
        // This only brings up the creating step; the run itself is asked for by
        // startCreationIfIdle() inside create().
        w->confirmName();
        create(*w);
        ASSERT_EQ(w->state().currentStep, CustomSpaceStep::done) << w->state().creationError.value_or("");
    }
};

TEST_F(WizardTest, NewSpacerFromDesignToDone)
{
    auto w = wizard();
    EXPECT_EQ(w->title(), "Custom Spacers");
    EXPECT_EQ(w->state().currentStep, CustomSpaceStep::library);
    // The library is not one of the numbered steps, so there is no indicator until createNew().
    EXPECT_TRUE(w->stepIndicator().empty());
    w->loadLibrary();
    EXPECT_TRUE(w->state().libraryItems.empty());

    w->createNew();
    ASSERT_EQ(w->stepIndicator().size(), 4u);
    EXPECT_EQ(w->stepIndicator()[0].look, Look::current);
    EXPECT_EQ(w->stepIndicator()[3].title, "Create");
    w->selectIconMode(CustomSpaceIconMode::create);
    EXPECT_EQ(w->state().currentStep, CustomSpaceStep::configureIcon);
    EXPECT_FALSE(w->canProceedFromDesign());
    // Blank characters alone do not count as a label, while the text two lines further down passes
    // although it ends in a newline.
    w->setIconText(" \n\t");
    EXPECT_FALSE(w->canProceedFromDesign());
    w->setIconText("DEV\n");
    EXPECT_TRUE(w->canProceedFromDesign());
    w->goNext();
    EXPECT_EQ(w->state().currentStep, CustomSpaceStep::nameInput);
    EXPECT_FALSE(w->canConfirmName());
    w->setSpaceName("DEVELOP");
    EXPECT_EQ(w->confirmButtonTitle(), "Create");
    EXPECT_TRUE(w->canConfirmName());
    w->confirmName();
    EXPECT_EQ(w->state().currentStep, CustomSpaceStep::creating);
    create(*w);
    EXPECT_EQ(w->state().currentStep, CustomSpaceStep::done);
    EXPECT_EQ(w->doneTitle(), "Custom Spacer Created!");
    EXPECT_EQ(w->doneSentence(), "\"DEVELOP\" has been added to your preset.");
    // Once the run has succeeded no step is current any more; all four, "Create" included, show as
    // checked.
    for (const auto& item : w->stepIndicator())
        EXPECT_EQ(item.look, Look::checked);
    ASSERT_TRUE(w->state().createdAppURL);
    EXPECT_EQ(w->state().createdAppURL->string(), dockURL("DEVELOP"));
    EXPECT_TRUE(fs::exists(bundle("DEVELOP") / "Contents/MacOS/stub"));
    // Reaching "Done" hands nothing back yet. The URL is passed on by finishWizard(), which also
    // dismisses the wizard.
    EXPECT_TRUE(completed.empty());
    w->finishWizard();
    EXPECT_EQ(completed, std::vector<std::string>{dockURL("DEVELOP")});
    EXPECT_EQ(dismissed, 1);

    // "Cancel" at "Done": nothing handed back, the bundle stays.
    completed.clear();
    auto other = wizard();
    other->createNew();
    other->selectIconMode(CustomSpaceIconMode::create);
    other->setIconText("OPS");
    other->goNext();
    // The blanks around the name are dropped before the bundle is named: the check at the end of
    // the test looks for OPS.app.
    other->setSpaceName("  OPS  ");
    other->confirmName();
    create(*other);
    ASSERT_EQ(other->state().currentStep, CustomSpaceStep::done);
    other->cancel();
    EXPECT_TRUE(completed.empty());
    EXPECT_EQ(dismissed, 2);
    EXPECT_TRUE(fs::exists(bundle("OPS")));
}

TEST_F(WizardTest, LibraryHandsBackSpacersNotYetInThePreset)
{
    makeSpacer("Alpha");
    makeSpacer("Beta");
    const std::string alpha = dockURL("Alpha");
    // Alpha is listed exactly as its dock URL, Beta with the last character cut off. The shortened
    // entry is not equal to Beta's URL, so Beta still counts as missing from the preset.
    auto w = wizard({alpha, dockURL("Beta").substr(0, dockURL("Beta").size() - 1)});
    w->loadLibrary();
    ASSERT_EQ(w->state().libraryItems.size(), 2u);
    for (const auto& item : w->state().libraryItems) {
        const bool isAlpha = item.name == "Alpha";
        EXPECT_EQ(w->isAlreadyInPreset(item), isAlpha) << item.name;
        // Called for both items on purpose. Choosing Alpha, which the preset already has, must do
        // nothing, so whatever order the library lists them in, one URL comes back and the wizard
        // is dismissed once.
        w->selectLibraryItem(item);
    }
    EXPECT_EQ(completed, std::vector<std::string>{dockURL("Beta")});
    EXPECT_EQ(dismissed, 1);
}

TEST_F(WizardTest, EditingLoadsStoredDesignsByTheThresholds)
{
    // The label differs from the name so that the checks below can tell which of the two was
    // loaded into iconText and spaceName.
    makeSpacer("DEVELOP", "Dev");
    // The tests rewrite this file in the bundle directly, because the designer writes only its own
    // preset values and could not produce numbers that sit on a threshold.
    const fs::path metadataFile = bundle("DEVELOP") / "Contents/Resources/TarnwickCustomSpaceMetadata.json";
    // One stored number and the preset it must load as. The check is a function because each field
    // maps to a different enum type.
    struct Case {
        const char* field;
        double value;
        std::function<bool(const SpacerDesign&)> check;
    };
    // Each row sits on or next to a boundary. Padding 0.049 is none, 0.05 is already standard and
    // 0.15 is already large, so the lower bounds belong to the larger preset. For font size and
    // border widths the upper bound belongs to the smaller one: 120 is small and 121 large, 5 is
    // thin and 5.5 bold, 12 is thin and 12.5 bold. A negative width counts as no border.
    const Case cases[] = {
        {"padding", 0.049, [](const SpacerDesign& d) { return d.paddingPreset == IconPaddingPreset::none; }},
        {"padding", 0.05, [](const SpacerDesign& d) { return d.paddingPreset == IconPaddingPreset::standard; }},
        {"padding", 0.15, [](const SpacerDesign& d) { return d.paddingPreset == IconPaddingPreset::large; }},
        {"fontSize", 120, [](const SpacerDesign& d) { return d.textSizePreset == TextSizePreset::small; }},
        {"fontSize", 121, [](const SpacerDesign& d) { return d.textSizePreset == TextSizePreset::large; }},
        {"textBorderWidth", 0, [](const SpacerDesign& d) { return d.textBorderPreset == TextBorderPreset::none; }},
        {"textBorderWidth", 5, [](const SpacerDesign& d) { return d.textBorderPreset == TextBorderPreset::thin; }},
        {"textBorderWidth", 5.5, [](const SpacerDesign& d) { return d.textBorderPreset == TextBorderPreset::bold; }},
        {"iconBorderWidth", 12, [](const SpacerDesign& d) { return d.iconBorderPreset == IconBorderPreset::thin; }},
        {"iconBorderWidth", 12.5, [](const SpacerDesign& d) { return d.iconBorderPreset == IconBorderPreset::bold; }},
        {"iconBorderWidth", -1, [](const SpacerDesign& d) { return d.iconBorderPreset == IconBorderPreset::none; }},
    };
    const std::string original = testing::fileBytes(metadataFile);
    for (const auto& c : cases) {
        // Parsed afresh from the untouched bytes for each case, so a value from an earlier row
        // cannot influence a later one.
        auto json = nlohmann::json::parse(original);
        // The assignment also adds the key when the stored record lacks it, as it does for a size
        // or border that was never chosen.
        json["generatedIconConfig"][c.field] = c.value;
        testing::writeFile(metadataFile, json.dump());
        auto w = wizard({}, dockURL("DEVELOP"));
        // The constructor alone selects this page; the stored design arrives only with
        // loadEditDataIfNeeded().
        EXPECT_EQ(w->state().currentStep, CustomSpaceStep::configureIcon);
        w->loadEditDataIfNeeded();
        EXPECT_EQ(w->state().spaceName, "DEVELOP");
        EXPECT_EQ(w->state().design.iconText, "Dev");
        EXPECT_TRUE(c.check(w->state().design)) << c.field << " " << c.value;
        EXPECT_FALSE(w->state().nameError) << "its own name is free";
    }

    // The note about designs from before macOS 26, only on macOS 26.
    testing::writeFile(metadataFile, original);
    // The same stored file is opened on both systems, so a different result can come only from the
    // system version. The titles and the indicator must not depend on it.
    for (const auto& [system, expected] : {std::pair{"15.6", false}, std::pair{"26.0", true}}) {
        testing::setSystemVersion(system);
        auto w = wizard({}, dockURL("DEVELOP"));
        w->loadEditDataIfNeeded();
        EXPECT_EQ(w->state().isEditingPreTahoeSpacer, expected) << system;
        EXPECT_EQ(w->title(), "Edit Custom Spacer");
        EXPECT_EQ(w->stepIndicator()[1].look, Look::current);
        EXPECT_EQ(w->stepIndicator()[0].look, Look::checked);
        EXPECT_EQ(w->stepIndicator()[3].title, "Save");
        EXPECT_EQ(w->confirmButtonTitle(), "Save Changes");
    }
    auto json = nlohmann::json::parse(original);
    // The loop above ended on 26.0 and that version is still set, so this one flag is the only
    // difference from the pass that showed the note.
    json["generatedIconConfig"]["tahoeAware"] = true;
    testing::writeFile(metadataFile, json.dump());
    auto aware = wizard({}, dockURL("DEVELOP"));
    aware->loadEditDataIfNeeded();
    EXPECT_FALSE(aware->state().isEditingPreTahoeSpacer);

    // An uploaded-icon spacer opens on the upload page with its picture.
    const QImage picture = testing::solidImage(30, 20, Qt::red);
    CustomSpaceMetadata upload;
    upload.iconMode = CustomSpaceIconMode::upload;
    ASSERT_TRUE(service.createCustomSpace("Photo", picture, upload, picture));
    auto photo = wizard({}, dockURL("Photo"));
    photo->loadEditDataIfNeeded();
    EXPECT_EQ(photo->state().iconMode, CustomSpaceIconMode::upload);
    ASSERT_TRUE(photo->state().uploadedImage);
    EXPECT_EQ(photo->state().uploadedImage->size(), QSize(30, 20));
    // An uploaded picture has no stored design, so the designer keeps its defaults. The note about
    // older designs stays off as well, even though the system is still 26.0.
    EXPECT_EQ(photo->state().design, SpacerDesign());
    EXPECT_FALSE(photo->state().isEditingPreTahoeSpacer);
    EXPECT_EQ(photo->chooseImageButtonTitle(), "Choose Different Image");

    // A bundle outside the folder: nothing loaded, nothing reported, never retried.
    auto outside = wizard({}, Url::fileURL(mac.appPath("Safari"), true).string());
    outside->loadEditDataIfNeeded();
    EXPECT_TRUE(outside->state().didLoadEditData);
    EXPECT_EQ(outside->state().spaceName, "");
    // The title follows from the editing URL handed to the constructor, not from whether loading
    // worked.
    EXPECT_EQ(outside->title(), "Edit Custom Spacer");
}

TEST_F(WizardTest, MetadataRecordOnBothGenerations)
{
    auto w = wizard();
    // The record trims the name to "Dev Tools" but keeps the newline at the end of the icon text,
    // as the expected JSON shows.
    w->setSpaceName("  Dev Tools ");
    w->setIconText("Dev\n");
    w->setBackgroundColor(QColor(255, 0, 0));
    w->setPaddingPreset(IconPaddingPreset::none);
    // Compared as a whole string, so an added, missing or renamed key fails the test, as does a
    // change of order or indentation. No padding is written as 0.0, while the font size and both
    // borders, which were not chosen, have no key at all.
    const std::string classic = R"({
  "generatedIconConfig": {
    "alignment": "center",
    "backgroundColor": {
      "alpha": 1.0,
      "blue": 0.0,
      "green": 0.0,
      "red": 1.0
    },
    "isBackgroundTransparent": false,
    "isMirrored": false,
    "orientation": "vertical",
    "padding": 0.0,
    "text": "Dev\n",
    "textColor": {
      "alpha": 1.0,
      "blue": 1.0,
      "green": 1.0,
      "red": 1.0
    }
  },
  "iconMode": "create",
  "name": "Dev Tools",
  "schemaVersion": 1
})";
    testing::setSystemVersion("15.6");
    EXPECT_EQ(w->makeSpacerMetadata().encoded(), classic);
    testing::setSystemVersion("26.0");
    std::string tahoe = classic;
    // Replacing zero characters is an insertion. Keys are sorted, and "tahoeAware" comes after
    // "padding" and before "text", so the new line belongs directly in front of "text".
    tahoe.replace(tahoe.find("    \"text\""), 0, "    \"tahoeAware\": true,\n");
    EXPECT_EQ(w->makeSpacerMetadata().encoded(), tahoe);

    w->setPaddingPreset(IconPaddingPreset::standard);
    w->setTextSizePreset(TextSizePreset::large);
    w->setTextBorderPreset(TextBorderPreset::thin);
    w->setIconBorderPreset(IconBorderPreset::bold);
    w->chooseGlassBackground();
    // Dereferencing copies the config out of the temporary record, which is gone at the end of
    // this statement. The numbers checked next are what the chosen presets are stored as, and each
    // of them loads back as the same preset under the thresholds tested above.
    auto config = *w->makeSpacerMetadata().generatedIconConfig;
    EXPECT_EQ(config.padding, 0.1);
    EXPECT_EQ(config.fontSize, 250.0);
    EXPECT_EQ(config.textBorderWidth, 3.0);
    // No text border colour was ever set; choosing a border is enough to have opaque black written
    // with it.
    EXPECT_EQ(config.textBorderColor, (CustomSpaceCodableColor{0, 0, 0, 1}));
    EXPECT_EQ(config.iconBorderWidth, 20.0);
    EXPECT_EQ(config.isBackgroundGlass, true);

    w->setIconBorderColor(QColor(255, 0, 0));
    // Without a border the record leaves out both width and colour, so the colour chosen one line
    // earlier survives only in the wizard's state.
    w->setIconBorderPreset(IconBorderPreset::none);
    config = *w->makeSpacerMetadata().generatedIconConfig;
    EXPECT_FALSE(config.iconBorderWidth);
    EXPECT_FALSE(config.iconBorderColor);
    EXPECT_EQ(w->state().design.iconBorderColor, QColor(255, 0, 0)) << "kept for the next border";

    // The design made above is still held, but in upload mode none of it may reach the record. The
    // file name of the source picture is empty too, since the model does not fill it in here.
    w->selectIconMode(CustomSpaceIconMode::upload);
    const auto upload = w->makeSpacerMetadata();
    EXPECT_FALSE(upload.generatedIconConfig);
    EXPECT_FALSE(upload.sourceIconFileName);
    EXPECT_EQ(upload.name, "Dev Tools");
}

TEST_F(WizardTest, NamesAreCheckedAtEveryKeystroke)
{
    makeSpacer("Work");
    makeSpacer("Play");
    auto fresh = wizard();
    // Editing "Work" may keep that name, but "Play" belongs to another spacer and is refused.
    auto edit = wizard({}, dockURL("Work"));
    edit->loadEditDataIfNeeded();
    // The pointer selects which of the two wizards a row applies to; both are owned by the test
    // and outlive the table.
    struct Case {
        CustomSpaceWizardModel* w;
        std::string name;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {fresh.get(), "", "Name cannot be empty."},
        {fresh.get(), " \t ", "Name cannot be empty."},
        {fresh.get(), "a.b", "Name contains invalid characters."},
        {fresh.get(), "Line\nBreak", "Name contains invalid characters."},
        {fresh.get(), "a?", "Name contains invalid characters."},
        {fresh.get(), "Work", "A custom spacer with this name already exists."},
        {fresh.get(), "  Fresh Name ", std::nullopt},
        {edit.get(), "Work", std::nullopt},
        {edit.get(), "Play", "A custom spacer with this name already exists."},
        {edit.get(), "Games", std::nullopt},
    };
    for (const auto& c : cases) {
        // The rows share their wizards and run in order, so each call also has to replace the
        // error left by the row before. "  Fresh Name " follows a duplicate name and must clear
        // its error.
        c.w->setSpaceName(c.name);
        EXPECT_EQ(c.w->state().nameError, c.error) << c.name;
        EXPECT_EQ(c.w->canConfirmName(), !c.error) << c.name;
    }
}

TEST_F(WizardTest, FailureShowsTheTextAndTryAgainRunsAgain)
{
    const fs::path compiler = mac.systemRoot() / "usr/bin/clang++";
    // Replaces the compiler with a script that always fails. It first reads its input to the end
    // so that the program feeding it can finish writing, then puts one line on the error stream
    // and exits with 1.
    testing::writeScript(compiler, "cat >/dev/null\necho 'clang: error: linker command failed' >&2\nexit 1\n");
    auto w = wizard();
    w->createNew();
    w->selectIconMode(CustomSpaceIconMode::create);
    w->setIconText("OPS");
    w->goNext();
    w->setSpaceName("OPS");
    w->confirmName();
    create(*w);
    // A failed run stays on the creating page, which shows the error; only success moves on to
    // "Done".
    EXPECT_EQ(w->state().currentStep, CustomSpaceStep::creating);
    EXPECT_EQ(w->failureTitle(), "Creation Failed");
    // The fixed advice and the compiler's own error output are joined, and the newline printed by
    // echo is kept at the end.
    EXPECT_EQ(w->state().creationError,
              "Failed to compile stub executable. Make sure Xcode Command Line Tools are installed. "
              "clang: error: linker command failed\n");
    EXPECT_FALSE(w->state().createdAppURL);
    w->startCreationIfIdle();
    EXPECT_FALSE(w->state().isCreating) << "a shown failure waits for Try Again";

    // The stand-in again: the retry is what is tested, not the real compiler against its limit.
    testing::installStandInCompiler(mac.systemRoot());
    // The retry clears the old error and sets isCreating before it returns, which is why both are
    // checked before the queue runs. The run is then already under way, so the test waits for it
    // directly instead of calling create().
    w->retryCreation();
    EXPECT_TRUE(w->state().isCreating);
    EXPECT_FALSE(w->state().creationError);
    ASSERT_TRUE(mainQueue.runUntil([&] { return !w->state().isCreating; }, std::chrono::seconds(60)));
    EXPECT_EQ(w->state().currentStep, CustomSpaceStep::done);

    // A name of removed characters only reaches the service and fails there.
    auto dots = wizard();
    dots->createNew();
    dots->selectIconMode(CustomSpaceIconMode::create);
    dots->setIconText("x");
    dots->goNext();
    dots->setSpaceName("...");
    dots->goNext(); // past the name check, as a stale page could
    create(*dots);
    EXPECT_EQ(dots->state().creationError, "Invalid name: Name cannot be empty after sanitization.");
}

TEST_F(WizardTest, AClosedWizardIsNotTouchedByItsResult)
{
    // Lives outside the inner block because the callback holds a reference to it and must not find
    // it gone if it were called late.
    bool touched = false;
    {
        auto w = wizard();
        w->setIconText("Z");
        w->setSpaceName("Closed");
        w->onStateChanged = [&touched] { touched = true; };
        w->startCreation();
        // Starting the run may itself report a state change. Resetting here leaves only changes
        // made by the late result to be noticed.
        touched = false;
    }
    // The order matters: the pool has to finish first so that its result is waiting in the queue,
    // and drain() then delivers it. Drained too early, the queue could be empty and the test would
    // pass without having checked anything.
    pool.waitIdle();
    mainQueue.drain();
    EXPECT_FALSE(touched);
    EXPECT_TRUE(fs::exists(bundle("Closed"))) << "the run itself completes";
}

TEST_F(WizardTest, UploadAcceptsPicturesAndIgnoresDamagedFiles)
{
    auto w = wizard();
    w->createNew();
    w->selectIconMode(CustomSpaceIconMode::upload);
    EXPECT_EQ(w->chooseImageButtonTitle(), "Choose PNG Image");
    EXPECT_FALSE(w->canProceedFromDesign());
    // Starts with a correct PNG signature, so the file looks like a picture and fails only when
    // its content is read.
    testing::writeFile(mac.dir() / "damaged.png", "\x89PNG\r\n\x1a\nnot really");
    EXPECT_FALSE(w->chooseUploadedImage(mac.dir() / "damaged.png"));
    EXPECT_FALSE(w->state().uploadedImage);
    EXPECT_EQ(w->chooseImageButtonTitle(), "Choose PNG Image");
    // Each format gets a different size, 10, 11 and 12, so a picture left over from the previous
    // round would be noticed. The last one accepted is 12 × 12, which the damaged file must not
    // displace.
    int side = 10;
    for (const char* format : {"PNG", "JPEG", "TIFF"}) {
        const fs::path file = mac.dir() / (std::string("picture.") + format);
        ASSERT_TRUE(testing::solidImage(side, side, Qt::blue).save(QString::fromStdString(file.string()), format));
        EXPECT_TRUE(w->chooseUploadedImage(file)) << format;
        EXPECT_EQ(w->state().uploadedImage->size(), QSize(side, side)) << format;
        ++side;
    }
    EXPECT_FALSE(w->chooseUploadedImage(mac.dir() / "damaged.png"));
    EXPECT_EQ(w->state().uploadedImage->size(), QSize(12, 12)) << "a damaged file keeps the picture";
    EXPECT_EQ(w->chooseImageButtonTitle(), "Choose Different Image");
    EXPECT_TRUE(w->canProceedFromDesign());
}

TEST_F(WizardTest, DesignerRulesAndNavigation)
{
    auto w = wizard();
    // The default colour, read from the model so that setting it again is certain to be no change.
    const QColor blue = w->state().design.iconBackgroundColor;
    w->chooseGlassBackground();
    w->setBackgroundColor(blue);
    EXPECT_TRUE(w->state().design.isBackgroundGlass) << "the colour already held changes nothing";
    w->setBackgroundColor(Qt::red);
    EXPECT_FALSE(w->state().design.isBackgroundGlass);
    w->chooseGlassBackground();
    // Glass, transparency and a plain colour exclude one another: choosing one switches the others
    // off, in either direction.
    w->chooseTransparentBackground();
    EXPECT_TRUE(w->state().design.isBackgroundTransparent);
    EXPECT_FALSE(w->state().design.isBackgroundGlass) << "transparency shown is transparency drawn";
    w->chooseGlassBackground();
    EXPECT_FALSE(w->state().design.isBackgroundTransparent);

    w->setTextAlignment(IconTextAlignment::leading);
    w->setTextOrientation(IconTextOrientation::vertical);
    EXPECT_EQ(w->state().design.textAlignment, IconTextAlignment::leading) << "same orientation";
    // Only a real change of orientation resets the alignment to center. Vertical was already the
    // default, so setting it above left leading alone.
    w->setTextOrientation(IconTextOrientation::horizontal);
    EXPECT_EQ(w->state().design.textAlignment, IconTextAlignment::center);
    using O = IconTextOrientation;
    using A = IconTextAlignment;
    // The same alignment names a different edge in each orientation: leading is "Left" for
    // vertical text and "Top" for horizontal text, while center reads the same.
    EXPECT_EQ(CustomSpaceWizardModel::positionLabel(O::vertical, A::leading), "Left");
    EXPECT_EQ(CustomSpaceWizardModel::positionLabel(O::vertical, A::trailing), "Right");
    EXPECT_EQ(CustomSpaceWizardModel::positionLabel(O::horizontal, A::leading), "Top");
    EXPECT_EQ(CustomSpaceWizardModel::positionLabel(O::horizontal, A::trailing), "Bottom");
    EXPECT_EQ(CustomSpaceWizardModel::positionLabel(O::horizontal, A::center), "Center");

    // Back: configureIcon -> iconChoice -> library (new) or configureIcon (editing).
    w->createNew();
    w->selectIconMode(CustomSpaceIconMode::create);
    w->setIconText("A");
    // Leads on to the name page, so the first step back returns to the icon page with the text
    // entered there.
    w->goNext();
    w->goBack();
    EXPECT_EQ(w->state().currentStep, CustomSpaceStep::configureIcon);
    w->goBack();
    EXPECT_EQ(w->state().currentStep, CustomSpaceStep::iconChoice);
    w->goBack();
    EXPECT_EQ(w->state().currentStep, CustomSpaceStep::library);
    w->goBack();
    EXPECT_EQ(w->state().currentStep, CustomSpaceStep::library);
    // The bundle does not exist. Navigation in edit mode needs only the URL, so nothing is loaded
    // here.
    auto edit = wizard({}, "/nowhere/Tarnwick/CustomSpaces/X.app");
    edit->goBack();
    EXPECT_EQ(edit->state().currentStep, CustomSpaceStep::iconChoice);
    // There is no library behind an edit, so going back from the icon choice returns to the icon
    // page instead.
    edit->goBack();
    EXPECT_EQ(edit->state().currentStep, CustomSpaceStep::configureIcon);
}

TEST_F(WizardTest, ARenameMovesEveryPresetToTheNewBundleEvenAfterCancel)
{
    makeSpacer("DEVELOP", "Dev");
    PersistenceController store(false);
    ASSERT_TRUE(store.isStoreReady());
    DockPresetManager presets(store.container().viewContext(), false);
    const std::string safari = mac.appURL("Safari");
    std::vector<std::shared_ptr<DockPreset>> made;
    for (const std::string name : {"Work", "Focus", "Other"}) {
        auto preset = presets.createPreset(name);
        ASSERT_TRUE(preset);
        std::vector<std::string> apps{safari};
        // Puts the spacer at a different place in each preset: "Work" becomes Safari, DEVELOP and
        // "Focus" becomes DEVELOP, Safari, while "Other" goes without. The rename must replace the
        // entry where it stands and leave "Other" alone.
        if (name != "Other")
            apps.insert(apps.begin() + (name == "Work" ? 1 : 0), dockURL("DEVELOP"));
        presets.updatePresetContents(*preset, apps, {});
        made.push_back(preset);
    }
    int notifications = 0;
    // Registered after the presets are made, so their creation is not counted. The token holds the
    // observer and must be reset before the counter goes out of scope.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        DockPresetManager::kPresetsDidChangeNotification, [&](const platform::Notification&) { ++notifications; });

    // Built by hand because this model also needs the function that carries a rename into the
    // presets. It refers to the local preset manager, so the pool and the queue have to be
    // finished before this test returns.
    auto w = std::make_unique<CustomSpaceWizardModel>(
        std::vector<std::string>{}, dockURL("DEVELOP"), [this](const Url& url) { completed.push_back(url.string()); },
        [this] { ++dismissed; },
        CustomSpaceWizardModel::Environment{&service, &mainQueue, &pool,
                                            [&](const std::vector<std::string>& oldEntries, const std::string& newEntry) {
                                                replaceSpacerInPresets(presets, oldEntries, newEntry);
                                            }});
    w->loadEditDataIfNeeded();
    w->goNext();
    w->setSpaceName("BUILD");
    w->confirmName();
    ASSERT_EQ(w->state().currentStep, CustomSpaceStep::creating);
    EXPECT_EQ(w->progressTitle(), "Updating Custom Spacer...");
    EXPECT_EQ(w->failureTitle(), "Update Failed");
    EXPECT_EQ(w->doneTitle(), "Custom Spacer Updated!");
    EXPECT_EQ(w->doneSentence(), "\"BUILD\" has been updated in your preset.");
    w->startCreationIfIdle();
    // Cancelled and destroyed straight after the start, before the queue has delivered a result.
    // The presets must still follow the rename, otherwise they would point to a bundle that no
    // longer exists.
    w->cancel();
    w.reset();
    pool.waitIdle();
    mainQueue.drain();
    token.reset();

    EXPECT_TRUE(completed.empty());
    EXPECT_FALSE(fs::exists(bundle("DEVELOP")));
    EXPECT_TRUE(fs::exists(bundle("BUILD")));
    EXPECT_EQ(presets.decodeApps(*made[0]), (std::vector<std::string>{safari, dockURL("BUILD")}));
    EXPECT_EQ(presets.decodeApps(*made[1]), (std::vector<std::string>{dockURL("BUILD"), safari}));
    EXPECT_EQ(presets.decodeApps(*made[2]), (std::vector<std::string>{safari}));
    // Two presets changed, yet observers are told once, so the replacement is made as a single
    // update.
    EXPECT_EQ(notifications, 1);
    // The new entries must already be saved, not merely pending in the context.
    EXPECT_FALSE(store.container().viewContext().hasChanges());
}

} // namespace
} // namespace tarnwick::spacers
