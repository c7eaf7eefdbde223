// The extension as the Focus system runs it: `TarnwickFocusExtension OPERATION` with the filter's
// parameters as a JSON object on standard input ({"presetName":"Work"}, {} when unset) and the
// answer as JSON on standard output. Exit 0, or 1 with {"error":"<description>"}.
//
//   metadata  the filter's title, parameter and summary
//   display   the display representation of the configured filter
//   perform   runs the filter (the Focus turned on, or off with the parameter unset)
//   options   the preset names the parameter's picker offers
#include "focus-extension/TarnwickFocusFilter.h"
#include "platform/notify/dbus/DBusDistributedNotificationCenter.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

using namespace tarnwick;
using Json = nlohmann::json;

namespace {

int answer(const Json& value)
{
    std::cout << value.dump(-1, ' ', false, Json::error_handler_t::replace) << std::flush;
    return 0;
}

int fail(const std::string& description)
{
    std::cout << Json{{"error", description}}.dump(-1, ' ', false, Json::error_handler_t::replace) << std::flush;
    return 1;
}

// The filter's parameters; an absent or null presetName leaves the filter unset.
Expected<TarnwickFocusFilter, std::string> readParameters()
{
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return TarnwickFocusFilter{};
    Json parameters = Json::parse(text, nullptr, false);
    if (parameters.is_discarded() || !parameters.is_object())
        return makeUnexpected(std::string("The parameters are not a JSON object."));
    TarnwickFocusFilter filter;
    auto it = parameters.find("presetName");
    if (it != parameters.end() && !it->is_null()) {
        if (!it->is_string())
            return makeUnexpected(std::string("The parameter presetName is not text."));
        filter.presetName = it->get<std::string>();
    }
    return filter;
}

Json metadata()
{
    return Json{{"title", TarnwickFocusFilter::title},
                {"parameterSummary", "Apply ${presetName}"},
                {"parameters", Json::array({Json{{"name", "presetName"},
                                                 {"title", TarnwickFocusFilter::parameterTitle},
                                                 {"description", TarnwickFocusFilter::parameterDescription},
                                                 {"type", "string"},
                                                 {"optional", true},
                                                 {"dynamicOptions", true}}})}};
}

} // namespace

int main(int argc, char** argv)
{
    const std::string operation = argc == 2 ? argv[1] : "";
    if (operation == "metadata")
        return answer(metadata());
    if (operation != "display" && operation != "perform" && operation != "options")
        return fail("usage: TarnwickFocusExtension metadata|display|perform|options");

    auto filter = readParameters();
    if (!filter)
        return fail(filter.error());
    FocusExtensionEnvironment environment;

    if (operation == "display") {
        auto representation = filter->displayRepresentation();
        return answer(Json{{"title", representation.title}, {"subtitle", representation.subtitle}});
    }
    if (operation == "options") {
        auto names = PresetNameOptionsProvider{}.results(environment);
        if (!names)
            return fail(names.error().localizedDescription());
        return answer(Json{{"options", *names}});
    }
    // Only perform posts; the bus connection is closed (and flushed) before the process ends.
    environment.notificationCenter = std::make_shared<platform::DBusDistributedNotificationCenter>();
    auto performed = filter->perform(environment);
    environment.notificationCenter.reset();
    if (!performed)
        return fail(performed.error().localizedDescription());
    return answer(Json::object());
}
