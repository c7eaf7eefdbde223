#include "platform/log/Signposter.h"

namespace tarnwick::platform {

namespace {
std::atomic<std::uint64_t> nextIdentifier{1};

std::string record(std::string_view kind, std::string_view name, std::uint64_t id, std::string_view message)
{
    std::string text = "signpost ";
    text += kind;
    text += ' ';
    text += name;
    text += " id=";
    text += std::to_string(id);
    text += ": ";
    text += message;
    return text;
}
} // namespace

Signposter::Signposter(std::string category) : logger_(std::move(category), LogPrivacy::publicValues) {}

Signposter::Signposter(std::string subsystem, std::string category)
    : logger_(std::move(subsystem), std::move(category), LogPrivacy::publicValues)
{
}

std::string Signposter::beginText(std::string_view name, std::uint64_t id, std::string_view message)
{
    return record("begin", name, id, message);
}

std::string Signposter::endText(std::string_view name, std::uint64_t id, std::string_view message)
{
    return record("end", name, id, message);
}

SignpostInterval Signposter::beginInterval(std::string_view name, std::string_view message) const
{
    auto state = std::make_shared<SignpostInterval::State>();
    state->name = std::string(name);
    state->id = nextIdentifier.fetch_add(1);
    logger_.info("{}", Public(beginText(name, state->id, message)));
    return SignpostInterval(std::move(state));
}

void Signposter::endInterval(const SignpostInterval& interval, std::string_view message) const
{
    const bool already = interval.state_->ended.exchange(true);
    logger_.info("{}", Public(endText(interval.name(), interval.id(), already ? kAlreadyEnded : message)));
}

} // namespace tarnwick::platform
