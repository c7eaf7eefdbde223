// What the main window builds for a preset goes when the preset is no longer shown: selecting
// back and forth, through both sections of the editor, applying, creating and deleting leave as
// many widgets, windows and theme followers as the first round did.
#include "app/mainwindow/ContentView.h"
#include "app/ui/SettingsStyle.h"
#include "tests/app/mainwindow/MainWindowTestSupport.h"

#include <QEvent>

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

struct Census {
    qsizetype widgets = 0;
    qsizetype windows = 0;
    std::size_t followers = 0;
    friend bool operator==(const Census&, const Census&) = default;
};

std::ostream& operator<<(std::ostream& out, const Census& c)
{
    return out << c.widgets << " widgets, " << c.windows << " windows, " << c.followers << " theme followers";
}

Census census()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return {QApplication::allWidgets().size(), QApplication::topLevelWidgets().size(),
            settings::SettingsTheme::followerCount()};
}

TEST(WindowLifetime, SelectionsEditsAndDeletesLeaveNothingBehind)
{
    MainWindowWorld w;
    auto work = w.preset("Work", 0, R"(["tarnwick-spacer-0", "tarnwick-small-spacer-1"])");
    auto home = w.preset("Home", 1);
    ContentView view(w.context(), w.services());
    view.resize(1000, 700);
    view.show();
    view.setDeleteConfirmation([](const QString&) { return true; });
    w.settle();

    auto round = [&] {
        for (const auto& preset : {work, home}) {
            view.model().selectPreset(*preset);
            w.advance(0.3); // past the editor's first load
            ASSERT_TRUE(view.editor());
            // Each section shows add buttons of its own; the others wait unseen.
            view.editor()->model().setSelectedSection(PresetSection::dockItems);
            w.settle();
            view.editor()->model().setSelectedSection(PresetSection::apps);
            w.settle();
        }
        view.model().applyPresetFromList(*work);
        w.advance(5); // past the cooldown
        // A new preset, shown and deleted: the deletion selects the next one.
        view.model().setCreatePresetName("Scratch");
        ASSERT_TRUE(view.model().createPreset());
        w.settle();
        auto scratch = view.model().list().presets().back();
        view.model().selectPreset(*scratch);
        w.advance(0.3);
        view.model().requestDeletion(scratch);
        w.advance(1);
        ASSERT_EQ(view.model().list().presets().size(), 2u);
    };
    round();
    const Census first = census();
    for (int i = 0; i < 10; ++i)
        round();
    EXPECT_EQ(census(), first);
    EXPECT_EQ(w.applies.size(), 11u);
}

} // namespace
} // namespace tarnwick::testing
