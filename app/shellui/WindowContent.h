#pragma once
// What the application's windows show. Each window asks its factory for its root widget; the
// main-window, settings and import components install their own factory (WindowManager::
// setContentFactory), and until then the base class gives a plain placeholder page.
#include "app/ports/AppWindows.h"

#include <optional>
#include <string>

class QWidget;

namespace tarnwick {

namespace platform {
class ManagedObjectContext;
}

class WindowContentFactory {
public:
    virtual ~WindowContentFactory() = default;
    // The main window's root (the preset list and editor), over the store's main context.
    virtual QWidget* makeMainContent(platform::ManagedObjectContext& context);
    // The settings root, opened at `category`.
    virtual QWidget* makeSettingsContent(platform::ManagedObjectContext& context, const SettingsCategory& category);
    // The import wizard for a preset link.
    virtual QWidget* makeImportContent(platform::ManagedObjectContext& context,
                                       const std::optional<std::string>& linkURL);
};

// Modal alerts; tests install a recorder.
class Alerts {
public:
    virtual ~Alerts() = default;
    // "Import Error" with `informativeText` and one "OK" button, after activating the application.
    virtual void showImportError(const std::string& informativeText);
};

} // namespace tarnwick
