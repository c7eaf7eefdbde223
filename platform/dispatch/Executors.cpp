#include "platform/dispatch/Executors.h"
#include "platform/foundation/NoDestructor.h"

namespace tarnwick::platform {

asio::execution_context& queueExecutionContext()
{
    // Never destroyed: services Asio adds to it may be used until the process exits.
    static platform::NoDestructor<asio::execution_context> context;
    return *context;
}

} // namespace tarnwick::platform
