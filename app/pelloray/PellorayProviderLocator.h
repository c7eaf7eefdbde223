#pragma once
// Which copy of one Pelloray generation a session addresses: the one running copy, else the one
// installed copy, else the first of three fixed places in /Applications. It neither launches nor
// changes anything; which generation to look for is decided by the preferred-provider rule.
#include "platform/foundation/Url.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class PellorayProviderLocator {
public:
    // Why no copy can be chosen. Equal when the case and the count are.
    class Failure : public std::exception {
    public:
        enum class Case { multipleRunningCopies, ambiguousInstallations, notInstalled };

        static Failure multipleRunningCopies(std::int64_t count) { return Failure(Case::multipleRunningCopies, count); }
        static Failure ambiguousInstallations(std::int64_t count) { return Failure(Case::ambiguousInstallations, count); }
        static Failure notInstalled() { return Failure(Case::notInstalled, 0); }

        Case failureCase() const { return case_; }
        std::int64_t count() const { return count_; }
        // The user text with the given application name.
        std::string message(std::string_view appName) const;
        const char* what() const noexcept override;

        friend bool operator==(const Failure& a, const Failure& b) { return a.case_ == b.case_ && a.count_ == b.count_; }

    private:
        Failure(Case c, std::int64_t count);
        Case case_;
        std::int64_t count_;
        std::string what_;
    };

    // "/Applications/Pelloray.app", "/Applications/Pelloray 5.app", "/Applications/Pelloray 4.app"
    // under the system root, built once. The same list serves both generations.
    static const std::vector<platform::Url>& candidatePaths();

    // The bundle to address, from the running applications and the workspace's installations;
    // throws Failure. Main thread.
    static platform::Url locate(std::string_view bundleID);

    // The decision without system queries: `running` has one entry per running copy (none when
    // that copy reports no bundle URL). Standardising is lexical; only existing paths count.
    static platform::Url resolve(const std::vector<std::optional<platform::Url>>& running,
                                 const std::vector<platform::Url>& installed,
                                 const std::vector<platform::Url>& candidates);
};

} // namespace tarnwick
