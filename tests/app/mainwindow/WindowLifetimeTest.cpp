// What the main window builds for a preset goes when the preset is no longer shown: selecting
// back and forth, through both sections of the editor, applying, creating and deleting leave as
// many widgets, windows and theme followers as the first round did.
#include "app/mainwindow/ContentView.h"
#include "app/ui/SettingsStyle.h"
#include "app/mainwindow/AppRow.h"
#include "app/mainwindow/EditPresetView.h"
#include "app/mainwindow/MainWindowStyle.h"
#include "app/ui/ThemePalette.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/foundation/Url.h"
#include "tests/app/mainwindow/MainWindowTestSupport.h"
#include "tests/support/TempDir.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>
#include <set>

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

// An application bundle whose icon is a plain PNG of one colour.
void writeBundle(const std::filesystem::path& bundle, const QColor& colour)
{
    std::filesystem::create_directories(bundle / "Contents/Resources");
    std::ofstream(bundle / "Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>CFBundleName</key><string>Alpha</string>"
        << "<key>CFBundleIconFile</key><string>AppIcon</string></dict></plist>\n";
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString((bundle / "Contents/Resources/AppIcon.png").string()), "PNG"));
}

// The icon the editor's application row `row` shows, once read.
QPixmap shownIcon(MainWindowWorld& w, ContentView& view, std::size_t row)
{
    for (int i = 0; i < 500; ++i) {
        platform::ThreadPool::shared().waitIdle();
        w.settle();
        EditPresetView* editor = view.editor();
        if (!editor || editor->appRows().size() <= row)
            continue;
        AppRowView* shown = editor->appRows()[row];
        if (!shown->model().icon() || !shown->model().icon()->symbol.empty())
            continue;
        for (auto* label : shown->findChildren<QLabel*>())
            if (label->accessibleName() == "icon" && !label->pixmap().isNull())
                return label->pixmap();
    }
    ADD_FAILURE() << "no application icon was shown in row " << row;
    return {};
}

// An icon keeps what it draws in Qt's pixmap cache under its pixmap's own key, and the cache never
// forgets a key. An editor that read its application's icon into a pixmap of its own would leave
// one more key there each time it was built: every editor of an application shows the one pixmap
// of its icon file, until the file changes.
TEST(WindowLifetime, EditorsShowTheOnePixmapOfAnApplicationsIcon)
{
    MainWindowWorld w;
    TempDir root("tarnwick-icons");
    const std::filesystem::path bundle = root.path() / "Alpha.app";
    writeBundle(bundle, Qt::red);
    // One without an icon of its own shows the generic one.
    const std::filesystem::path plain = root.path() / "Plain.app";
    std::filesystem::create_directories(plain / "Contents");
    std::ofstream(plain / "Contents/Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                                 << "<key>CFBundleName</key><string>Plain</string></dict></plist>\n";
    const std::string apps = "[\"" + platform::Url::fileURL(bundle, true).string() + "\", \""
                             + platform::Url::fileURL(plain, true).string() + "\"]";
    auto work = w.preset("Work", 0, apps);
    auto home = w.preset("Home", 1, apps);
    ContentView view(w.context(), w.services());
    view.resize(1000, 700);
    view.show();
    w.settle();

    std::set<qint64> own, generic;
    for (int i = 0; i < 6; ++i) {
        view.model().selectPreset(*(i % 2 ? home : work));
        w.advance(0.3);
        const QPixmap shown = shownIcon(w, view, 0);
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(shown.toImage().pixelColor(8, 8), QColor(Qt::red));
        own.insert(shown.cacheKey());
        generic.insert(shownIcon(w, view, 1).cacheKey());
    }
    EXPECT_EQ(own.size(), 1u);
    EXPECT_EQ(generic.size(), 1u);

    // An application updated with a new icon shows it in the next editor.
    writeBundle(bundle, Qt::blue);
    std::filesystem::last_write_time(bundle / "Contents/Resources/AppIcon.png",
                                     std::filesystem::last_write_time(bundle / "Contents/Info.plist") + std::chrono::seconds(5));
    view.model().selectPreset(*work);
    w.advance(0.3);
    const QPixmap updated = shownIcon(w, view, 0);
    EXPECT_EQ(updated.toImage().pixelColor(8, 8), QColor(Qt::blue));
    EXPECT_EQ(own.count(updated.cacheKey()), 0u);
}

// Below the application's style: the palettes push-button panels are drawn in.
class PanelPalettes final : public QProxyStyle {
public:
    explicit PanelPalettes(std::set<qint64>& keys) : QProxyStyle(QStyleFactory::create("Fusion")), keys_(keys) {}
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element == PE_PanelButtonCommand)
            keys_.insert(option->palette.cacheKey());
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        if (control == CC_ComboBox || control == CC_SpinBox || control == CC_Slider)
            keys_.insert(option->palette.cacheKey());
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

private:
    std::set<qint64>& keys_;
};

// The platform style keeps each drawn button panel in Qt's pixmap cache under a key that holds
// the palette's identity, and the cache never forgets a key; each new editor's widgets have
// palettes of their own (below its style sheets). Editors built again and again draw their
// buttons in as many palettes as the first ones did.
TEST(WindowLifetime, EditorsBuiltAgainDrawTheirButtonsInTheSamePalettes)
{
    MainWindowWorld w;
    // As the application starts: the theme's palette, with the focus-mark style over the platform's.
    setApplicationThemeColors(currentThemeColors());
    auto* style = qobject_cast<QProxyStyle*>(QApplication::style());
    ASSERT_TRUE(style);
    std::set<qint64> palettes;
    style->setBaseStyle(new PanelPalettes(palettes));
    auto work = w.preset("Work", 0, R"(["tarnwick-spacer-0"])");
    auto home = w.preset("Home", 1);
    {
        ContentView view(w.context(), w.services());
        view.resize(1000, 700);
        view.show();
        auto round = [&] {
            for (const auto& preset : {work, home}) {
                view.model().selectPreset(*preset);
                w.advance(0.3);
                ASSERT_TRUE(view.editor());
                for (auto section : {PresetSection::dockItems, PresetSection::apps}) {
                    view.editor()->model().setSelectedSection(section);
                    w.settle();
                    view.grab();
                }
            }
        };
        round();
        const std::size_t first = palettes.size();
        EXPECT_GT(first, 0u);
        for (int i = 0; i < 5; ++i)
            round();
        EXPECT_EQ(palettes.size(), first) << "palettes after the first round: " << first;
    }
    style->setBaseStyle(QStyleFactory::create("Fusion"));
    setApplicationThemeColors(std::nullopt);
}

// The same for every kind of control the platform style caches by palette, as a page built anew
// at each opening (the settings') makes them: below a style sheet, each with a palette of its own.
TEST(WindowLifetime, ControlsBuiltAgainAreDrawnInTheSamePalettes)
{
    MainWindowWorld w;
    setApplicationThemeColors(currentThemeColors());
    auto* style = qobject_cast<QProxyStyle*>(QApplication::style());
    ASSERT_TRUE(style);
    const std::vector<std::pair<const char*, std::function<QWidget*()>>> kinds{
        {"push button", [] { return new QPushButton("Apply"); }},
        {"drop-down", [] {
             auto* combo = new QComboBox;
             combo->addItems({"Work", "Home"});
             return combo;
         }},
        {"number field", [] { return new QSpinBox; }},
    };
    for (const auto& [kind, make] : kinds) {
        SCOPED_TRACE(kind);
        std::set<qint64> palettes;
        style->setBaseStyle(new PanelPalettes(palettes));
        const auto page = [&] {
            QWidget sheet;
            sheet.setStyleSheet("QWidget#page { background: transparent; }");
            sheet.setObjectName("page");
            auto* layout = new QVBoxLayout(&sheet);
            layout->addWidget(make());
            sheet.resize(200, 80);
            sheet.show();
            w.settle();
            sheet.grab();
        };
        page();
        const std::size_t first = palettes.size();
        EXPECT_GT(first, 0u);
        for (int i = 0; i < 5; ++i)
            page();
        EXPECT_EQ(palettes.size(), first);
    }
    style->setBaseStyle(QStyleFactory::create("Fusion"));
    setApplicationThemeColors(std::nullopt);
}

} // namespace
} // namespace tarnwick::testing
