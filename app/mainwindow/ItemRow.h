#pragma once
// One row of the editor's Dock Items section: the item's symbol, title (folders of the same name
// told apart by their parent folder), subtitle, and its settings (folders) and delete buttons.
// Everything is computed from the item and the preset's items at each refresh.
#include "app/ui/PlainText.h"
#include "core/model/DockFolderStack.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPushButton;

namespace tarnwick {

struct ItemRowText {
    static std::string symbol(const DockFolderStack& item);
    // `presetItems`: the preset's items, to tell folders of the same name apart.
    static std::string title(const DockFolderStack& item,
                             const std::vector<std::shared_ptr<DockFolderStack>>& presetItems);
    static std::string subtitle(const DockFolderStack& item);
    // The last component of a path or file URL text, "%20" shown as blanks.
    static std::string lastComponent(const std::string& path);
};

class ItemRowView : public QWidget {
    Q_OBJECT
public:
    ItemRowView(std::shared_ptr<DockFolderStack> item, std::vector<std::shared_ptr<DockFolderStack>> presetItems,
                QWidget* parent = nullptr);
    const std::shared_ptr<DockFolderStack>& item() const { return item_; }
    std::function<void()> onSettings, onDelete;
    void refresh(const std::vector<std::shared_ptr<DockFolderStack>>& presetItems);

    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QPushButton* settingsButton() const { return settings_; }
    QPushButton* deleteButton() const { return delete_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paintButtons();

    std::shared_ptr<DockFolderStack> item_;
    QLabel* icon_;
    ui::ElidingLabel* title_;
    ui::ElidingLabel* subtitle_;
    QPushButton* settings_;
    QPushButton* delete_;
    bool isDeleteHovered_ = false;
};

} // namespace tarnwick
