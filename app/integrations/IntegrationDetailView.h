#pragma once
// The "Integrations" settings page: the older Pelloray bridge above the Deep Links section, whose
// rows copy "tarnwick://open" and each preset's switch link. The list of presets follows the
// store while the page is shown.
#include "app/integrations/CopyMarks.h"
#include "app/integrations/IntegrationsEnvironment.h"
#include "app/ui/LivePresetFetch.h"
#include "app/ui/SettingsPageRegistry.h"

#include <QFrame>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tarnwick::integrations {

class PellorayIntegrationContent;

// A row with a fixed link: title, description and the link, and a Copy button.
class StaticDeepLinkRow final : public QFrame {
public:
    StaticDeepLinkRow(const QString& title, const QString& description, const QString& deepLinkURL,
                      std::function<void()> onCopy, QWidget* parent = nullptr);
    void setCopied(bool isCopied);
    QPushButton* copyButton() const { return button_; }

private:
    QPushButton* button_;
};

// One preset's row: its name (or "Unknown Preset") and a Copy button; the link is not shown.
class DeepLinkRow final : public QFrame {
public:
    DeepLinkRow(const QString& title, std::function<void()> onCopy, QWidget* parent = nullptr);
    void setCopied(bool isCopied);
    QLabel* titleLabel() const { return title_; }
    QPushButton* copyButton() const { return button_; }

private:
    QLabel* title_;
    QPushButton* button_;
};

class DeepLinksContent final : public QWidget {
public:
    // `presets` gives the page's current fetch, in order.
    DeepLinksContent(std::function<const std::vector<std::shared_ptr<DockPreset>>&()> presets,
                     const IntegrationsEnvironment& environment, QWidget* parent = nullptr);
    // Rebuilds the preset rows from the current fetch.
    void reload();

    void copyOpenLink();
    void copyPresetLink(const DockPreset& preset);

    const DeepLinkMarks& marks() const { return marks_; }
    StaticDeepLinkRow* openAppRow() const { return openRow_; }
    QLabel* countLabel() const { return count_; }
    const std::vector<DeepLinkRow*>& presetRows() const { return rows_; }
    QWidget* emptyState() const { return empty_; }

private:
    void refreshMarks();

    std::function<const std::vector<std::shared_ptr<DockPreset>>&()> presets_;
    DeepLinkMarks marks_;
    StaticDeepLinkRow* openRow_;
    QLabel* count_;
    QVBoxLayout* rowsColumn_;
    QWidget* empty_;
    std::vector<DeepLinkRow*> rows_;
    std::vector<std::optional<platform::Uuid>> rowIDs_;
};

class IntegrationDetailView final : public QWidget {
public:
    IntegrationDetailView(const settings::SettingsPageContext& context, const IntegrationsEnvironment& environment,
                          QWidget* parent = nullptr);
    DeepLinksContent* deepLinks() const { return deepLinks_; }
    PellorayIntegrationContent* pelloray() const { return pelloray_; }

private:
    DeepLinksContent* deepLinks_ = nullptr;
    PellorayIntegrationContent* pelloray_ = nullptr;
    settings::LivePresetFetch fetch_;
};

} // namespace tarnwick::integrations
