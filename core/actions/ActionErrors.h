#pragma once
// The errors of app actions and browser launching. None has a text of its own: where one is
// shown or logged, its case name is used ("appNotFound"), with the message for executionFailed
// (executionFailed("Failed to open IDE with project at /p")).
#include <stdexcept>
#include <string>

namespace tarnwick::core {

// An action that could not be carried out.
class ActionExecutionError : public std::exception {
public:
    enum class Code { executionFailed, appNotFound, invalidConfiguration };

    static ActionExecutionError executionFailed(std::string message);
    static ActionExecutionError appNotFound();
    static ActionExecutionError invalidConfiguration();

    Code code() const { return code_; }
    // The message of executionFailed; empty for the other cases.
    const std::string& message() const { return message_; }
    // The case name, with the message for executionFailed.
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const ActionExecutionError& a, const ActionExecutionError& b)
    {
        return a.code_ == b.code_ && a.message_ == b.message_;
    }

private:
    ActionExecutionError(Code code, std::string message);
    Code code_;
    std::string message_;
    std::string description_;
};

// Browser launching: the application names no supported browser (or its executable cannot be
// found), or the Firefox executable to start does not exist.
class BrowserProfileError : public std::exception {
public:
    enum class Code { unknownBrowserType, firefoxNotFound };

    explicit BrowserProfileError(Code code) : code_(code) {}
    static BrowserProfileError unknownBrowserType() { return BrowserProfileError(Code::unknownBrowserType); }
    static BrowserProfileError firefoxNotFound() { return BrowserProfileError(Code::firefoxNotFound); }

    Code code() const { return code_; }
    const char* what() const noexcept override;
    std::string description() const { return what(); }

    friend bool operator==(const BrowserProfileError& a, const BrowserProfileError& b) { return a.code_ == b.code_; }

private:
    Code code_;
};

// The task of an operation was cancelled at one of its checkpoints.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "CancellationError()"; }
};

// A program could not be started; the text says why ("cannot run /x: No such file or directory").
class ProcessStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace tarnwick::core
