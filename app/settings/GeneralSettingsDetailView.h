#pragma once
// The General page: how Tarnwick starts (login item, main window at launch, startup preset), how
// it looks (theme with its swatches, menu-bar icon) and where it is present (menu bar, Dock or
// both). Every control writes AppSettings or picks a theme of ThemeManager at once.
#include "app/ui/SettingsPageRegistry.h"

#include "platform/notify/NotificationCenter.h"

#include <QColor>
#include <QWidget>

#include <string>
#include <vector>

class QComboBox;

namespace tarnwick::settings {

class StartupPresetSettingsRow;
class ToggleSwitch;

class ThemeSwatch final : public QWidget {
public:
    explicit ThemeSwatch(QWidget* parent = nullptr);
    // `name` says whose colour it is ("Ocean primary color"), for assistive technology.
    void setColor(const QColor& color, const QString& name);
    QColor color() const { return color_; }
    QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

class GeneralSettingsDetailView final : public QWidget {
public:
    explicit GeneralSettingsDetailView(const SettingsPageContext& context, QWidget* parent = nullptr);

    // The name the theme menu shows for a theme.
    static QString themeDisplayName(const std::string& id, const std::string& name);

    ToggleSwitch* launchAtLoginSwitch() const { return launchAtLogin_; }
    ToggleSwitch* showMainWindowSwitch() const { return showMainWindow_; }
    StartupPresetSettingsRow* startupRow() const { return startupRow_; }
    QComboBox* themePicker() const { return themePicker_; }
    QComboBox* menuBarIconPicker() const { return menuBarIcon_; }
    QComboBox* appPresencePicker() const { return appMode_; }
    const std::vector<ThemeSwatch*>& swatches() const { return swatches_; }
    const std::string& selectedThemeID() const { return selectedThemeID_; }

private:
    void followThemeManager();
    void setSelectedThemeID(const std::string& id);
    void refreshFromSettings();

    SettingsPageContext context_;
    std::string selectedThemeID_;
    std::size_t knownThemeCount_ = 0;
    std::string knownCurrentThemeID_;
    ToggleSwitch* launchAtLogin_ = nullptr;
    ToggleSwitch* showMainWindow_ = nullptr;
    StartupPresetSettingsRow* startupRow_ = nullptr;
    QComboBox* themePicker_ = nullptr;
    QComboBox* menuBarIcon_ = nullptr;
    QComboBox* appMode_ = nullptr;
    std::vector<ThemeSwatch*> swatches_;
    platform::ObserverToken settingChanges_;
};

} // namespace tarnwick::settings
