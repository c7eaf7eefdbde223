#pragma once
// The failures of the custom spacer service, each with the text the wizard shows. File-system
// failures carry the system's own description.
#include <string>

namespace tarnwick::spacers {

class CustomSpaceError {
public:
    enum class Code { alreadyExists, compilationFailed, iconGenerationFailed, invalidName, invalidPath, fileSystem };

    static CustomSpaceError alreadyExists(std::string name) { return {Code::alreadyExists, std::move(name)}; }
    static CustomSpaceError compilationFailed(std::string details) { return {Code::compilationFailed, std::move(details)}; }
    static CustomSpaceError iconGenerationFailed(std::string details)
    {
        return {Code::iconGenerationFailed, std::move(details)};
    }
    static CustomSpaceError invalidName(std::string details) { return {Code::invalidName, std::move(details)}; }
    static CustomSpaceError invalidPath() { return {Code::invalidPath, {}}; }
    static CustomSpaceError fileSystem(std::string description) { return {Code::fileSystem, std::move(description)}; }

    Code code() const { return code_; }
    // The payload: the name, the details, or the system's description.
    const std::string& details() const { return details_; }
    // The user-facing text.
    std::string description() const;

    bool operator==(const CustomSpaceError&) const = default;

private:
    CustomSpaceError(Code code, std::string details) : code_(code), details_(std::move(details)) {}
    Code code_;
    std::string details_;
};

} // namespace tarnwick::spacers
