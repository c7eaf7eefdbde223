/*
 * Decodes the bytes, encodes the records and decodes that text again. The comparison is between
 * records, not bytes, so input with other spacing than the writer's still passes.
 */
#include "tests/app/exchange/TransferFuzzCheck.h"

#include "app/exchange/TransferDecoding.h"
#include "app/exchange/TransferRecord.h"

namespace tarnwick::testing {

std::optional<std::string> checkTransferBytes(std::string_view bytes)
{
    auto records = decodeTransferData(bytes);
    if (!records)
        return std::nullopt;
    std::string again = encodeTransferFile(*records);
    auto decoded = decodeTransferData(again);
    if (!decoded)
        return "accepted input fails after re-encoding: " + decoded.error();
    if (*decoded != *records)
        return std::string("accepted input re-encodes to different records");
    return std::nullopt;
}

} // namespace tarnwick::testing
