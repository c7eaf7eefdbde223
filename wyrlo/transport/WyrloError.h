#pragma once
// The one error type of the Wyrlo library. The same value is thrown in-process, travels in a
// response's "error" member by its raw value, and is shown to the user through its text.
#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>

namespace tarnwick::wyrlo {

class WyrloError : public std::exception {
public:
    // Declaration order is part of the format: raw values are the case names.
    enum class Case {
        ambiguousProvider,
        credentialLocked,
        credentialOperationPending,
        credentialConfiguration,
        invalidFrame,
        invalidMessage,
        invalidInvitation,
        invitationExpired,
        disconnected,
        timedOut,
        busy,
        permissionDenied,
        pairingRequired,
        unsupportedVersion,
        unknownAction,
        eventOverflow,
        unavailable,
        credentialStorage,
    };
    static constexpr std::size_t caseCount = 18;
    static const std::array<Case, caseCount>& allCases();

    WyrloError(Case c) : case_(c) {}

    Case errorCase() const { return case_; }
    // The case name, exactly as it travels on the wire.
    std::string_view rawValue() const;
    // Exact, case-sensitive match of a case name; nullopt for anything else.
    static std::optional<WyrloError> fromRawValue(std::string_view raw);
    // The user text; never empty.
    std::string_view errorDescription() const;
    const char* what() const noexcept override;

    friend bool operator==(const WyrloError& a, const WyrloError& b) { return a.case_ == b.case_; }
    friend bool operator==(const WyrloError& a, Case b) { return a.case_ == b; }

private:
    Case case_;
};

// Throws the error of the case.
[[noreturn]] inline void fail(WyrloError::Case error) { throw WyrloError(error); }

} // namespace tarnwick::wyrlo

template<>
struct std::hash<tarnwick::wyrlo::WyrloError> {
    std::size_t operator()(const tarnwick::wyrlo::WyrloError& e) const noexcept
    {
        return std::hash<std::string_view>{}(e.rawValue());
    }
};
