/*
 * Creates the process-wide consumer service once and hands the shell an adapter that forwards
 * start and stop to it. The shared service must be set before the adapter reads it back; a later
 * install call wraps the same service in a new adapter.
 */
#include "app/pelloray/PellorayWyrloWiring.h"

#include "app/pelloray/PellorayWyrloService.h"
#include "platform/log/Logger.h"

#include <cstdlib>
#include <string>

namespace tarnwick {

namespace {

class PellorayConsumerService final : public WyrloService {
public:
    explicit PellorayConsumerService(std::shared_ptr<PellorayWyrloService> service) : service_(std::move(service)) {}
    void start(std::function<void()> done) override { service_->start(std::move(done)); }
    // The cancellation flag is dropped here, as the service's stop takes only the callback.
    void stop(std::shared_ptr<CancellationFlag>, std::function<void()> done) override { service_->stop(std::move(done)); }

private:
    std::shared_ptr<PellorayWyrloService> service_;
};

} // namespace

void installPellorayConsumer(ShellServices& services)
{
    static const bool made = [] {
        PellorayWyrloService::Dependencies deps;
        if (const char* text = std::getenv("TARNWICK_PELLORAY_KEEPALIVE_SECONDS")) {
            try {
                // stod throws on text such as "abc", which leaves the default in place; "30s"
                // gives 30.
                deps.keepAliveSeconds = std::stod(text);
            } catch (const std::exception& e) {
                platform::Logger("com.ovrin.tarnwick", "WyrloPelloray")
                    .error("TARNWICK_PELLORAY_KEEPALIVE_SECONDS ignored: {}", platform::Public(std::string(e.what())));
            }
        }
        PellorayWyrloService::setShared(PellorayWyrloService::create(std::move(deps)));
        return true;
    }();
    (void)made;
    services.pellorayConsumer = std::make_shared<PellorayConsumerService>(PellorayWyrloService::shared());
}

} // namespace tarnwick
