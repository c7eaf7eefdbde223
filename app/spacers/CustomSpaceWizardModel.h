#pragma once
// The spacer wizard's state and behaviour, apart from any window: the steps and how they change,
// loading a spacer for editing, the library's picks, the icon choice, the upload, the designer's
// rules, the name check, the metadata record and the create-or-update run. A dialog shows this
// model's state and calls its operations; tests drive it directly.
//
// Main thread only, except the create or update run, which the model hands to the thread pool
// and whose result comes back on the main queue. A model destroyed meanwhile (the dialog was
// closed) is not touched: the result is dropped.
#include "app/spacers/CustomSpaceService.h"
#include "app/spacers/SpacerDesign.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ThreadPool.h"

#include <QImage>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::spacers {

enum class CustomSpaceStep { library = 0, iconChoice = 1, configureIcon = 2, nameInput = 3, creating = 4, done = 5 };
// A step from its raw value; none outside 0...5.
std::optional<CustomSpaceStep> customSpaceStep(int rawValue);

class CustomSpaceWizardModel {
public:
    using OnComplete = std::function<void(const platform::Url&)>;
    using Dismiss = std::function<void()>;

    struct Environment {
        CustomSpaceService* service = nullptr;      // none: CustomSpaceService::shared()
        platform::MainQueue* mainQueue = nullptr;   // none: MainQueue::shared()
        platform::ThreadPool* threadPool = nullptr; // none: ThreadPool::shared()
        // After an update under a new name: rewrites the presets' entries of the old bundle
        // (none: replaceSpacerInPresets over DockPresetManager::shared()). Runs on the main
        // queue even when the wizard has closed meanwhile.
        std::function<void(const std::vector<std::string>& oldEntries, const std::string& newEntry)> spacerRenamed;
    };

    // The state, in the wizard's declaration order, with a new wizard's values.
    struct State {
        CustomSpaceStep currentStep = CustomSpaceStep::library;
        std::vector<CustomSpaceInfo> libraryItems;
        CustomSpaceIconMode iconMode = CustomSpaceIconMode::create;
        std::optional<QImage> uploadedImage;
        SpacerDesign design;
        std::string spaceName;
        std::optional<std::string> nameError;
        bool isCreating = false;
        std::optional<std::string> creationError;
        std::optional<platform::Url> createdAppURL;
        bool didLoadEditData = false;
        bool isEditingPreTahoeSpacer = false;
    };

    CustomSpaceWizardModel(std::vector<std::string> appURLs, std::optional<std::string> editingCustomSpaceURL,
                           OnComplete onComplete, Dismiss dismiss);
    CustomSpaceWizardModel(std::vector<std::string> appURLs, std::optional<std::string> editingCustomSpaceURL,
                           OnComplete onComplete, Dismiss dismiss, Environment environment);
    ~CustomSpaceWizardModel();
    CustomSpaceWizardModel(const CustomSpaceWizardModel&) = delete;
    CustomSpaceWizardModel& operator=(const CustomSpaceWizardModel&) = delete;

    const State& state() const { return state_; }
    bool isEditing() const { return editingCustomSpaceURL_.has_value(); }
    // Called after every change of the state (the dialog redraws).
    std::function<void()> onStateChanged;

    // --- Frame ---
    std::string title() const; // "Edit Custom Spacer" or "Custom Spacers"
    struct IndicatorItem {
        int number;        // 1...4
        std::string title; // "Type", "Icon", "Name", "Create"/"Save"
        enum class Look { checked, current, upcoming } look;
    };
    // Empty at the library step.
    std::vector<IndicatorItem> stepIndicator() const;
    // "Cancel": closes without handing anything back.
    void cancel();

    // --- Loading ---
    void loadEditDataIfNeeded();
    void loadLibrary();

    // --- Library ---
    bool isAlreadyInPreset(const CustomSpaceInfo& item) const;
    void selectLibraryItem(const CustomSpaceInfo& item);
    // "Create Your First" and "Create New".
    void createNew();

    // --- Icon choice and upload ---
    void selectIconMode(CustomSpaceIconMode mode);
    // Decodes the chosen file (PNG, JPEG, TIFF); a file that does not decode changes nothing.
    bool chooseUploadedImage(const std::filesystem::path& file);
    std::string chooseImageButtonTitle() const; // "Choose PNG Image" / "Choose Different Image"

    // --- Designer ---
    void setIconText(std::string text);
    // A different colour clears glass and transparency.
    void setBackgroundColor(const QColor& color);
    void chooseGlassBackground();
    void chooseTransparentBackground();
    void setTextColor(const QColor& color);
    // A different orientation puts the position back to the centre.
    void setTextOrientation(IconTextOrientation orientation);
    void setTextAlignment(IconTextAlignment alignment);
    void setTextMirrored(bool mirrored);
    void setPaddingPreset(IconPaddingPreset preset);
    void setTextSizePreset(TextSizePreset preset);
    void setTextBorderPreset(TextBorderPreset preset);
    void setTextBorderColor(const QColor& color);
    void setIconBorderPreset(IconBorderPreset preset);
    void setIconBorderColor(const QColor& color);
    // "Left"/"Center"/"Right" for vertical text, "Top"/"Center"/"Bottom" for horizontal.
    static std::string positionLabel(IconTextOrientation orientation, IconTextAlignment alignment);

    // --- Name ---
    // Every change runs validateName.
    void setSpaceName(std::string name);
    void validateName();

    // --- Navigation and creation ---
    void goBack();
    void goNext();
    bool canProceedFromDesign() const;
    bool canConfirmName() const;
    std::string confirmButtonTitle() const; // "Save Changes" / "Create"
    void confirmName();
    void startCreation();
    void startCreationIfIdle();
    void retryCreation();
    void finishWizard();

    // --- Texts of the creating and done pages ---
    std::string progressTitle() const; // "Updating Custom Spacer..." / "Creating Custom Spacer..."
    std::string failureTitle() const;  // "Update Failed" / "Creation Failed"
    std::string doneTitle() const;     // "Custom Spacer Updated!" / "Custom Spacer Created!"
    // The name as typed, in quotes, then " has been updated in your preset." or
    // " has been added to your preset."
    std::string doneSentence() const;

    // The record stored in the bundle, from the state as it is now.
    CustomSpaceMetadata makeSpacerMetadata() const;
    // Builds or rebuilds the spacer on the thread pool; the result lands in the state on the
    // main queue.
    void createOrUpdateSpace();

private:
    void changed();
    void setStep(CustomSpaceStep step);
    void advanceStep();
    void retreatStep();
    CustomSpaceService& service() const;

    std::vector<std::string> appURLs_;
    std::optional<std::string> editingCustomSpaceURL_;
    OnComplete onComplete_;
    Dismiss dismiss_;
    Environment environment_;
    State state_;
    // Reset when the model goes: results that arrive later see it and do nothing.
    std::shared_ptr<CustomSpaceWizardModel*> alive_;
};

} // namespace tarnwick::spacers
