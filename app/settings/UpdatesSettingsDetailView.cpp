/*
 * Builds the Updates page as one column: a page header, then a section with the version text, a
 * divider and the update button. The public constructor passes the main bundle's dictionary and
 * the stored updater to the second one, which does all the building and so also works with other
 * values. Both constructors end with version_ and check_ set, and the theme callback uses these
 * two to recolour the page.
 */
#include "app/settings/UpdatesSettingsDetailView.h"

#include "app/ui/SettingsBlocks.h"
#include "app/ui/SettingsControls.h"
#include "app/ui/SettingsStyle.h"
#include "app/updater/views/CheckForUpdatesViews.h"
#include "app/updater/TarnwickUpdaterController.h"
#include "platform/workspace/Bundle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick::settings {

// A null dictionary, a missing key and a value that is not text all end in "Unknown". One absent
// value is enough, so a version is not shown without its build. With "2.1" and "45" the result is
// "Version 2.1 (Build 45)".
std::string versionLine(const platform::PlistDictionary* info)
{
    if (!info)
        return "Unknown";
    auto text = [info](const char* key) -> const std::string* {
        auto it = info->find(key);
        return it == info->end() ? nullptr : it->second.string();
    };
    const std::string* version = text("CFBundleShortVersionString");
    const std::string* build = text("CFBundleVersion");
    if (!version || !build)
        return "Unknown";
    return "Version " + *version + " (Build " + *build + ")";
}

// The updater is picked up once, here; a page that is already built keeps the one it was given.
UpdatesSettingsDetailView::UpdatesSettingsDetailView(QWidget* parent)
    : UpdatesSettingsDetailView(&platform::Bundle::main().infoDictionary(), *UpdaterControllerStorage::updater, parent)
{
}

UpdatesSettingsDetailView::UpdatesSettingsDetailView(const platform::PlistDictionary* info,
                                                     std::shared_ptr<update::Updater> updater, QWidget* parent)
    : QWidget(parent)
{
    PageFrame frame = makePageFrame(this);
    frame.column->addWidget(new SettingsPageHeader(
        "Updates", "Check your installed version and look for newer releases.", frame.body));
    auto* section = new SettingsSection("Software Updates", "Check for and install the latest version of Tarnwick");
    section->setContentSpacing(16);

    auto* versionRow = new QWidget;
    auto* versionColumn = new QVBoxLayout(versionRow);
    versionColumn->setContentsMargins(0, 0, 0, 0);
    versionColumn->setSpacing(4);
    auto* heading = new QLabel("Current Version");
    heading->setFont(textFont(TextStyle::body, QFont::DemiBold));
    heading->setAccessibleName("Current Version");
    followTextColor(heading);
    const QString line = QString::fromStdString(versionLine(info));
    version_ = new QLabel(line);
    version_->setFont(textFont(TextStyle::body));
    version_->setAccessibleName(line);
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    versionColumn->addWidget(heading);
    versionColumn->addWidget(version_);
    section->addContent(versionRow);
    section->addContent(divider());

    // Both branches must set check_: the lines after them and the theme callback use it without a
    // null check.
    if (updater) {
        auto* button = new CheckForUpdatesButton(updater);
        check_ = button->button();
        section->addContent(button);
    } else {
        // Nothing can check: the same button, always disabled.
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        check_ = new QPushButton("Check for Updates", row);
        check_->setAccessibleName("Check for Updates");
        check_->setMinimumWidth(140);
        check_->setEnabled(false);
        layout->addWidget(check_);
        layout->addStretch(1);
        section->addContent(row);
    }
    check_->setProperty("symbolName", "arrow.triangle.2.circlepath");
    frame.column->addWidget(section);
    frame.column->addStretch(1);

    // Registered last because the callback dereferences version_ and check_. The icon is drawn in
    // one fixed colour, so a theme change needs a new icon and not just a new style; this is also
    // where the button gets its icon in the first place.
    SettingsTheme::follow(this, [this] {
        const auto colors = SettingsTheme::instance().colors();
        version_->setStyleSheet(colorStyle(SettingsTheme::color(colors.secondaryTextColor)));
        check_->setIcon(symbolIcon("arrow.triangle.2.circlepath", SettingsTheme::color(colors.textColor), 14));
    });
}

} // namespace tarnwick::settings
