/*
 * Keeps a folder of JSON colour themes supplied from the application bundle, loads the ones that
 * decode and validate, and answers with the colours of the chosen theme. The constructor reads the
 * appearance, prepares the folder, loads the list and then restores the stored choice; each theme
 * step reads what the one before left on disk or in availableThemes_. currentTheme_ is a copy of a
 * list entry, so reloading the list leaves it as it was until restoreSelectedTheme or switchTheme
 * runs. Files that fail are logged and passed over, and defaultTheme() fills the list when nothing
 * loads.
 */
#include "app/appsettings/ThemeManager.h"

#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/UserFiles.h"
#include "platform/log/Console.h"
#include "platform/paths/Paths.h"

#include <algorithm>
#include <atomic>
#include <charconv>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "[ThemeManager] ";
// The one file name that installBundledTheme may overwrite; a bundled theme under another name is
// copied once and then left alone.
constexpr const char* kDefaultThemeFile = "Tarnwick-Default.json";

void write(const std::string& line)
{
    platform::console(std::string(kPrefix) + line);
}

// A theme file is a few kilobytes of colours; this leaves room for any hand-written one.
constexpr std::size_t kMaxThemeFileBytes = 1024 * 1024;

// Anything but a regular file of a theme's size (a FIFO, a folder, a link to a device) is a
// theme that cannot be read: skipped and named, never waited on.
std::optional<std::string> readBytes(const fs::path& file, std::string& error)
{
    auto bytes = platform::readWholeFile(file, {.maxBytes = kMaxThemeFileBytes});
    if (!bytes) {
        error = "The file \"" + file.filename().string() + "\" couldn't be opened: " + bytes.error().message();
        return std::nullopt;
    }
    // On success error stays as the caller passed it, which lets copyBundledThemes take an empty
    // string to mean that nothing failed.
    return std::move(*bytes);
}

std::string join(const std::vector<std::string>& items, std::string_view separator)
{
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += separator;
        out += items[i];
    }
    return out;
}

// Directory entries in name order (the listing order of the file system is not stable).
std::vector<fs::path> listFolder(const fs::path& folder, std::error_code& ec)
{
    std::vector<fs::path> entries;
    // With the error_code overloads an unreadable folder is reported through ec instead of thrown.
    // An error partway ends the loop with the entries gathered so far, so callers check ec and
    // drop that partial list.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Splits at the dots and drops empty pieces, so "1..2" yields {1, 2} just as "1.2" does, and an
// empty text yields no pieces. A piece that is not a number keeps its place as 0: "1.x.3" becomes
// {1, 0, 3}.
std::vector<long long> versionPieces(std::string_view text)
{
    std::vector<long long> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos)
            dot = text.size();
        std::string_view piece = text.substr(start, dot - start);
        if (!piece.empty()) {
            long long value = 0;
            std::string_view digits = piece;
            if (digits.front() == '+')
                digits.remove_prefix(1);
            // from_chars accepts a minus sign but no plus, hence the '+' removed above. It also
            // stops quietly at the first foreign character, so end has to be compared with the end
            // of the piece. "+3" gives 3; "2b", "+-3" and a number too large for long long give 0.
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()
                || (piece.front() == '+' && !digits.empty() && digits.front() == '-'))
                value = 0;
            pieces.push_back(value);
        }
        start = dot + 1;
    }
    return pieces;
}

CodableColor fixed(double r, double g, double b, double a) { return {r, g, b, a}; }

} // namespace

ThemeManager::Environment ThemeManager::Environment::standard()
{
    // The values are matched to the fields by position, and neighbouring fields share a type.
    // Reordering the fields of Environment would still compile but swap the folders or the two
    // preference domains.
    return Environment{platform::paths::themesDir(), platform::paths::mainBundle(),
                       platform::UserDefaults::standard(), platform::UserDefaults(".GlobalPreferences")};
}

namespace {
// Stays null until shared() has finished constructing the manager, so sharedIfMade cannot hand out
// one that is still in its start-up steps.
std::atomic<ThemeManager*> g_shared{nullptr};
}

ThemeManager& ThemeManager::shared()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<ThemeManager> manager(Environment::standard());
    // Repeated on each call with the same pointer; the static above is constructed once even when
    // several threads make the first call together.
    g_shared.store(&*manager);
    return *manager;
}

ThemeManager* ThemeManager::sharedIfMade()
{
    return g_shared.load();
}

ThemeManager::ThemeManager(Environment environment)
    : env_(std::move(environment)), currentTheme_(defaultTheme())
{
    // Set without an announcement: this first reading is the value that refreshAppearance compares
    // later ones with.
    appearance_ = readAppearance();
    ensureThemesDirectory();
    loadThemes();
    restoreSelectedTheme();
}

void ThemeManager::announce(const char* change)
{
    changes_.post(change);
}

// Tries the places in order and returns the first that exists, without looking at whether it holds
// any themes. The error_code overloads make a place that cannot be examined count as absent, so
// the search moves on.
std::optional<fs::path> ThemeManager::bundledThemesDirectory() const
{
    std::error_code ec;
    const fs::path resources = env_.bundlePath / "Contents" / "Resources";
    const bool hasResources = fs::is_directory(resources, ec);
    if (hasResources) {
        // The resource named "DefaultThemes", then the same folder looked up by path.
        if (fs::exists(resources / "DefaultThemes", ec))
            return resources / "DefaultThemes";
        // One of these names is enough to accept the resources folder itself. That folder can hold
        // other files too, which copyBundledThemes leaves out by name.
        for (const char* name : {"Tarnwick-Default.json", "Tarnwick-Ocean.json", "Tarnwick-Neon.json"})
            if (fs::exists(resources / name, ec))
                return resources;
        if (fs::exists(resources / "Resources" / "DefaultThemes", ec))
            return resources / "Resources" / "DefaultThemes";
    }
    const std::string path = hasResources ? resources.string() : "nil";
    const std::string url = hasResources ? platform::Url::fileURL(resources, true).string() : "nil";
    logger_.error("Could not find DefaultThemes directory in bundle");
    logger_.error("Bundle resource path: {}", path);
    logger_.error("Bundle resource URL: {}", url);
    return std::nullopt;
}

void ThemeManager::ensureThemesDirectory()
{
    const fs::path folder = themesDirectory();
    std::error_code ec;
    // symlink_status looks at the link itself, so a themes folder that is a link counts as present
    // even when its target is gone, and no attempt is made to create a folder in its place.
    if (!fs::exists(fs::symlink_status(folder, ec))) {
        fs::create_directories(folder, ec);
        if (ec)
            logger_.error("Failed to create themes directory: {}", ec.message());
        else
            logger_.info("Created themes directory: {}", folder.string());
    }
    // Runs on every start, not just when the folder is new, so that added bundled files and a
    // newer default theme reach a folder that already exists.
    copyBundledThemes();
}

// Handles the bundled files one by one: a name not yet in the themes folder is copied, a name
// already taken goes to installBundledTheme. A file that fails is reported and the loop goes on
// with the next.
void ThemeManager::copyBundledThemes()
{
    const auto source = bundledThemesDirectory();
    if (!source) {
        std::error_code ec;
        const fs::path resources = env_.bundlePath / "Contents" / "Resources";
        const bool hasResources = fs::is_directory(resources, ec);
        logger_.error("No bundled themes found in app bundle");
        write("⚠️ No bundled themes found in app bundle");
        write("Bundle resource path: " + (hasResources ? resources.string() : std::string("nil")));
        write("Bundle resource URL: "
              + (hasResources ? platform::Url::fileURL(resources, true).string() : std::string("nil")));
        if (hasResources) {
            auto entries = listFolder(resources, ec);
            if (ec) {
                write("Failed to list bundle contents: " + ec.message());
            } else {
                std::vector<std::string> names;
                for (const auto& e : entries)
                    names.push_back(e.filename().string());
                write("Bundle contents: " + join(names, ", "));
            }
        }
        return;
    }
    logger_.info("Bundled themes directory: {}", source->string());
    write("✅ Found bundled themes directory: " + source->string());

    std::vector<fs::path> kept;
    std::error_code ec;
    // The search checks only that the place exists. If it is not a folder, kept stays empty, zero
    // files are reported and the loop below does nothing.
    if (fs::is_directory(*source, ec)) {
        auto entries = listFolder(*source, ec);
        if (ec) {
            logger_.error("Failed to read bundled themes directory: {}", ec.message());
            return;
        }
        for (const auto& e : entries) {
            const std::string name = e.filename().string();
            // Both tests are case-sensitive: "Tarnwick-Ocean.json" passes, "Ocean.json" and
            // "Tarnwick-Ocean.JSON" do not.
            if (e.extension() == ".json" && name.rfind("Tarnwick-", 0) == 0)
                kept.push_back(e);
        }
    }
    std::vector<std::string> names;
    for (const auto& e : kept)
        names.push_back(e.filename().string());
    logger_.info("Found {} bundled theme files", static_cast<long>(kept.size()));
    write("Found " + std::to_string(kept.size()) + " bundled theme files: " + join(names, ", "));

    for (const auto& entry : kept) {
        const std::string name = entry.filename().string();
        const fs::path destination = themesDirectory() / name;
        std::error_code existsError;
        // A link with a missing target also counts as taken, so the plain copy below is kept for
        // names that are free.
        if (fs::exists(fs::symlink_status(destination, existsError))) {
            installBundledTheme(entry, destination, name);
            continue;
        }
        std::string copyError;
        if (auto bytes = readBytes(entry, copyError)) {
            if (auto written = platform::writeFileAtomically(destination, *bytes); !written)
                copyError = written.error();
        }
        if (!copyError.empty()) {
            logger_.error("Failed to copy theme {}: {}", name, copyError);
            write("❌ Failed to copy theme " + name + ": " + copyError);
        } else {
            logger_.info("Copied bundled theme: {}", name);
            write("✅ Copied bundled theme: " + name + " to " + destination.string());
        }
    }
}

// Decides whether an installed file gives way to the bundled one. That takes the default file
// name, two files that read and decode, stock identity on both sides and an older installed
// version; otherwise the installed file stays.
void ThemeManager::installBundledTheme(const fs::path& source, const fs::path& destination, const std::string& fileName)
{
    if (fileName != kDefaultThemeFile) {
        logger_.info("Theme {} already exists, skipping copy", fileName);
        write("⏭️ Theme " + fileName + " already exists, skipping copy");
        return;
    }
    // Used for each failure after the name check. The only write is the last step, so a failure to
    // read or decode leaves the installed theme untouched.
    auto failed = [&](const std::string& error) {
        logger_.error("Theme {} already exists and could not be refreshed: {}", fileName, error);
        write("⏭️ Theme " + fileName + " already exists and could not be refreshed: " + error);
    };
    std::string error;
    auto sourceBytes = readBytes(source, error);
    if (!sourceBytes)
        return failed(error);
    auto installedBytes = readBytes(destination, error);
    if (!installedBytes)
        return failed(error);
    auto resource = decodeThemeDefinition(*sourceBytes);
    if (!resource)
        return failed(resource.error().message());
    auto installed = decodeThemeDefinition(*installedBytes);
    if (!installed)
        return failed(installed.error().message());
    // Checked before the versions, so a customized default theme is kept however old its version
    // is.
    if (!resource->hasStockIdentity() || !installed->hasStockIdentity()) {
        logger_.info("Theme {} already exists and is customized, skipping refresh", fileName);
        write("⏭️ Theme " + fileName + " already exists and is customized, skipping refresh");
        return;
    }
    // The installed version comes first, so -1 means that it is older. Installed "1.2" against
    // bundled "1.2.0" compares as 0 and is left; "1.9" against "1.10" gives -1 and is refreshed.
    if (compareThemeVersions(installed->version, resource->version) != -1) {
        logger_.info("Theme {} already exists and is current, skipping refresh", fileName);
        write("⏭️ Theme " + fileName + " already exists and is current, skipping refresh");
        return;
    }
    // Writes the bundled bytes as they were read, not a re-encoding of the decoded theme, so the
    // installed file matches the bundled one.
    if (auto written = platform::writeFileAtomically(destination, *sourceBytes); !written)
        return failed(written.error());
    logger_.info("Refreshed bundled theme {} to version {}", fileName, resource->version);
    write("✅ Refreshed bundled theme " + fileName + " to version " + resource->version);
}

// Compares number by number rather than as text, so "1.10" ranks above "1.9". The shorter version
// is padded with zeros, and the first difference decides.
int ThemeManager::compareThemeVersions(std::string_view a, std::string_view b)
{
    const auto left = versionPieces(a);
    const auto right = versionPieces(b);
    const std::size_t count = std::max(left.size(), right.size());
    for (std::size_t i = 0; i < count; ++i) {
        const long long l = i < left.size() ? left[i] : 0;
        const long long r = i < right.size() ? right[i] : 0;
        if (l < r)
            return -1;
        if (l > r)
            return 1;
    }
    return 0;
}

// Rebuilds the list from the folder, and can be called again later. It does not touch
// currentTheme_, and it leaves at least one theme in the list.
void ThemeManager::loadThemes()
{
    announce(kIsLoadingChanged);
    isLoading_ = true;
    announce(kAvailableThemesChanged);
    availableThemes_.clear();
    const fs::path folder = themesDirectory();
    logger_.info("Loading themes from: {}", folder.string());

    std::error_code ec;
    auto entries = listFolder(folder, ec);
    if (ec) {
        logger_.error("Failed to read themes directory: {}", ec.message());
    } else {
        // No name prefix is asked for here, unlike in the bundle copy, so themes the user added
        // under other names load as well.
        std::vector<fs::path> files;
        for (const auto& e : entries)
            if (e.extension() == ".json")
                files.push_back(e);
        std::vector<std::string> names;
        for (const auto& f : files)
            names.push_back(f.filename().string());
        logger_.info("Found {} theme files in directory", static_cast<long>(files.size()));
        write("Found " + std::to_string(files.size()) + " theme files in directory: " + join(names, ", "));

        for (const auto& file : files) {
            const std::string fileName = file.filename().string();
            std::string error;
            auto bytes = readBytes(file, error);
            std::optional<ThemeDefinition> theme;
            // Tells a file that did not decode from one that decoded but failed validateTheme or
            // could not be read; only the first gets the extra detail lines.
            bool decodingError = false;
            if (bytes) {
                auto decoded = decodeThemeDefinition(*bytes);
                if (!decoded) {
                    error = decoded.error().message();
                    decodingError = true;
                } else if (auto valid = validateTheme(*decoded); !valid) {
                    error = valid.error().description();
                } else {
                    theme = std::move(*decoded);
                }
            }
            if (theme) {
                announce(kAvailableThemesChanged);
                availableThemes_.push_back(*theme);
                logger_.info("Successfully loaded theme: {} (ID: {}) from {}", theme->name, theme->id, fileName);
                write("✅ Successfully loaded theme: " + theme->name + " (ID: " + theme->id + ")");
            } else {
                logger_.error("Failed to load theme from {}: {}", fileName, error);
                write("❌ Failed to load theme from " + fileName + ": " + error);
                if (decodingError) {
                    logger_.error("Decoding error details: {}", error);
                    write("Decoding error: " + error);
                }
            }
        }
        announce(kAvailableThemesChanged);
        // Names are compared in NFC, so an accented letter sorts alike whether stored composed or
        // decomposed. The sort is stable, so themes of equal name keep the file-name order of
        // listFolder.
        std::stable_sort(availableThemes_.begin(), availableThemes_.end(),
                         [](const ThemeDefinition& a, const ThemeDefinition& b) {
                             return platform::nfc(a.name) < platform::nfc(b.name);
                         });
        logger_.info("Total themes loaded: {}", static_cast<long>(availableThemes_.size()));
    }
    // Covers an unreadable folder as well as one without a usable file.
    if (availableThemes_.empty()) {
        logger_.error("No themes loaded, using default theme");
        announce(kAvailableThemesChanged);
        availableThemes_ = {defaultTheme()};
    }
    // Nothing above returns early, so the loading flag is also cleared after a folder error.
    announce(kIsLoadingChanged);
    isLoading_ = false;
}

// Needs the list from loadThemes. When the stored id matches no theme, the stored value is left as
// it is, so the choice applies again at a later start if its file is back.
void ThemeManager::restoreSelectedTheme()
{
    env_.defaults.synchronize();
    const auto stored = env_.defaults.stringForKey(kSelectedThemeKey);
    if (stored) {
        auto it = std::find_if(availableThemes_.begin(), availableThemes_.end(),
                               [&](const ThemeDefinition& t) { return t.id == *stored; });
        if (it != availableThemes_.end()) {
            announce(kCurrentThemeChanged);
            currentTheme_ = *it;
            logger_.info("Restored theme: {}", currentTheme_.name);
            return;
        }
    }
    logger_.info("No saved theme preference, using default");
    // The fallback is the first theme in name order, which need not be the stock one. The check
    // matters because this step is public and can run before loadThemes has filled the list.
    if (!availableThemes_.empty()) {
        announce(kCurrentThemeChanged);
        currentTheme_ = availableThemes_.front();
    }
}

void ThemeManager::switchTheme(const std::string& id)
{
    logger_.info("Switching theme to: {}", id);
    auto it = std::find_if(availableThemes_.begin(), availableThemes_.end(),
                           [&](const ThemeDefinition& t) { return t.id == id; });
    if (it == availableThemes_.end()) {
        logger_.error("Theme not found: {}", id);
        return;
    }
    announce(kCurrentThemeChanged);
    currentTheme_ = *it;
    // Reached only after a match, so an unknown id does not replace the stored choice.
    env_.defaults.set(kSelectedThemeKey, platform::PlistValue(id));
    logger_.info("Theme switched successfully to: {}", currentTheme_.name);
}

ThemeColors ThemeManager::colorsForScheme(ColorScheme scheme) const
{
    // Decided by the id alone, so the darkMode colours in a theme file with the stock id are not
    // used.
    if (scheme == ColorScheme::dark && currentTheme_.id == ThemeDefinition::kStockID)
        return systemDarkColors();
    if (scheme == ColorScheme::dark)
        return currentTheme_.darkMode;
    return currentTheme_.lightMode;
}

ThemeColors ThemeManager::currentColors(ColorScheme scheme)
{
    if (const ThemeManager* manager = sharedIfMade())
        return manager->colorsForScheme(scheme);
    // Mirrors what colorsForScheme gives for the stock theme, without making the manager and so
    // without its file work.
    return scheme == ColorScheme::dark ? systemDarkColors() : defaultTheme().lightMode;
}

ThemeColors ThemeManager::systemDarkColors()
{
    // macOS's dark-appearance system colours, in device RGB.
    const CodableColor accent = colorFromHex("0A84FF");
    const CodableColor label = fixed(1, 1, 1, 1);
    const CodableColor secondaryLabel = fixed(1, 1, 1, 0.55);
    const CodableColor separator = fixed(1, 1, 1, 0.1);
    // One value serves several roles: accent for primary and accent, the secondary label for
    // secondary and secondary text, the separator for border and divider.
    ThemeColors c;
    c.primaryColor = accent;
    c.secondaryColor = secondaryLabel;
    c.backgroundColor = colorFromHex("323232");
    c.surfaceColor = colorFromHex("1E1E1E");
    c.textColor = label;
    c.secondaryTextColor = secondaryLabel;
    c.accentColor = accent;
    c.destructiveColor = fixed(1.0, 0.271, 0.227, 1.0);
    c.successColor = fixed(0.196, 0.843, 0.294, 1.0);
    c.warningColor = fixed(1.0, 0.624, 0.039, 1.0);
    c.borderColor = separator;
    c.dividerColor = separator;
    c.shadowColor = fixed(0, 0, 0, 0.3);
    return c;
}

ColorScheme ThemeManager::readAppearance() const
{
    env_.globalDefaults.synchronize();
    const auto style = env_.globalDefaults.stringForKey("AppleInterfaceStyle");
    // A missing key, or a value other than exactly "Dark", counts as light.
    return style && *style == "Dark" ? ColorScheme::dark : ColorScheme::light;
}

void ThemeManager::refreshAppearance()
{
    const ColorScheme now = readAppearance();
    if (now == appearance_)
        return;
    // Stored before the announcement, the reverse of the theme properties, so an observer that
    // asks effectiveColorScheme gets the new appearance.
    appearance_ = now;
    announce(kAppearanceChanged);
}

} // namespace tarnwick
