// The link's user texts and the small deciding functions around them: pure, main thread.
#include "app/pelloray/PellorayWyrloService.h"

#include "platform/codesign/CodeSigning.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/workspace/RunningApplication.h"
#include "platform/workspace/Workspace.h"
#include "wyrlo/contracts/ContractSchema.h"

#include <system_error>

namespace tarnwick {

using wyrlo::DockVisibilityChange;
using wyrlo::DockVisibilityOutcome;
using wyrlo::DockVisibilityStatus;
using wyrlo::WyrloError;

namespace {

// Fallback of displayName() for a bundle ID without a known generation, and the name given to the
// locator's failure texts.
constexpr std::string_view kAppName = "Pelloray";
// Carried by the outcomes that matchVisibilityOutcomes() makes up, so a missing answer can be told
// from an "unavailable" that Pelloray sent itself.
constexpr std::string_view kNoAnswer = "Pelloray did not answer for this dock.";
// Shared by the thrown error and the availability text. It has to stay a view of a whole string
// literal: what() hands out data() as a C string and so relies on the literal's closing null.
constexpr std::string_view kUnverifiedText =
    "This Pelloray copy could not be verified. Install a signed copy from Ovrin, then refresh.";

} // namespace

const char* PellorayWyrloService::LibraryConnectionError::what() const noexcept
{
    return "This connection was saved by an older version. Remove Tarnwick's old access in Pelloray and forget it "
           "here, then connect again.";
}

const char* PellorayWyrloService::UnverifiedCopyError::what() const noexcept
{
    return kUnverifiedText.data();
}

// Built on the first call and shared from then on. Every provider bundle ID is paired with the
// team identifier of this build, so isAcceptableOffer() takes a provider only when it is signed by
// the same team as Tarnwick.
const std::map<std::string, wyrlo::AppIdentity>& PellorayWyrloService::expectedSigners()
{
    static const platform::NoDestructor<std::map<std::string, wyrlo::AppIdentity>> signers([] {
        std::map<std::string, wyrlo::AppIdentity> table;
        const std::string team(platform::codesign::buildTeamIdentifier());
        for (const auto& id : *wyrlo::PellorayWyrlo::providerBundleIDs)
            table.emplace(id, wyrlo::AppIdentity{id, team});
        return table;
    }());
    return *signers;
}

// The full set of scopes Tarnwick understands; isAcceptableOffer() refuses an offer that holds a
// scope outside it.
const std::set<std::string>& PellorayWyrloService::supportedScopes()
{
    static const platform::NoDestructor<std::set<std::string>> scopes(std::set<std::string>{wyrlo::PellorayWyrlo::readScope(), wyrlo::PellorayWyrlo::controlScope(),
                                              wyrlo::PellorayWyrlo::observeScope()});
    return *scopes;
}

// An ID that maps to no generation gives plain "Pelloray", so the sentences in
// availabilityMessage() still read properly for an unknown copy.
std::string PellorayWyrloService::displayName(std::string_view bundleID)
{
    if (auto generation = wyrlo::pellorayGeneration(bundleID))
        return std::string(wyrlo::displayName(*generation));
    return std::string(kAppName);
}

// Raw text for the log, where message() words the same error for the user. The pointer must not be
// null, since rethrowing a null exception_ptr is undefined; deliverVisibility() calls this only
// once it holds a failure.
std::string PellorayWyrloService::exceptionText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Finds the error's type by rethrowing it and letting the handlers sort it. The first handler that
// matches wins, so the specific types have to stay above std::exception, or their own wording
// could be lost to a bare what(). A null pointer means no error and gives an empty string.
std::string PellorayWyrloService::message(std::exception_ptr error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const PellorayProviderLocator::Failure& failure) {
        return failure.message(kAppName);
    } catch (const WyrloError& e) {
        switch (e.errorCase()) {
        case WyrloError::Case::ambiguousProvider:
            // The 2 is a fixed argument to get the locator's wording for several copies, not a
            // count taken from the error.
            return PellorayProviderLocator::Failure::ambiguousInstallations(2).message(kAppName);
        case WyrloError::Case::permissionDenied:
            return "Pelloray has not granted this permission. Change the permissions in Pelloray → Settings → "
                   "Integrations → Wyrlo Integration.";
        case WyrloError::Case::pairingRequired:
            return "Connect Pelloray in Settings → Wyrlo Integrations first.";
        case WyrloError::Case::unavailable:
            return "Pelloray did not answer. Make sure a version with Wyrlo support is installed and this Mac allows "
                   "it to launch.";
        default: {
            // Cases without wording of their own use the error's description, or its raw value
            // when the description is empty, so the user still sees which error it was.
            auto text = e.errorDescription();
            return std::string(text.empty() ? e.rawValue() : text);
        }
        }
    } catch (const wyrlo::ContractDiagnostic&) {
        return "Tarnwick and Pelloray use incompatible integration versions. Update both apps.";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error.";
    }
}

// The switch has no default, which lets a compiler warn when an enumerator is added without a
// text. The empty string after it covers a value outside the enumeration.
std::string PellorayWyrloService::availabilityMessage(wyrlo::IntegrationDiscovery::Availability availability,
                                                      std::string_view bundleID)
{
    using A = wyrlo::IntegrationDiscovery::Availability;
    const auto name = displayName(bundleID);
    switch (availability) {
    case A::available:
        return "Ready to connect";
    case A::notInstalled:
        return "Install " + name + " to connect it with your presets.";
    case A::updateRequired:
        return "Update " + name + " to use the new connection experience.";
    case A::ambiguousInstallation:
        return "More than one " + name + " copy was found. Keep the copy you use, then refresh.";
    case A::unverified:
        return std::string(kUnverifiedText);
    }
    return {};
}

// Rewords three errors for someone whose saved connection fails, adding what to do if access was
// revoked, and leaves the rest to message(). The error must not be null, because it is rethrown
// here before message() could check it.
std::string PellorayWyrloService::connectionErrorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const WyrloError& e) {
        switch (e.errorCase()) {
        case WyrloError::Case::disconnected:
            return "The connection to Pelloray closed. Saved access remains in Tarnwick. Reconnect, or create a new "
                   "connection if Pelloray revoked access.";
        case WyrloError::Case::timedOut:
            return "Could not connect to Pelloray in time. Make sure Pelloray is running and this connection still has "
                   "access in Pelloray → Settings → Integrations → Wyrlo Integration. If access was revoked, forget "
                   "this connection and connect again.";
        case WyrloError::Case::permissionDenied:
            return "Pelloray did not allow this connection. Check its Wyrlo Integration settings. If access was "
                   "revoked, forget this connection and connect again.";
        default:
            break;
        }
    } catch (...) {
    }
    // Reached by the other WyrloError cases and, through the empty handler, by exceptions of other
    // types. The pointer still holds the exception, so message() can rethrow it a second time.
    return message(error);
}

// Returns exactly one outcome per change, in the order of the changes, whatever order the answers
// came in. Answers for docks that were not asked about are dropped. With changes A, B, A and
// answers A1, A2 the result is A1, a made-up "unavailable" for B, then A2.
std::vector<DockVisibilityOutcome>
PellorayWyrloService::matchVisibilityOutcomes(const std::vector<DockVisibilityChange>& changes,
                                              const std::vector<DockVisibilityOutcome>& outcomes)
{
    // Marks answers already handed out, so two changes to the same dock take two different answers
    // instead of sharing the first.
    std::vector<bool> used(outcomes.size(), false);
    std::vector<DockVisibilityOutcome> aligned;
    aligned.reserve(changes.size());
    for (const auto& change : changes) {
        bool found = false;
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            if (!used[i] && outcomes[i].dockID == change.dockID) {
                used[i] = true;
                aligned.push_back(outcomes[i]);
                found = true;
                break;
            }
        }
        // "Unavailable" is chosen because resendIndices() picks that status, which gets an
        // unanswered change sent again.
        if (!found)
            aligned.emplace_back(change.dockID, DockVisibilityStatus(DockVisibilityStatus::unavailable), std::nullopt,
                                 std::string(kNoAnswer));
    }
    return aligned;
}

// Gives rising positions in `changes`, not in `outcomes`. For changes A, B, C and answers "C
// applied, A unavailable", B has no answer, so the result is 0 and 1.
std::vector<std::size_t> PellorayWyrloService::resendIndices(const std::vector<DockVisibilityChange>& changes,
                                                             const std::vector<DockVisibilityOutcome>& outcomes)
{
    // A made-up outcome is unavailable too, so the aligned list tells every case.
    const auto aligned = matchVisibilityOutcomes(changes, outcomes);
    std::vector<std::size_t> indices;
    for (std::size_t k = 0; k < aligned.size(); ++k)
        if (aligned[k].status.caseValue() == DockVisibilityStatus::unavailable)
            indices.push_back(k);
    return indices;
}

// Writes the answers of a resend back into the full list. `indices` are positions in `changes` and
// `into` alike, while `outcomes` covers just the resent part. With changes A to D, indices 1 and 3
// and answers "D applied, B rejected", into[1] becomes rejected and into[3] applied.
void PellorayWyrloService::mergeResentOutcomes(std::vector<DockVisibilityOutcome>& into,
                                               const std::vector<std::size_t>& indices,
                                               const std::vector<DockVisibilityChange>& changes,
                                               const std::vector<DockVisibilityOutcome>& outcomes)
{
    std::vector<DockVisibilityChange> resent;
    std::vector<std::size_t> positions;
    for (auto index : indices) {
        // A skipped index is left out of both lists, so they keep the same length and positions[i]
        // still belongs to resent[i].
        if (index >= changes.size())
            continue;
        resent.push_back(changes[index]);
        positions.push_back(index);
    }
    // Aligning against the resent part yields one entry per resent change, which keeps
    // positions[i] in range in the loop below.
    const auto aligned = matchVisibilityOutcomes(resent, outcomes);
    for (std::size_t i = 0; i < aligned.size(); ++i)
        if (positions[i] < into.size())
            into[positions[i]] = aligned[i];
}

// Only adds to the counters, so they have to start at zero.
PellorayWyrloService::VisibilitySummary::VisibilitySummary(const std::vector<DockVisibilityOutcome>& outcomes)
{
    for (const auto& outcome : outcomes) {
        switch (outcome.status.caseValue()) {
        case DockVisibilityStatus::applied:
            ++applied;
            break;
        case DockVisibilityStatus::notFound:
            ++notFound;
            break;
        case DockVisibilityStatus::disabled:
            ++disabled;
            break;
        case DockVisibilityStatus::unavailable:
            ++unavailable;
            break;
        case DockVisibilityStatus::rejected:
            ++rejected;
            break;
        }
    }
}

// Zero counts are written too, so the log line has the same fields for every command.
std::string PellorayWyrloService::VisibilitySummary::logText() const
{
    return "applied=" + std::to_string(applied) + " notFound=" + std::to_string(notFound) + " disabled="
        + std::to_string(disabled) + " unavailable=" + std::to_string(unavailable) + " rejected="
        + std::to_string(rejected);
}

// With 3 applied, 1 unavailable and 1 not found out of a total of 5, the text is "Applied 3 of 5
// dock changes. Not applied: 1 temporarily unavailable, 1 no longer exists." When nothing was held
// back, the second sentence is left out.
std::string PellorayWyrloService::VisibilitySummary::message() const
{
    const auto all = total();
    std::string text = "Applied " + std::to_string(applied) + " of " + std::to_string(all) + " dock change"
        + (all == 1 ? "" : "s") + ".";
    std::vector<std::string> parts;
    if (unavailable > 0)
        parts.push_back(std::to_string(unavailable) + " temporarily unavailable");
    if (disabled > 0)
        parts.push_back(std::to_string(disabled) + " disabled in Pelloray");
    if (notFound > 0)
        parts.push_back(std::to_string(notFound) + " no longer exist" + (notFound == 1 ? "s" : ""));
    if (rejected > 0)
        parts.push_back(std::to_string(rejected) + " rejected");
    if (parts.empty())
        return text;
    text += " Not applied: ";
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i ? ", " : "") + parts[i];
    return text + ".";
}

// Without a usable preference, a running provider with saved access wins over one that merely
// runs. If X and Y run, in that list order, and only Y is saved, the result is Y; if neither is
// saved, it is X; if none runs, it is empty.
std::optional<std::string> PellorayWyrloService::choosePreferredProvider(const std::optional<std::string>& preferred,
                                                                         const std::set<std::string>& running,
                                                                         const std::set<std::string>& saved)
{
    // A known preference is binding: when it is not both running and saved, the answer is none
    // rather than another copy. A preference missing from expectedSigners() counts as no
    // preference.
    if (preferred && expectedSigners().count(*preferred)) {
        if (running.count(*preferred) && saved.count(*preferred))
            return preferred;
        return std::nullopt;
    }
    std::optional<std::string> firstRunning;
    for (const auto& id : *wyrlo::PellorayWyrlo::providerBundleIDs) {
        if (!running.count(id))
            continue;
        if (saved.count(id))
            return id;
        // Keeps the first running ID but goes on looking, since a later one may have saved access.
        if (!firstRunning)
            firstRunning = id;
    }
    return firstRunning;
}

// An offer needs a known bundle ID, the expected team, the read scope and no unsupported scope.
// Read with control passes; control alone does not.
bool PellorayWyrloService::isAcceptableOffer(std::string_view bundleID, std::string_view teamID,
                                             const std::set<std::string>& scopes)
{
    auto entry = expectedSigners().find(std::string(bundleID));
    if (entry == expectedSigners().end())
        return false;
    if (entry->second.bundleID != bundleID || entry->second.teamID != teamID)
        return false;
    // Also turns away an empty set, which the loop below would let through.
    if (!scopes.count(wyrlo::PellorayWyrlo::readScope()))
        return false;
    for (const auto& scope : scopes)
        if (!supportedScopes().count(scope))
            return false;
    return true;
}

// Empty when the notification carries no application under the workspace key.
std::optional<std::string> PellorayWyrloService::bundleIdentifier(const platform::Notification& notification)
{
    const auto* application = notification.userInfo.get<platform::RunningApplication>(
        platform::Workspace::applicationUserInfoKey);
    if (!application)
        return std::nullopt;
    return application->bundleIdentifier();
}

PellorayInfo PellorayWyrloService::dockInfo(const wyrlo::PelloraySummary& dock)
{
    PellorayInfo info;
    info.id = dock.id.string();
    info.name = dock.name;
    info.isVisible = dock.isVisible;
    // A dock without a position leaves the field as PellorayInfo initialises it.
    if (dock.position)
        info.position = dockPositionFromRawValue(dock.position->rawValue());
    info.items.reserve(dock.items.size());
    for (const auto& item : dock.items) {
        auto kind = itemKindFromRawValue(item.kind.rawValue());
        // An item of a kind Tarnwick does not know is left out, and the rest of the dock is still
        // shown.
        if (!kind)
            continue;
        info.items.push_back(
            PellorayInfo::PublishedItem{item.id.string(), item.name, *kind, item.bundleID, item.path, item.iconSymbolName});
    }
    // Taken from the summary, not from info.items, so it can be larger: five reported items with
    // one of unknown kind give four entries and a count of 5.
    info.itemCount = dock.itemCount;
    info.isEnabled = dock.isEnabled;
    return info;
}

// Every generation other than pelloray5 is reported as pelloray4, so a newly added generation
// would need its own case here.
PellorayProviderVersion PellorayWyrloService::providerVersion(const wyrlo::PelloraysSnapshot& snapshot)
{
    return snapshot.generation.caseValue() == wyrlo::PellorayGeneration::pelloray5 ? PellorayProviderVersion::pelloray5
                                                                                   : PellorayProviderVersion::pelloray4;
}

// The views point at string literals and so stay valid; a value outside the enumeration gives an
// empty view.
std::string_view PellorayWyrloService::stateName(StateKind kind)
{
    switch (kind) {
    case StateKind::failed:
        return "failed";
    case StateKind::notPaired:
        return "notPaired";
    case StateKind::disconnected:
        return "disconnected";
    case StateKind::connecting:
        return "connecting";
    case StateKind::connected:
        return "connected";
    }
    return {};
}

} // namespace tarnwick
