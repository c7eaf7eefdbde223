/*
 * Holds the state of a wizard that picks, creates or edits a custom spacer, and moves it from step
 * to step. Setters change one shared state record and then report it through onStateChanged. The
 * design travels in a circle: stored metadata is loaded into presets and colors, edited, and
 * turned back into metadata when the spacer is built. The build runs on a thread pool with copies
 * of the state, and its result returns on the main queue, where it either opens the done step or
 * leaves an error to retry. An edit needs loadEditDataIfNeeded before its fields mean anything,
 * since construction only sets the starting step.
 */
#include "app/spacers/CustomSpaceWizardModel.h"

#include "app/spacers/SpacerIconRenderer.h"
#include "app/spacers/SpacerPresetLinks.h"
#include "platform/foundation/Text.h"
#include "platform/processinfo/ProcessInfo.h"
#include "platform/workspaceicon/WorkspaceIcon.h"

namespace tarnwick::spacers {

using platform::Url;

// Turns a number into a step, or none outside 0 to 5. Stepping code relies on the none: from step
// 5, advanceStep asks for 6, gets nothing and stays put.
std::optional<CustomSpaceStep> customSpaceStep(int rawValue)
{
    // The check must come before the cast, which would accept 6 or -1 without complaint and yield
    // a step that no switch here names.
    if (rawValue < 0 || rawValue > 5)
        return std::nullopt;
    return static_cast<CustomSpaceStep>(rawValue);
}

namespace {

int raw(CustomSpaceStep step)
{
    return static_cast<int>(step);
}

} // namespace

CustomSpaceWizardModel::CustomSpaceWizardModel(std::vector<std::string> appURLs,
                                               std::optional<std::string> editingCustomSpaceURL,
                                               OnComplete onComplete, Dismiss dismiss)
    : CustomSpaceWizardModel(std::move(appURLs), std::move(editingCustomSpaceURL), std::move(onComplete),
                             std::move(dismiss), Environment{})
{
}

// alive_ holds a pointer to this object, and background work is given only weak references to it.
// They expire with the model, which is how a late result learns that the wizard is gone.
CustomSpaceWizardModel::CustomSpaceWizardModel(std::vector<std::string> appURLs,
                                               std::optional<std::string> editingCustomSpaceURL,
                                               OnComplete onComplete, Dismiss dismiss, Environment environment)
    : appURLs_(std::move(appURLs)),
      editingCustomSpaceURL_(std::move(editingCustomSpaceURL)),
      onComplete_(std::move(onComplete)),
      dismiss_(std::move(dismiss)),
      environment_(environment),
      alive_(std::make_shared<CustomSpaceWizardModel*>(this))
{
    // An edit already has a spacer and an icon mode, so it skips the library and the type choice.
    // The type can still be reached through goBack.
    if (editingCustomSpaceURL_)
        state_.currentStep = CustomSpaceStep::configureIcon;
}

CustomSpaceWizardModel::~CustomSpaceWizardModel() = default;

// The injected service wins over the process-wide one, which is made only if it is needed.
CustomSpaceService& CustomSpaceWizardModel::service() const
{
    return environment_.service ? *environment_.service : CustomSpaceService::shared();
}

void CustomSpaceWizardModel::changed()
{
    if (onStateChanged)
        onStateChanged();
}

void CustomSpaceWizardModel::setStep(CustomSpaceStep step)
{
    state_.currentStep = step;
    changed();
}

// At the last step this does nothing, and onStateChanged is not called either.
void CustomSpaceWizardModel::advanceStep()
{
    if (auto next = customSpaceStep(raw(state_.currentStep) + 1))
        setStep(*next);
}

void CustomSpaceWizardModel::retreatStep()
{
    if (auto previous = customSpaceStep(raw(state_.currentStep) - 1))
        setStep(*previous);
}

// --- Frame ---

std::string CustomSpaceWizardModel::title() const
{
    return isEditing() ? "Edit Custom Spacer" : "Custom Spacers";
}

// Compares each of four numbered items with the current step's raw value. At step 2, item 1 is
// checked, 2 is current, 3 and 4 are upcoming; at step 5 all four are checked.
std::vector<CustomSpaceWizardModel::IndicatorItem> CustomSpaceWizardModel::stepIndicator() const
{
    if (state_.currentStep == CustomSpaceStep::library)
        return {};
    const int s = raw(state_.currentStep);
    const char* titles[] = {"Type", "Icon", "Name", isEditing() ? "Save" : "Create"};
    std::vector<IndicatorItem> items;
    for (int n = 1; n <= 4; ++n) {
        auto look = n < s ? IndicatorItem::Look::checked
                          : (n == s ? IndicatorItem::Look::current : IndicatorItem::Look::upcoming);
        items.push_back({n, titles[n - 1], look});
    }
    return items;
}

void CustomSpaceWizardModel::cancel()
{
    if (dismiss_)
        dismiss_();
}

// --- Loading ---

void CustomSpaceWizardModel::loadEditDataIfNeeded()
{
    if (!editingCustomSpaceURL_ || state_.didLoadEditData)
        return;
    // Set before the load, so a repeated call cannot overwrite what the user has changed since.
    state_.didLoadEditData = true; // a failed load is never retried
    auto url = service().resolveCustomSpaceURL(*editingCustomSpaceURL_);
    auto config = url ? service().loadEditableConfiguration(*url) : std::nullopt;
    // The name and design keep their initial values here, but listeners still hear that the
    // attempt was made.
    if (!config) {
        changed();
        return;
    }
    state_.spaceName = config->name;
    state_.iconMode = config->iconMode;
    if (const auto& g = config->generatedIconConfig) {
        SpacerDesign& d = state_.design;
        d.iconText = g->text;
        d.iconBackgroundColor = colorFrom(g->backgroundColor);
        d.iconTextColor = colorFrom(g->textColor);
        d.isBackgroundTransparent = g->isBackgroundTransparent;
        d.isBackgroundGlass = g->isBackgroundGlass.value_or(false);
        d.textOrientation = g->orientation;
        d.textAlignment = g->alignment;
        d.isTextMirrored = g->isMirrored;
        // Metadata stores plain numbers while the designer works in presets, so each number is
        // mapped back to a preset. makeSpacerMetadata does the reverse when saving.
        d.paddingPreset = paddingPresetFor(g->padding);
        d.textSizePreset = textSizePresetFor(g->fontSize);
        d.textBorderPreset = textBorderPresetFor(g->textBorderWidth);
        // Border colors are stored only along with a border width, so a missing one leaves the
        // designer's current color in place.
        if (g->textBorderColor)
            d.textBorderColor = colorFrom(*g->textBorderColor);
        d.iconBorderPreset = iconBorderPresetFor(g->iconBorderWidth);
        if (g->iconBorderColor)
            d.iconBorderColor = colorFrom(*g->iconBorderColor);
        // A missing flag counts the same as false: only an explicit true, which makeSpacerMetadata
        // writes on macOS 26 or later, keeps the spacer from being marked.
        if (platform::isMacOS26OrLater() && g->tahoeAware != true)
            state_.isEditingPreTahoeSpacer = true;
    }
    if (config->sourceUploadImage)
        state_.uploadedImage = config->sourceUploadImage;
    // Runs after the name is set, so nameError describes the loaded name. The spacer's own name
    // passes, because validateName hands the edited bundle to the availability check.
    validateName();
    changed();
}

void CustomSpaceWizardModel::loadLibrary()
{
    state_.libraryItems = service().listCustomSpaces();
    changed();
}

// --- Library ---

bool CustomSpaceWizardModel::isAlreadyInPreset(const CustomSpaceInfo& item) const
{
    // Presets are matched by exact text, so the URL is rebuilt as a folder URL and given its
    // closing slash. An entry for the same bundle written in another form, such as a plain path,
    // does not match.
    std::string text = Url::fileURL(item.id.filePath(), true).string();
    if (!text.ends_with("/"))
        text += "/";
    return std::find(appURLs_.begin(), appURLs_.end(), text) != appURLs_.end();
}

// Hands an existing spacer to the caller without building anything. One already in the preset is
// ignored, and the wizard stays open.
void CustomSpaceWizardModel::selectLibraryItem(const CustomSpaceInfo& item)
{
    if (isAlreadyInPreset(item))
        return;
    if (onComplete_)
        onComplete_(item.id);
    // Dismissing comes last, after the result is delivered, so nothing here uses the model once
    // its owner may have let it go.
    if (dismiss_)
        dismiss_();
}

void CustomSpaceWizardModel::createNew()
{
    setStep(CustomSpaceStep::iconChoice);
}

// --- Icon choice and upload ---

void CustomSpaceWizardModel::selectIconMode(CustomSpaceIconMode mode)
{
    state_.iconMode = mode;
    // Choosing a type also moves on one step. At step 5 there is no next step, so only the mode
    // change is reported.
    if (raw(state_.currentStep) <= 4)
        advanceStep();
    else
        changed();
}

bool CustomSpaceWizardModel::chooseUploadedImage(const std::filesystem::path& file)
{
    QImage image = platform::readLargestImage(file);
    // An unreadable file leaves the earlier image in place and reports no change; the caller
    // learns of it from the false.
    if (image.isNull())
        return false;
    state_.uploadedImage = std::move(image);
    changed();
    return true;
}

std::string CustomSpaceWizardModel::chooseImageButtonTitle() const
{
    return state_.uploadedImage ? "Choose Different Image" : "Choose PNG Image";
}

// --- Designer ---

void CustomSpaceWizardModel::setIconText(std::string text)
{
    state_.design.iconText = std::move(text);
    changed();
}

void CustomSpaceWizardModel::setBackgroundColor(const QColor& color)
{
    SpacerDesign& d = state_.design;
    // Only a different color turns glass and transparency off. Setting the present color again, as
    // a color control may do when it syncs, keeps a glass background glass.
    if (color != d.iconBackgroundColor) {
        d.iconBackgroundColor = color;
        d.isBackgroundTransparent = false;
        d.isBackgroundGlass = false;
    }
    changed();
}

void CustomSpaceWizardModel::chooseGlassBackground()
{
    // Glass and transparent exclude each other, so each choice clears the other flag.
    state_.design.isBackgroundGlass = true;
    state_.design.isBackgroundTransparent = false;
    changed();
}

void CustomSpaceWizardModel::chooseTransparentBackground()
{
    // The swatch shows transparency: glass, which would be drawn over it, goes off.
    state_.design.isBackgroundTransparent = true;
    state_.design.isBackgroundGlass = false;
    changed();
}

void CustomSpaceWizardModel::setTextColor(const QColor& color)
{
    state_.design.iconTextColor = color;
    changed();
}

void CustomSpaceWizardModel::setTextOrientation(IconTextOrientation orientation)
{
    // Leading and trailing mean top and bottom in one orientation but left and right in the other,
    // so a real change recenters the text. Setting the same orientation again keeps the alignment.
    if (orientation != state_.design.textOrientation) {
        state_.design.textOrientation = orientation;
        state_.design.textAlignment = IconTextAlignment::center;
    }
    changed();
}

void CustomSpaceWizardModel::setTextAlignment(IconTextAlignment alignment)
{
    state_.design.textAlignment = alignment;
    changed();
}

void CustomSpaceWizardModel::setTextMirrored(bool mirrored)
{
    state_.design.isTextMirrored = mirrored;
    changed();
}

void CustomSpaceWizardModel::setPaddingPreset(IconPaddingPreset preset)
{
    state_.design.paddingPreset = preset;
    changed();
}

void CustomSpaceWizardModel::setTextSizePreset(TextSizePreset preset)
{
    state_.design.textSizePreset = preset;
    changed();
}

void CustomSpaceWizardModel::setTextBorderPreset(TextBorderPreset preset)
{
    state_.design.textBorderPreset = preset;
    changed();
}

void CustomSpaceWizardModel::setTextBorderColor(const QColor& color)
{
    state_.design.textBorderColor = color;
    changed();
}

void CustomSpaceWizardModel::setIconBorderPreset(IconBorderPreset preset)
{
    state_.design.iconBorderPreset = preset;
    changed();
}

void CustomSpaceWizardModel::setIconBorderColor(const QColor& color)
{
    state_.design.iconBorderColor = color;
    changed();
}

// The orientation decides the axis: leading reads "Left" for vertical text and "Top" otherwise,
// and trailing reads "Right" or "Bottom".
std::string CustomSpaceWizardModel::positionLabel(IconTextOrientation orientation, IconTextAlignment alignment)
{
    if (alignment == IconTextAlignment::center)
        return "Center";
    const bool leading = alignment == IconTextAlignment::leading;
    if (orientation == IconTextOrientation::vertical)
        return leading ? "Left" : "Right";
    return leading ? "Top" : "Bottom";
}

// --- Name ---

void CustomSpaceWizardModel::setSpaceName(std::string name)
{
    state_.spaceName = std::move(name);
    validateName();
    changed();
}

// Sets nameError to the first problem found, or clears it, without notifying; callers call
// changed() or move a step afterwards. The checks use the trimmed name, while spaceName keeps what
// was typed.
void CustomSpaceWizardModel::validateName()
{
    const std::string trimmed = CustomSpaceService::trimSpacesAndTabs(state_.spaceName);
    if (trimmed.empty()) {
        state_.nameError = "Name cannot be empty.";
        return;
    }
    // Control characters (a pasted line break) count as forbidden too: they have no place in a
    // file name.
    if (CustomSpaceService::hasForbiddenCharacter(trimmed)) {
        state_.nameError = "Name contains invalid characters.";
        return;
    }
    // Without the edited bundle, an unchanged name would be reported as taken by the spacer
    // itself.
    std::optional<Url> editing;
    if (editingCustomSpaceURL_)
        editing = service().resolveCustomSpaceURL(*editingCustomSpaceURL_);
    if (service().isNameAvailable(trimmed, editing))
        state_.nameError.reset();
    else
        state_.nameError = "A custom spacer with this name already exists.";
}

// --- Navigation and creation ---

void CustomSpaceWizardModel::goBack()
{
    // In an edit, back switches between the type choice and the icon step and never reaches the
    // library. For a new spacer the type choice leads back to the library, where back does
    // nothing.
    switch (state_.currentStep) {
    case CustomSpaceStep::configureIcon: setStep(CustomSpaceStep::iconChoice); return;
    case CustomSpaceStep::iconChoice:
        setStep(isEditing() ? CustomSpaceStep::configureIcon : CustomSpaceStep::library);
        return;
    case CustomSpaceStep::library: return;
    default: retreatStep(); return;
    }
}

void CustomSpaceWizardModel::goNext()
{
    if (raw(state_.currentStep) <= raw(CustomSpaceStep::creating))
        advanceStep();
}

// A generated icon needs text that is more than white space; an uploaded one needs an image, which
// a loaded spacer may lack.
bool CustomSpaceWizardModel::canProceedFromDesign() const
{
    if (state_.iconMode == CustomSpaceIconMode::create)
        return !platform::trimmed(state_.design.iconText).empty();
    return state_.uploadedImage.has_value();
}

// The empty check is needed beside nameError, because a new wizard has no error until the first
// validation.
bool CustomSpaceWizardModel::canConfirmName() const
{
    return !CustomSpaceService::trimSpacesAndTabs(state_.spaceName).empty() && !state_.nameError;
}

std::string CustomSpaceWizardModel::confirmButtonTitle() const
{
    return isEditing() ? "Save Changes" : "Create";
}

void CustomSpaceWizardModel::confirmName()
{
    // Checked again because the spacer folder may have changed since the last keystroke. A new
    // error stops the step and is reported by changed().
    validateName();
    if (!state_.nameError && raw(state_.currentStep) <= raw(CustomSpaceStep::creating))
        advanceStep();
    else
        changed();
}

void CustomSpaceWizardModel::startCreation()
{
    // Set before changed(), so a listener that answers by calling startCreationIfIdle finds a
    // build running and does not start a second.
    state_.isCreating = true;
    state_.creationError.reset();
    changed();
    createOrUpdateSpace();
}

void CustomSpaceWizardModel::startCreationIfIdle()
{
    // A failed build also blocks the automatic start; only a direct start or retryCreation tries
    // again, so a redraw cannot loop on the same error.
    if (state_.isCreating || state_.creationError)
        return;
    startCreation();
}

void CustomSpaceWizardModel::retryCreation()
{
    state_.creationError.reset();
    startCreation();
}

void CustomSpaceWizardModel::finishWizard()
{
    // Without a finished bundle the wizard just closes and the caller gets no URL.
    if (state_.createdAppURL && onComplete_)
        onComplete_(*state_.createdAppURL);
    if (dismiss_)
        dismiss_();
}

std::string CustomSpaceWizardModel::progressTitle() const
{
    return isEditing() ? "Updating Custom Spacer..." : "Creating Custom Spacer...";
}

std::string CustomSpaceWizardModel::failureTitle() const
{
    return isEditing() ? "Update Failed" : "Creation Failed";
}

std::string CustomSpaceWizardModel::doneTitle() const
{
    return isEditing() ? "Custom Spacer Updated!" : "Custom Spacer Created!";
}

std::string CustomSpaceWizardModel::doneSentence() const
{
    return "\"" + state_.spaceName + "\"" + (isEditing() ? " has been updated in your preset." : " has been added to your preset.");
}

CustomSpaceMetadata CustomSpaceWizardModel::makeSpacerMetadata() const
{
    CustomSpaceMetadata m;
    m.name = CustomSpaceService::trimSpacesAndTabs(state_.spaceName);
    m.schemaVersion = 1;
    m.iconMode = state_.iconMode;
    // An uploaded icon carries no generated design, so any text or colors left in the designer are
    // not saved.
    if (state_.iconMode == CustomSpaceIconMode::upload)
        return m;
    const SpacerDesign& d = state_.design;
    CustomSpaceGeneratedIconConfig c;
    c.text = d.iconText;
    c.backgroundColor = codableColor(d.iconBackgroundColor);
    c.textColor = codableColor(d.iconTextColor);
    c.isBackgroundTransparent = d.isBackgroundTransparent;
    c.orientation = d.textOrientation;
    c.alignment = d.textAlignment;
    c.isMirrored = d.isTextMirrored;
    c.padding = paddingFraction(d.paddingPreset);
    c.fontSize = fontSize(d.textSizePreset);
    c.textBorderWidth = textBorderWidth(d.textBorderPreset);
    // A color is stored only when the preset gives a width, so a design without a border carries
    // no border color.
    if (c.textBorderWidth)
        c.textBorderColor = codableColor(d.textBorderColor);
    c.iconBorderWidth = iconBorderWidth(d.iconBorderPreset);
    if (c.iconBorderWidth)
        c.iconBorderColor = codableColor(d.iconBorderColor);
    if (platform::isMacOS26OrLater())
        c.tahoeAware = true;
    // Left unset when glass is off; loading reads a missing value as false.
    if (d.isBackgroundGlass)
        c.isBackgroundGlass = true;
    m.generatedIconConfig = c;
    return m;
}

void CustomSpaceWizardModel::createOrUpdateSpace()
{
    CustomSpaceMetadata metadata = makeSpacerMetadata();
    const bool useUpload = state_.iconMode == CustomSpaceIconMode::upload && state_.uploadedImage;
    // The icon is taken or drawn here, before the work is posted, so the pool thread never reads
    // the model's state.
    QImage icon = useUpload ? *state_.uploadedImage : renderIconImage(state_.design);
    std::string name = CustomSpaceService::trimSpacesAndTabs(state_.spaceName);
    std::optional<Url> existing;
    if (editingCustomSpaceURL_)
        existing = service().resolveCustomSpaceURL(*editingCustomSpaceURL_);
    std::optional<QImage> source;
    if (state_.iconMode == CustomSpaceIconMode::upload)
        source = state_.uploadedImage;

    // Plain pointers go into the posted work, so an injected service or queue must outlive any
    // build still running, even if the wizard closes first.
    CustomSpaceService* spacers = &service();
    platform::MainQueue* main = environment_.mainQueue ? environment_.mainQueue : &platform::MainQueue::shared();
    platform::ThreadPool& pool = environment_.threadPool ? *environment_.threadPool : platform::ThreadPool::shared();
    std::weak_ptr<CustomSpaceWizardModel*> owner = alive_;
    auto renamed = environment_.spacerRenamed;
    if (!renamed)
        renamed = replaceSpacerInSharedPresets;
    // The entries under which presets may hold the old bundle: its Dock URL string and the
    // string the editor gave.
    std::vector<std::string> oldEntries;
    if (existing) {
        oldEntries.push_back(Url::fileURL(existing->filePath(), true).string());
        oldEntries.push_back(*editingCustomSpaceURL_);
    }
    // Everything is captured by value and no member is used. Naming a member inside would silently
    // capture this, which may be destroyed before the compiler finishes.
    pool.post([=, icon = std::move(icon), metadata = std::move(metadata), name = std::move(name)] {
        // The resolved bundle decides between rebuilding and creating, and the call blocks while
        // the commands run, hence the pool.
        auto result = existing ? spacers->updateCustomSpace(*existing, name, icon, metadata, source)
                               : spacers->createCustomSpace(name, icon, metadata, source);
        main->post([owner, result = std::move(result), existing, oldEntries, renamed] {
            // Done before the alive check, so presets follow a renamed bundle even when the wizard
            // has closed. Going from Gap.app to Wide.app replaces the old entries; a rebuild under
            // the same name leaves them alone.
            if (result && existing && result->filePath() != existing->filePath())
                renamed(oldEntries, Url::fileURL(result->filePath(), true).string());
            // The lock keeps only the small pointer holder alive, not the model, so the model must
            // be destroyed on the main thread for this check to hold through the lines below.
            auto alive = owner.lock();
            if (!alive)
                return;
            CustomSpaceWizardModel& self = **alive;
            if (result) {
                // The URL and the flag are set before setStep, whose notification lets listeners
                // read them at once.
                self.state_.createdAppURL = *result;
                self.state_.isCreating = false;
                self.setStep(CustomSpaceStep::done);
            } else {
                self.state_.creationError = result.error().description();
                self.state_.isCreating = false;
                self.changed();
            }
        });
    });
}

} // namespace tarnwick::spacers
