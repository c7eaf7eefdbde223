#pragma once
// The failures the provider's parts hand to their callers, as exception pointers.
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/transport/WyrloRuntime.h"

#include <exception>

namespace tarnwick::providerfailures {

inline std::exception_ptr wyrloError(wyrlo::WyrloError::Case c)
{
    return std::make_exception_ptr(wyrlo::WyrloError(c));
}

inline std::exception_ptr cancelled() { return std::make_exception_ptr(wyrlo::cancellationError()); }

} // namespace tarnwick::providerfailures
