#include "core/quenlo/QuenloAPIError.h"

#include "core/quenlo/QuenloConfiguration.h"

namespace tarnwick {

namespace {

std::string describe(QuenloAPIError::Code code, int statusCode)
{
    using Code = QuenloAPIError::Code;
    switch (code) {
    case Code::badURL: return "Invalid API URL";
    case Code::invalidResponse: return "Invalid response from server";
    case Code::unauthorized: return "App authentication failed. Please update the app.";
    case Code::serverError: return "Server error. Please try again later.";
    case Code::encodingError: return "Failed to encode request data";
    case Code::unknownError: return "Unknown error occurred (code: " + std::to_string(statusCode) + ")";
    case Code::missingToken:
        return "No Quenlo service token is configured. Set " + std::string(quenlo::kTokenEnvironmentVariable)
            + " or write it to " + quenlo::tokenFile().string() + ".";
    }
    return {};
}

} // namespace

QuenloAPIError::QuenloAPIError(Code code, int statusCode)
    : code_(code), statusCode_(statusCode), description_(describe(code, statusCode))
{
}

} // namespace tarnwick
