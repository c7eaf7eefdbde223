#pragma once
// The contract modules' source: one C++ header per contract with its records and enumerations,
// its API namespace (constants, the embedded contract, the action map) and its typed client.
// A development tool (wyrlo-gen generate) and the build run it; the application never does.
#include <string>
#include <string_view>

#include "wyrlo/contracts/ContractSchema.h"

namespace tarnwick::wyrlo::WyrloClientGenerator {

// Validates the schema first and throws its ContractDiagnostic, producing no text. Every name it
// would emit must be a plain identifier ([A-Za-z][A-Za-z0-9_]*, without "__"), or it throws a
// diagnostic naming it; C++ keywords and predefined macro names get a trailing "_".
std::string generate(const ContractSchema& schema);

// A C++ string literal whose value is exactly `text`, byte for byte.
std::string stringLiteral(std::string_view text);

// The C++ form of one schema name (keywords and macro names with "_" appended); throws a
// ContractDiagnostic at `path` for a name that is no plain identifier.
std::string identifier(std::string_view name, const std::string& path);

} // namespace tarnwick::wyrlo::WyrloClientGenerator
