#pragma once
// The spacer wizard's pages, one per step. Each is built when its step is entered and keeps its
// controls in step with the model's state afterwards, so typing never loses the caret to a rebuild.
#include "app/spacers/CustomSpaceWizardModel.h"
#include "app/spacers/views/CustomSpaceWizardView.h"

#include <QWidget>

#include <functional>

namespace tarnwick::spacers::wizard {

class Page : public QWidget {
public:
    using QWidget::QWidget;
    // Shows the model's state without rebuilding the page.
    virtual void sync() {}
};

// The page of the model's current step (and, for the icon step, its mode); `chooseImage` opens
// the upload page's file panel.
Page* makePage(CustomSpaceWizardModel& model, const WizardColors& colors, std::function<void()> chooseImage,
               QWidget* parent);
// The designer of a created icon (the icon step in the create mode).
Page* makeDesignerPage(CustomSpaceWizardModel& model, const WizardColors& colors, QWidget* parent);

// The designed icon, drawn by the same preview renderer the designer uses.
class IconCanvas : public QWidget {
public:
    IconCanvas(const CustomSpaceWizardModel& model, int side, bool roundOnNewSystems, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const CustomSpaceWizardModel& model_;
    int side_;
    bool round_;
};

} // namespace tarnwick::spacers::wizard
