#pragma once
// The companion-dock integration as the apply engine and the settings reach it: one object that
// hands every call to a TarnwickIntegration (the process's shared one unless given another).
#include "app/apply/ApplyServices.h"
#include "app/appsettings/AppSettingsServices.h"
#include "core/pelloray/TarnwickIntegration.h"

#include <memory>

namespace tarnwick {

class PellorayServices final : public PellorayIntegration, public PellorayTransportControl {
public:
    explicit PellorayServices(std::shared_ptr<TarnwickIntegration> integration = nullptr);

    // The engine's call after every apply; the integration moves to the main thread itself.
    void apply(const PellorayConfiguration& configuration, const std::string& source) override;
    void stopPeriodicRefresh() override;
    void setTransport(PellorayTransport transport) override;

    const std::shared_ptr<TarnwickIntegration>& integration() const { return integration_; }

private:
    std::shared_ptr<TarnwickIntegration> integration_;
};

} // namespace tarnwick
