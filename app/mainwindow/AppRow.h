#pragma once
// One row of the editor's Apps section. AppRowModel loads what the row shows (kind, configured
// action, note, name from the path, icon read off the main thread) each time its key
// "<url>-<refreshToken>" changes; a late icon of an older run is dropped. AppRowView draws it.
#include "app/ui/PlainText.h"
#include "core/model/DockPreset.h"

#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tarnwick {

class AppRowModel : public QObject {
    Q_OBJECT
public:
    enum class Kind { application, customSpacer, spacer, smallSpacer };

    // What loadAppInfo gives: the name and either a symbol or a loaded image.
    struct AppInfo {
        std::string name;
        std::string symbol; // set when the icon is a symbol
        QIcon image;        // set otherwise
    };

    AppRowModel(std::string url, std::shared_ptr<DockPreset> preset, QObject* parent = nullptr);

    const std::string& url() const { return url_; }
    static Kind kindOf(const std::string& url);
    Kind kind() const { return kindOf(url_); }

    // Starts a run when the key changed (the first call always does).
    void reload(int refreshToken);
    bool isLoaded() const { return loaded_; }

    // The loaded state; none/empty until the run that sets it.
    const std::optional<AppInfo>& icon() const { return icon_; }
    const std::string& displayName() const { return displayName_; }
    // The name line: "Loading..." while no name is loaded.
    std::string shownName() const { return displayName_.empty() ? "Loading..." : displayName_; }
    bool isCustomSpace() const { return isCustomSpace_; }
    bool isSpacer() const { return isSpacer_; }
    const std::optional<std::string>& customActionIconName() const { return customActionIconName_; }
    const std::optional<std::string>& customActionDisplayName() const { return customActionDisplayName_; }
    const std::string& notePreview() const { return notePreview_; }
    bool showsActionButton() const { return customActionIconName_ && customActionDisplayName_; }
    std::string actionTooltip() const;
    bool showsSettingsButton() const { return !isSpacer_ && !isCustomSpace_; }
    bool showsEditButton() const { return isCustomSpace_; }

    // The name and icon of an entry without reading the bundle: the symbol for spacers, entries
    // that are no URL and bundles gone from disk; otherwise `path` is set to the file whose icon
    // is read off the main thread.
    static AppInfo describe(const std::string& url, std::optional<std::string>* path = nullptr);

Q_SIGNALS:
    void changed();

private:
    std::string url_;
    std::shared_ptr<DockPreset> preset_;
    std::optional<std::string> key_;
    int run_ = 0;
    bool loaded_ = false;
    std::optional<AppInfo> icon_;
    std::string displayName_;
    bool isCustomSpace_ = false;
    bool isSpacer_ = false;
    std::optional<std::string> customActionIconName_, customActionDisplayName_;
    std::string notePreview_;
};

// A symbol drawn once per name, size, colour and pixel ratio (main thread).
QPixmap cachedSymbol(const std::string& name, int size, const QColor& color, qreal devicePixelRatio);

class AppRowView : public QWidget {
    Q_OBJECT
public:
    AppRowView(std::string url, std::shared_ptr<DockPreset> preset, int refreshToken, QWidget* parent = nullptr);
    AppRowModel& model() { return *model_; }
    std::function<void()> onSettings, onEditCustomSpace, onDelete;

    QLabel* nameLabel() const { return name_; }
    QPushButton* settingsButton() const { return settings_; }
    // Made (hidden) when first asked for on a row that has not shown it.
    QPushButton* editButton() { return editPart(); }
    QPushButton* deleteButton() const { return delete_; }
    QPushButton* actionButton() { return actionPart(); }
    QPushButton* noteButton() { return noteButtonPart(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void placePart(QWidget* part);
    QPushButton* noteButtonPart();
    QPushButton* actionPart();
    QLabel* notePart();
    QPushButton* editPart();

    AppRowModel* model_;
    QHBoxLayout* layout_;
    QVBoxLayout* column_;
    QHBoxLayout* nameLine_;
    QLabel* icon_;
    ui::ElidingLabel* name_;
    QPushButton* noteButton_ = nullptr;
    QPushButton* action_ = nullptr;
    QLabel* note_ = nullptr;
    QPushButton* settings_;
    QPushButton* edit_ = nullptr;
    QPushButton* delete_;
    bool isDeleteHovered_ = false;
};

} // namespace tarnwick
