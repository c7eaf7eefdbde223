#include "app/dock/DockReadError.h"

namespace tarnwick {

DockReadError::DockReadError(Kind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)), message_(message())
{
}

std::string DockReadError::message() const
{
    switch (kind_) {
    case Kind::commandFailed:
        return "Command failed: " + detail_;
    case Kind::parseFailed:
        return "Parse failed: " + detail_;
    case Kind::unexpectedFormat:
        break;
    }
    return "Dock preferences did not contain the expected plist structure";
}

} // namespace tarnwick
