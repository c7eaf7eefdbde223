#pragma once
// The spacer wizard's window: a modal 520 × 640 dialog showing CustomSpaceWizardModel one page per
// step (library, icon choice, upload or designer, name, creating, done), with the header, the step
// indicator and the navigation row around it. The model holds every rule; the dialog draws its
// state and hands each control's action to it. The pages are in WizardPages.
#include "app/ui/FileChooser.h"
#include "app/spacers/CustomSpaceWizardModel.h"

#include <QColor>
#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLayout;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;
class QWidget;

namespace tarnwick::spacers {

// The theme colours the wizard paints with.
struct WizardColors {
    QColor primary;
    QColor background;
    QColor surface;
    QColor text;
    QColor secondaryText;
    QColor border;
    // What went well, what failed and what needs attention.
    QColor success;
    QColor destructive;
    QColor warning;
};

class CustomSpaceWizardView : public QDialog {
public:
    struct Options {
        FileChooser* chooser = nullptr;                // none: a QtFileChooser of the dialog's own
        std::function<WizardColors(bool dark)> colors; // none: the theme's (ThemeManager)
        CustomSpaceWizardModel::Environment environment;
    };

    CustomSpaceWizardView(std::vector<std::string> appURLs, std::optional<std::string> editingCustomSpaceURL,
                          CustomSpaceWizardModel::OnComplete onComplete, QWidget* parent = nullptr);
    CustomSpaceWizardView(std::vector<std::string> appURLs, std::optional<std::string> editingCustomSpaceURL,
                          CustomSpaceWizardModel::OnComplete onComplete, QWidget* parent, Options options);
    ~CustomSpaceWizardView() override;

    CustomSpaceWizardModel& model() { return *model_; }
    WizardColors colors() const;
    // The page widget of the current step.
    QWidget* currentPage() const { return page_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildHeader(const WizardColors& colors);
    QLayout* buildNavigation(const WizardColors& colors);
    void applyColors();
    void refresh();
    void rebuildPage();
    void refreshHeader();
    void refreshNavigation();
    void chooseImage();

    std::unique_ptr<CustomSpaceWizardModel> model_;
    Options options_;
    std::unique_ptr<FileChooser> ownChooser_;
    bool loadStarted_ = false;
    bool shownDark_ = false;

    QWidget* header_ = nullptr;
    QLabel* title_ = nullptr;
    QWidget* indicator_ = nullptr;
    QHBoxLayout* indicatorLayout_ = nullptr;
    QVBoxLayout* stepArea_ = nullptr;
    // The step's page scrolls where the screen is too short for the whole wizard.
    QScrollArea* stepScroll_ = nullptr;
    QWidget* page_ = nullptr;
    std::optional<CustomSpaceStep> pageStep_;
    CustomSpaceIconMode pageMode_ = CustomSpaceIconMode::create;
    QPushButton* cancel_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* forward_ = nullptr;
};

} // namespace tarnwick::spacers
