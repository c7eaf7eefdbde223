// The browser profile picker offscreen: the messages for paths it cannot read, detection over a
// fake Chrome data folder (a corpus "Local State" and profile folders) with the selection rules,
// the Firefox hint, and a slow profile source that leaves the main thread free and whose late
// answer a closed picker ignores.
#include "tests/app/actions/views/SheetTestSupport.h"
#include "tests/app/actions/views/ViewTestSupport.h"

#include "app/actions/views/BrowserProfileSelectionView.h"

#include <QComboBox>
#include <QLabel>

#include <atomic>
#include <future>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using core::BrowserProfile;
using Block = BrowserProfilePickerModel::Block;

// Registered during static initialisation, ahead of the first test; GoogleTest owns the
// environment and deletes it at the end.
[[maybe_unused]] ::testing::Environment* const pickerQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// The sheet's three fields the picker is bound to.
struct Bound {
    // Separate from the two strings below: a saved folder and name can be present while no
    // detected profile is selected.
    std::optional<BrowserProfile> selected;
    std::string directory;
    std::string name;
    // Each binding is a getter and setter pair that captures this object, in the order selected
    // profile, folder, name. The struct must therefore stay at its address and outlive a picker
    // using the bindings.
    BrowserProfilePickerModel::Bindings bindings()
    {
        return {{[this] { return selected; }, [this](std::optional<BrowserProfile> p) { selected = std::move(p); }},
                {[this] { return directory; }, [this](std::string v) { directory = std::move(v); }},
                {[this] { return name; }, [this](std::string v) { name = std::move(v); }}};
    }
};

// Fills in only what the picker's tests look at. The last argument is true for the folder
// "Default" alone.
BrowserProfile profile(const std::string& directory, const std::string& name)
{
    return BrowserProfile(directory, name, std::nullopt, std::nullopt, false, std::nullopt, std::nullopt,
                          directory == "Default");
}

// A profile source that answers only when released, on the pool.
struct Gate {
    // Can be fulfilled once; a second set_value() throws. Should a test end early, destroying the
    // promise also makes the future ready, so a waiting thread is not left hanging.
    std::promise<void> release;
    // Must come after the promise, because members are initialised in order and this one is made
    // from it. It is shared so that each coroutine can hold its own copy.
    std::shared_future<void> opened = release.get_future().share();
    // Shared ownership lets the coroutine set the flag even after the Gate is gone; it is atomic
    // because the pool writes it while the main thread reads it.
    std::shared_ptr<std::atomic<bool>> asked = std::make_shared<std::atomic<bool>>(false);
};

// The parameters are taken by value on purpose: the coroutine frame keeps its own copies, so they
// remain valid after the lambda that called it has returned.
asio::awaitable<std::vector<BrowserProfile>> slowProfiles(std::shared_future<void> opened,
                                                          std::shared_ptr<std::atomic<bool>> asked,
                                                          std::vector<BrowserProfile> answer)
{
    // Set when the body starts to run, not when the function is called. A test that sees it true
    // knows that the read is under way.
    asked->store(true);
    // Blocks its thread instead of suspending, as a slow disk read would. It must run off the main
    // thread: the tests release the gate from there, so waiting on it would never end.
    opened.wait();
    co_return answer;
}

// The three bound fields live in the fixture and the views in the test bodies, so a test can
// destroy a picker and still look at what it wrote.
class Picker : public ::testing::Test {
protected:
    std::unique_ptr<BrowserProfileSelectionView> picker(const std::string& browserPath,
                                                        BrowserProfilePickerModel::Options options = {})
    {
        // The picker works on the fixture's fields through the bindings, so a test sets a saved
        // profile by assigning to them before this call.
        auto view = std::make_unique<BrowserProfileSelectionView>(bound.bindings(), browserPath, std::move(options));
        view->resize(440, 420);
        view->show();
        settle();
        return view;
    }
    BrowserProfilePickerModel::Options slow(Gate& gate, std::vector<BrowserProfile> answer)
    {
        BrowserProfilePickerModel::Options options;
        // The answer is copied into the lambda but the gate is held by reference, so the gate must
        // still exist when the picker asks for profiles.
        options.profiles = [&gate, answer](std::string) { return slowProfiles(gate.opened, gate.asked, answer); };
        return options;
    }
    void detect(BrowserProfileSelectionView& view)
    {
        click(&view, "Detect Profiles");
        // Waits for the end of loading, whatever its outcome. A fatal failure here leaves only
        // this helper, and the calling test goes on.
        ASSERT_TRUE(pumpUntil([&] { return !view.model().isLoading(); }));
        settle();
    }
    // Includes the "Select a profile..." entry at index 0. Without a menu the list is empty, so a
    // comparison fails instead of dereferencing null.
    static QStringList menuEntries(BrowserProfileSelectionView& view)
    {
        QStringList entries;
        if (auto* menu = view.profileMenu())
            for (int i = 0; i < menu->count(); ++i)
                entries << menu->itemText(i);
        return entries;
    }
    // A Chrome data folder: the corpus "Local State" (its one profile "Default" is named
    // "Dzintara") and the profile folders.
    void fakeChrome(const std::vector<std::string>& folders)
    {
        // Lies under the store's own home, so the profiles found are the ones made here.
        const fs::path base = store.home.path() / "Library/Application Support/Google/Chrome";
        writeFile(base / "Local State",
                  readFile(corpusDir() / "browser-profiles" / "Borodin-Atamanov__chromium-default-settings__Local_State.json"));
        // A folder that the corpus file does not name, such as "Profile 1", is listed under its
        // folder name.
        for (const auto& folder : folders)
            makeFile(base / folder / "Preferences");
    }

    SheetStore store;
    Bound bound;
};

TEST_F(Picker, PathsItCannotReadSayWhy)
{
    struct Case {
        std::string browserPath;
        bool lightweight;
        std::string message;
    };
    // The second path has a raw space and is refused as a URL, while the ones with %20 get as far
    // as the browser check. "Archive Utility" and "Operator" begin like "Arc" and "Opera" but are
    // neither. Some paths run in both modes, which must give the same message.
    const std::vector<Case> cases{
        {"", true, "Invalid browser path"},
        {"file:///Applications/Google Chrome.app/", true, "Invalid browser path"},
        {"file:///Applications/Safari.app/", true, "This browser does not support profile management"},
        {"file:///Applications/Safari%20Technology%20Preview.app/", false,
         "This browser does not support profile management"},
        {"file:///Applications/Opera%20GX.app/", true, "This browser does not support profile management"},
        {"file:///Applications/Archive%20Utility.app/", true, "Unsupported browser"},
        {"file:///Applications/Archive%20Utility.app/", false, "Unsupported browser"},
        {"file:///Applications/Operator.app/", true, "Unsupported browser"},
    };
    for (const auto& c : cases) {
        BrowserProfilePickerModel::Options options;
        options.useLightweightBrowserLaunching = [&] { return c.lightweight; };
        // The message has to follow from the path alone, so merely asking this source for profiles
        // fails the test.
        options.profiles = [](std::string) -> asio::awaitable<std::vector<BrowserProfile>> {
            ADD_FAILURE() << "no profiles are read";
            return slowProfiles({}, std::make_shared<std::atomic<bool>>(), {});
        };
        // Set again for each case because the fields are shared by all of them; the checks at the
        // end show that an error leaves a saved profile as it was.
        bound.directory = "Profile 1";
        bound.name = "Work";
        auto view = picker(c.browserPath, options);
        click(view.get(), "Detect Profiles");
        EXPECT_EQ(view->model().block(), Block::error) << c.browserPath;
        EXPECT_EQ(view->model().errorMessage(), c.message) << c.browserPath;
        // The view redraws from the model on a later turn of the loop; a busy machine may need more than the settle.
        EXPECT_TRUE(pumpUntil([&] { return shownTexts(view.get()).contains(QString::fromStdString(c.message)); }))
            << c.browserPath;
        EXPECT_FALSE(shownTexts(view.get()).contains("Detect Profiles")) << "a picker detects once";
        EXPECT_FALSE(view->model().showsFirefoxHint());
        EXPECT_EQ(bound.directory, "Profile 1") << "the bindings stay";
        EXPECT_EQ(bound.name, "Work");
    }
}

TEST_F(Picker, BothRecognisersAgree)
{
    using Type = BrowserProfilePickerModel::BrowserType;
    // Plain paths here, with real spaces, not URLs. Chrome Canary counts as Chrome, and "Archive
    // Utility" must not be taken for Arc.
    const std::vector<std::pair<std::string, std::optional<Type>>> cases{
        {"/Applications/Google Chrome.app", Type::chrome},
        {"/Applications/Google Chrome Canary.app", Type::chrome},
        {"/Applications/Firefox.app", Type::firefox},
        {"/Applications/Arc.app", Type::arc},
        {"/Applications/Archive Utility.app", std::nullopt},
        {"/Applications/Brave Browser.app", Type::brave},
    };
    for (const auto& [path, type] : cases) {
        // The second argument switches between the two recognisers, so each path is checked
        // against the same expected type in both.
        EXPECT_EQ(BrowserProfilePickerModel::recogniseBrowser(path, true), type) << path;
        EXPECT_EQ(BrowserProfilePickerModel::recogniseBrowser(path, false), type) << path;
    }
}

TEST_F(Picker, DetectionListsTheChromeProfilesAndSelectsNothingOfSeveral)
{
    fakeChrome({"Default", "Profile 1"});
    auto view = picker(kChrome);
    EXPECT_EQ(view->model().block(), Block::notDetected);
    auto texts = shownTexts(view.get());
    for (const char* text : {"Browser Profile", "Profiles Not Detected", "Privacy Notice", "Detect Profiles"})
        EXPECT_TRUE(texts.contains(text)) << text;
    EXPECT_FALSE(named<QLabel>(view.get(), "Click 'Detect Profiles' to change or verify the profile."))
        << "nothing saved: no saved-profile lines";
    screenshot(view.get(), "picker-1-not-detected");

    detect(*view);
    EXPECT_EQ(view->model().block(), Block::list);
    // The placeholder takes index 0, so the first profile is entry 1 and the second is entry 2.
    EXPECT_EQ(menuEntries(*view), (QStringList{"Select a profile...", "Dzintara", "Profile 1"}));
    EXPECT_EQ(view->profileMenu()->currentIndex(), 0);
    EXPECT_FALSE(bound.selected);
    EXPECT_FALSE(shownTexts(view.get()).contains("The browser will launch with this profile when the preset is applied"));
    screenshot(view.get(), "picker-2-list");

    // Entry 2 is "Profile 1". Its folder and name come out the same because the corpus file gives
    // it no name. The menu is asked for again after each change, since a redraw can replace it.
    view->profileMenu()->setCurrentIndex(2);
    settle();
    ASSERT_TRUE(bound.selected);
    EXPECT_EQ(bound.directory, "Profile 1");
    EXPECT_EQ(bound.name, "Profile 1");
    EXPECT_TRUE(shownTexts(view.get()).contains("The browser will launch with this profile when the preset is applied"));
    screenshot(view.get(), "picker-3-selected");

    view->profileMenu()->setCurrentIndex(0);
    settle();
    EXPECT_FALSE(bound.selected);
    // Choosing the placeholder by hand clears the saved values, unlike a detection that fails to
    // match them.
    EXPECT_EQ(bound.directory, "") << "\"Select a profile...\" empties both fields";
    EXPECT_EQ(bound.name, "");
}

TEST_F(Picker, ASavedFolderIsPreselectedAndItsNameReplaced)
{
    fakeChrome({"Default", "Profile 1"});
    // The folder is what detection matches on. The name is deliberately out of date, so the test
    // can see it replaced by the detected one.
    bound.directory = "Default";
    bound.name = "Old name";
    auto view = picker(kChrome);
    EXPECT_TRUE(named<QLabel>(view.get(), "Currently using saved profile: Old name"));
    screenshot(view.get(), "picker-4-saved");
    detect(*view);
    ASSERT_TRUE(bound.selected);
    EXPECT_EQ(bound.selected->directory(), "Default");
    EXPECT_EQ(bound.directory, "Default");
    EXPECT_EQ(bound.name, "Dzintara") << "the name the browser shows now";
    EXPECT_EQ(view->profileMenu()->currentText(), "Dzintara");

    // Shown again, the picker matches the bound profile in its list.
    view->hide();
    // Only the selected profile is cleared; the folder stays "Default". Showing the picker again
    // has to find the profile by that folder in the list it already has, without a second
    // detection.
    bound.selected.reset();
    view->show();
    settle();
    ASSERT_TRUE(bound.selected);
    EXPECT_EQ(bound.selected->directory(), "Default");
}

TEST_F(Picker, ASavedFolderThatIsGoneKeepsTheSavedValues)
{
    fakeChrome({"Default", "Profile 1"});
    // No such folder exists in the fake data, so nothing can be preselected. The saved values must
    // survive all the same, as only the user's own choice may empty them.
    bound.directory = "Profile 9";
    bound.name = "Gone";
    auto view = picker(kChrome);
    detect(*view);
    EXPECT_FALSE(bound.selected);
    EXPECT_EQ(view->profileMenu()->currentIndex(), 0);
    EXPECT_EQ(bound.directory, "Profile 9");
    EXPECT_EQ(bound.name, "Gone");
}

TEST_F(Picker, ASingleProfileIsSelectedByItself)
{
    // With one folder there is nothing to choose between, so the picker selects it and fills both
    // fields; with two and nothing saved it selects none.
    fakeChrome({"Default"});
    auto view = picker(kChrome);
    detect(*view);
    ASSERT_TRUE(bound.selected);
    EXPECT_EQ(bound.directory, "Default");
    EXPECT_EQ(bound.name, "Dzintara");
    EXPECT_EQ(view->profileMenu()->currentText(), "Dzintara");
}

TEST_F(Picker, NoProfilesFound)
{
    auto view = picker(kChrome); // no data folder at all
    detect(*view);
    // A missing data folder counts as an empty result and not as an error, so it has a block of
    // its own.
    EXPECT_EQ(view->model().block(), Block::empty);
    EXPECT_TRUE(shownTexts(view.get()).contains("No profiles found"));
    screenshot(view.get(), "picker-5-empty");
}

TEST_F(Picker, ASlowSourceLeavesTheMainThreadFreeAndTheFirefoxHintShowsThroughout)
{
    Gate gate;
    auto view = picker("file:///Applications/Firefox.app/", slow(gate, {profile("default-release", "default-release"),
                                                                          profile("work", "Work")}));
    EXPECT_FALSE(view->model().showsFirefoxHint()) << "before detection no browser is known";
    click(view.get(), "Detect Profiles");
    // From here the source is known to be waiting on the gate, so the loading state cannot end
    // before the test releases it.
    ASSERT_TRUE(pumpUntil([&] { return gate.asked->load(); }));
    // The main thread goes on while the profiles are read.
    bool ran = false;
    // The posted block can run only if the main thread is still turning its loop. As the gate is
    // closed at this point, seeing it run proves that the read is not holding that thread.
    platform::MainQueue::shared().post([&] { ran = true; });
    ASSERT_TRUE(pumpUntil([&] { return ran; }));
    EXPECT_EQ(view->model().block(), Block::loading);
    ASSERT_TRUE(pumpUntil([&] { return shownTexts(view.get()).contains("Detecting profiles..."); }));
    auto texts = shownTexts(view.get());
    EXPECT_TRUE(texts.contains("Firefox will open in a separate instance with the selected profile"));
    screenshot(view.get(), "picker-6-firefox-loading");

    gate.release.set_value();
    // The model reaches its list state before the view has drawn it, so the state and the menu are
    // waited for separately.
    ASSERT_TRUE(pumpUntil([&] { return view->model().block() == Block::list; }));
    ASSERT_TRUE(pumpUntil([&] { return view->profileMenu() != nullptr; })) << "the list is drawn";
    settle();
    EXPECT_EQ(menuEntries(*view), (QStringList{"Select a profile...", "default-release", "Work"}));
    EXPECT_TRUE(pumpUntil([&] {
        return shownTexts(view.get()).contains("Firefox will open in a separate instance with the selected profile");
    }));
    screenshot(view.get(), "picker-7-firefox-list");
}

TEST_F(Picker, APickerClosedDuringDetectionTakesNoResult)
{
    Gate gate;
    auto view = picker(kChrome, slow(gate, {profile("Default", "Me")}));
    click(view.get(), "Detect Profiles");
    // Closing must happen in the middle of the read; without this wait the picker could be gone
    // before the source was ever asked.
    ASSERT_TRUE(pumpUntil([&] { return gate.asked->load(); }));
    // Destroys the picker while its request is still open. The gate and the bound fields stay
    // alive, so a late write would show up in them.
    view.reset();
    gate.release.set_value();
    // The absence of a write cannot be polled for, so the test gives the released answer a fixed
    // 100 ms to arrive before it looks.
    settle(std::chrono::milliseconds(100));
    EXPECT_FALSE(bound.selected);
    EXPECT_EQ(bound.directory, "");
    EXPECT_EQ(bound.name, "");
}

} // namespace
} // namespace tarnwick::testing
