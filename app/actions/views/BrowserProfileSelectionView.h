#pragma once
// The browser profile picker of the action settings sheet: a privacy notice and "Detect
// Profiles" first, then the detected profiles in a menu. It shows one state block at a time
// (not detected, loading, error, list, empty) and the Firefox hint below it, and redraws from
// its model whenever that changes.
#include "app/actions/views/BrowserProfilePickerModel.h"
#include "app/ui/ElidedText.h"

#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace tarnwick {

class BrowserProfileSelectionView : public QWidget {
public:
    BrowserProfileSelectionView(BrowserProfilePickerModel::Bindings bindings, std::string browserPath,
                                BrowserProfilePickerModel::Options options, QWidget* parent = nullptr);
    ~BrowserProfileSelectionView() override;

    BrowserProfilePickerModel& model() { return *model_; }
    // The "Profile" menu of the list block; null in the other blocks.
    actionviews::ProfileMenu* profileMenu() const { return menu_; }
    // The "Currently using saved profile:" line of the not-detected block; null when not shown.
    actionviews::ElidedNameLabel* savedProfileLabel() const { return savedProfileLabel_; }
    // Redraws the blocks from the model.
    void rebuild();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* notDetectedBlock();
    QWidget* loadingBlock();
    QWidget* errorBlock();
    QWidget* listBlock();
    QWidget* emptyBlock();
    QWidget* firefoxHint();

    std::unique_ptr<BrowserProfilePickerModel> model_;
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
    actionviews::ProfileMenu* menu_ = nullptr;
    actionviews::ElidedNameLabel* savedProfileLabel_ = nullptr;
    bool rebuildQueued_ = false;
};

} // namespace tarnwick
