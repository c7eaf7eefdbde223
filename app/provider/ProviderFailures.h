#pragma once
// The failures the provider's parts hand to their callers, as exception pointers.
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/transport/WyrloRuntime.h"

#include <exception>
#include <string>

namespace tarnwick::providerfailures {

inline std::exception_ptr wyrloError(wyrlo::WyrloError::Case c)
{
    return std::make_exception_ptr(wyrlo::WyrloError(c));
}

inline std::exception_ptr cancelled() { return std::make_exception_ptr(wyrlo::cancellationError()); }

// The text of a failure in a status line or a log entry.
inline std::string errorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const wyrlo::WyrloError& e) {
        const auto text = e.errorDescription();
        return text.empty() ? std::string(e.rawValue()) : std::string(text);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "The operation couldn’t be completed.";
    }
}

} // namespace tarnwick::providerfailures
