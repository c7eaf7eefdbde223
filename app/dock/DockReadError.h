#pragma once
// Why the live Dock could not be read. readCurrentDock returns it as a value; turning a tile into
// a descriptor throws it.
#include <exception>
#include <string>

namespace tarnwick {

class DockReadError : public std::exception {
public:
    enum class Kind {
        commandFailed,    // the export ended with a non-zero status; detail is what it said
        parseFailed,      // the export's output is not a property list; detail is the parser's text
        unexpectedFormat, // not a dictionary at the top, or a tile that cannot become a descriptor
    };

    static DockReadError commandFailed(std::string detail) { return {Kind::commandFailed, std::move(detail)}; }
    static DockReadError parseFailed(std::string detail) { return {Kind::parseFailed, std::move(detail)}; }
    static DockReadError unexpectedFormat() { return {Kind::unexpectedFormat, {}}; }

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }

    // The user text: "Command failed: <detail>", "Parse failed: <detail>", or
    // "Dock preferences did not contain the expected plist structure".
    std::string message() const;
    const char* what() const noexcept override { return message_.c_str(); }

    bool operator==(const DockReadError& other) const { return kind_ == other.kind_ && detail_ == other.detail_; }

private:
    DockReadError(Kind kind, std::string detail);

    Kind kind_;
    std::string detail_;
    std::string message_;
};

} // namespace tarnwick
