#include "platform/dispatch/Executors.h"

namespace tarnwick::platform {

asio::execution_context& queueExecutionContext()
{
    // Never destroyed: services Asio adds to it may be used until the process exits.
    static auto* context = new asio::execution_context;
    return *context;
}

} // namespace tarnwick::platform
