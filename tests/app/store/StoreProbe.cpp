// Opens the application's store (under $HOME) and prints every preset with its items.
#include <iostream>

#include "app/store/PersistenceController.h"
#include "tests/app/store/PresetDump.h"

int main()
{
    auto& controller = tarnwick::PersistenceController::shared();
    auto* context = controller.safeViewContext();
    if (!context) {
        std::cerr << "store not ready\n";
        return 1;
    }
    std::cout << tarnwick::testing::dumpPresets(*context);
    return 0;
}
