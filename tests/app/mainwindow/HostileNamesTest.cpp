// Names from data drawn as they stand in the main window: a preset, an application, a note, a
// folder or a link named like markup ("<b>", "<img src=…>", "&amp;", a tab, a right-to-left
// override) shows those characters, never bold text or a picture, and a reordering mark is
// written out ("\u202E") wherever it is drawn. The walk covers the list (rows and tooltips), the
// editor's title and each section's rows, the toast, the create sheet and the delete question.
#include "app/dock/DockWriteFailure.h"
#include "app/mainwindow/ContentView.h"
#include "app/mainwindow/CreatePresetSheet.h"
#include "app/mainwindow/EditPresetView.h"
#include "app/mainwindow/PresetListView.h"
#include "app/mainwindow/ToastView.h"
#include "app/presets/AppNoteManager.h"
#include "app/ui/PlainText.h"
#include "platform/foundation/Json.h"
#include "tests/app/mainwindow/MainWindowTestSupport.h"
#include "tests/support/AccessibleTree.h"
#include "tests/support/HostileNames.h"
#include "tests/support/PlainTextLabels.h"

#include <QHelpEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <filesystem>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using Found = std::vector<std::string>;

QLabel* labelNamed(QWidget* root, const QString& name)
{
    for (auto* label : root->findChildren<QLabel*>())
        if (label->accessibleName() == name && label->isVisibleTo(root))
            return label;
    return nullptr;
}

// Runs `look` on the dialog titled `title` once it is open (in the nested loop of its exec()),
// then closes it.
class ModalAnswer {
public:
    ModalAnswer(const QString& title, std::function<void(QWidget*)> look)
    {
        QObject::connect(&poll_, &QTimer::timeout, [this, title, look = std::move(look)] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(w);
                if (!dialog || !dialog->isVisible() || dialog->windowTitle() != title)
                    continue;
                poll_.stop();
                look(dialog);
                dialog->reject();
                return;
            }
        });
        poll_.start(5);
    }

private:
    QTimer poll_;
};

TEST(HostileNames, TheEditorsTitleDrawsAnImageTagAsText)
{
    MainWindowWorld w;
    const fs::path picture = w.home.path() / "red.png";
    QImage red(48, 48, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString(picture.string())));
    const std::string name = "<img src=\"" + picture.string() + "\" width=\"48\">";
    auto preset = w.preset(name, 0);
    EditPresetView view(preset, w.context(), w.services());
    view.resize(900, 700);
    view.show();
    w.advance(0.3);

    QLabel* title = labelNamed(&view, QString::fromStdString(name));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_TRUE(drawnAsItStands(title));
    EXPECT_EQ(richDataTexts(&view), Found{});
}

// A right-to-left override in a name would draw "Report <U+202E>fdp.exe" as "Report exe.pdf":
// the mark is written out where the name is shown, and kept in what assistive technology reads.
TEST(HostileNames, MarksThatReorderANameAreWrittenOut)
{
    MainWindowWorld w;
    const std::string name = "Report \u202Efdp.exe";
    auto preset = w.preset(name, 0);
    EditPresetView view(preset, w.context(), w.services());
    view.resize(900, 700);
    view.show();
    w.advance(0.3);

    QLabel* title = labelNamed(&view, QString::fromStdString(name));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), QStringLiteral("Report \\u202Efdp.exe"));
    for (const char* text : {"a\u2066b\u2069", "\u200Fx\u061C"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ui::withBidiControlsVisible(QString::fromUtf8(text)).contains(QRegularExpression(
            QStringLiteral("[\\x{061C}\\x{200E}\\x{200F}\\x{202A}-\\x{202E}\\x{2066}-\\x{2069}]"))));
    }
    EXPECT_EQ(ui::withBidiControlsVisible(QStringLiteral("Arabic \u0639\u0631\u0628\u064A")),
              QStringLiteral("Arabic \u0639\u0631\u0628\u064A"));
}

// The rename field shows the name as its title does, the mark written out, and a rename that
// only adds to the name keeps the mark it had; Return with the field as shown keeps the name.
TEST(HostileNames, TheRenameFieldShowsTheMarksAndKeepsThem)
{
    MainWindowWorld w;
    const std::string name = "Report \u202Efdp.exe";
    auto preset = w.preset(name, 0);
    EditPresetView view(preset, w.context(), w.services());
    view.resize(900, 700);
    view.show();
    w.advance(0.3);
    QPushButton* rename = nullptr;
    for (auto* b : view.findChildren<QPushButton*>())
        if (b->accessibleName() == "Rename preset")
            rename = b;
    ASSERT_TRUE(rename);
    auto field = [&]() -> QLineEdit* {
        for (auto* f : view.findChildren<QLineEdit*>())
            if (f->accessibleName() == "Preset name" && f->isVisible())
                return f;
        return nullptr;
    };
    rename->click();
    w.settle();
    ASSERT_TRUE(field());
    EXPECT_EQ(field()->text(), QStringLiteral("Report \\u202Efdp.exe"));
    EXPECT_EQ(rawMarkTexts(&view), Found{});
    EXPECT_TRUE(checkAccessibleTree(&view, {QString::fromStdString(name)}));
    QTest::keyClick(field(), Qt::Key_Return);
    w.advance(0.6);
    EXPECT_EQ(preset->name(), name) << "kept as it was";

    rename->click();
    w.settle();
    ASSERT_TRUE(field());
    field()->end(false);
    QTest::keyClicks(field(), " v2");
    QTest::keyClick(field(), Qt::Key_Return);
    w.advance(0.6);
    EXPECT_EQ(preset->name(), name + " v2");
}

TEST(HostileNames, EveryMainWindowTextShowsNamesAsTheyStand)
{
    MainWindowWorld w;
    const fs::path apps = w.home.path() / "Applications";
    std::vector<std::shared_ptr<DockPreset>> presets;
    for (std::size_t i = 0; i < hostileNames().size(); ++i) {
        const std::string name = hostileNames()[i].name;
        // An application, a folder and a link named like markup, and a note in the same way.
        const fs::path bundle = apps / (name + ".app");
        fs::create_directories(bundle / "Contents");
        const std::string appURL = platform::Url::fileURL(bundle, true).string();
        const fs::path folder = w.home.path() / ("Folder " + std::to_string(i)) / name;
        fs::create_directories(folder);
        auto preset = w.preset(name, static_cast<int>(i), platform::json::Value::array({appURL}).dump());
        AppNoteManager::shared().setNote(*preset, appURL, name, w.context());
        w.presets.addFolderItem(*preset, platform::Url::fileURL(folder, true).string(), "folder", "grid", "name");
        w.presets.addURLItem(*preset, "https://example.com/" + std::to_string(i), name);
        presets.push_back(preset);
    }
    w.lastAppliedName = hostileNames()[0].name;
    QStringList allNames;
    for (const auto& n : hostileNames())
        allNames << QString::fromUtf8(n.name);
    ContentView view(w.context(), w.services());
    view.resize(1000, 700);
    view.show();
    w.settle();

    // The painted rows: each name as drawn, and the tooltip over it.
    PresetListView* list = view.list();
    ASSERT_EQ(list->rowCount(), static_cast<int>(presets.size()));
    for (int row = 0; row < list->rowCount(); ++row) {
        const auto layout = list->rowLayout(row);
        EXPECT_FALSE(holdsReorderingMark(layout.shownName)) << layout.shownName.toStdString();
        QHelpEvent hover(QEvent::ToolTip, layout.name.center(), list->viewport()->mapToGlobal(layout.name.center()));
        QApplication::sendEvent(list->viewport(), &hover);
        const QString tip = QToolTip::text();
        EXPECT_FALSE(holdsReorderingMark(tip)) << tip.toStdString();
        EXPECT_TRUE(!Qt::mightBeRichText(tip) || !tip.contains(QStringLiteral("<b>"))) << tip.toStdString();
        QToolTip::hideText();
    }

    for (const auto& preset : presets) {
        const QString name = QString::fromStdString(preset->name().value_or(""));
        const QString fragment = hostileFragmentIn(name);
        view.model().selectPreset(*preset);
        w.advance(0.3);
        ASSERT_TRUE(view.editor());
        for (PresetSection section : {PresetSection::apps, PresetSection::dockItems}) {
            view.editor()->model().setSelectedSection(section);
            w.advance(0.6);
            ASSERT_TRUE(QTest::qWaitFor([&] {
                for (auto* row : view.editor()->appRows())
                    if (!row->model().isLoaded())
                        return false;
                return true;
            }, 10000));
            w.settle();
            EXPECT_TRUE(showsFragment(view.editor(), fragment)) << name.toStdString();
            EXPECT_EQ(richDataTexts(&view), Found{}) << name.toStdString();
            EXPECT_EQ(rawMarkTexts(&view), Found{}) << name.toStdString();
            EXPECT_TRUE(checkAccessibleTree(&view, allNames)) << name.toStdString();
        }
        // The failure toast of an apply whose Dock write failed names the preset.
        platform::NotificationCenter::defaultCenter().post(DockWriteFailure::notification,
                                                           platform::UserInfo{{"presetName", name.toStdString()}});
        w.settle();
        ASSERT_FALSE(view.model().toast().isSuccess);
        ASSERT_TRUE(view.toast()->isVisible());
        EXPECT_TRUE(showsFragment(view.toast(), fragment));
        EXPECT_EQ(richDataTexts(view.toast()), Found{});
        EXPECT_EQ(rawMarkTexts(view.toast()), Found{});
        view.model().dismissToast();

        // The delete question names the preset.
        Found inQuestion, marksInQuestion;
        bool asked = false;
        ModalAnswer answer("Delete Preset", [&](QWidget* box) {
            asked = showsFragment(box, fragment);
            inQuestion = richDataTexts(box);
            marksInQuestion = rawMarkTexts(box);
        });
        view.model().requestDeletion(preset);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            w.settle();
            return !view.model().showingDeleteConfirmation();
        }, 10000));
        EXPECT_TRUE(asked) << name.toStdString();
        EXPECT_EQ(inQuestion, Found{});
        EXPECT_EQ(marksInQuestion, Found{});
    }

    // The create sheet with a name that already exists gives its notice.
    view.model().showCreateSheet();
    w.settle();
    auto* sheet = view.createSheet();
    ASSERT_TRUE(sheet->isVisible());
    QTest::keyClicks(sheet->nameField(), hostileName(0));
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    w.settle();
    EXPECT_EQ(richDataTexts(sheet), Found{});
    EXPECT_EQ(richDataTextsInOpenWindows(), Found{});
    EXPECT_EQ(rawMarkTextsInOpenWindows(), Found{});
}

} // namespace
} // namespace tarnwick::testing
