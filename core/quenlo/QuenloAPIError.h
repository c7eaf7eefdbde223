#pragma once
// The errors of the Quenlo uploads, with the texts the user sees.
#include <exception>
#include <stdexcept>
#include <string>

namespace tarnwick {

class QuenloAPIError : public std::exception {
public:
    enum class Code {
        badURL,          // "Invalid API URL" (also an address that is not https)
        invalidResponse, // "Invalid response from server"
        unauthorized,    // 401
        serverError,     // 500
        encodingError,
        unknownError,    // any other status; statusCode() holds it
        missingToken,    // no service token is configured
    };

    explicit QuenloAPIError(Code code, int statusCode = 0);
    static QuenloAPIError unknownError(int statusCode) { return QuenloAPIError(Code::unknownError, statusCode); }

    Code code() const { return code_; }
    int statusCode() const { return statusCode_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const QuenloAPIError& other) const
    {
        return code_ == other.code_ && statusCode_ == other.statusCode_;
    }

private:
    Code code_;
    int statusCode_;
    std::string description_;
};

// The request never got an HTTP answer: the connection failed, broke off, or timed out.
class QuenloTransportError : public std::runtime_error {
public:
    QuenloTransportError(int curlCode, const std::string& message) : std::runtime_error(message), curlCode_(curlCode) {}
    int curlCode() const { return curlCode_; }

private:
    int curlCode_;
};

} // namespace tarnwick
