#pragma once
// The contract modules' source: one C++ header per contract with its records and enumerations,
// its API namespace (constants, the embedded contract, the action map) and its typed client, all
// in the contract's own namespace tarnwick::wyrlo::contracts::<name>. A development tool
// (wyrlo-gen generate) and the build run it; the application never does.
#include <string>
#include <string_view>

#include "wyrlo/contracts/ContractSchema.h"

namespace tarnwick::wyrlo::WyrloClientGenerator {

// Validates the schema first and throws its ContractDiagnostic, producing no text. Every name it
// would emit must be a plain identifier ([A-Za-z][A-Za-z0-9_]*, without "__"), or it throws a
// diagnostic naming it. Records come in dependency order, so a record may name one declared
// later in the document.
std::string generate(const ContractSchema& schema);

// A C++ string literal whose value is exactly `text`, byte for byte.
std::string stringLiteral(std::string_view text);

// The C++ form of one schema name before any clash within its scope: the name itself, or the name
// with "_" appended when it is a C++ keyword, a macro of the headers the generated code includes,
// or a name the support header declares around the contract's namespace. Throws a
// ContractDiagnostic at `path` for a name that is no plain identifier.
std::string identifier(std::string_view name, const std::string& path);

// Whether `name` is a macro defined once the generated code's includes are read.
bool isSupportMacro(std::string_view name);

} // namespace tarnwick::wyrlo::WyrloClientGenerator
