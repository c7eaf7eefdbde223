#pragma once
// The data model "Tarnwick": the entities DockPreset, DockFolderStack and Item. The store
// stack loads it, and its version hash guards the store file against another model.
#include <memory>

#include "platform/objectstore/ManagedObjectModel.h"

namespace tarnwick {

// One instance for the process; its entities make objects of the model classes.
const std::shared_ptr<const platform::ManagedObjectModel>& tarnwickDataModel();

} // namespace tarnwick
