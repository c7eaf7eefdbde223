// Fuzzes the mailbox's reading of the files Pelloray 5 writes (snapshot.json, response.json):
// any bytes give a record or an error, never a crash, and a snapshot read is judged and shown.
#include "core/pelloray/Pelloray5Mailbox.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

using namespace tarnwick;

namespace {

// A private folder for the run, removed when the process ends.
struct FuzzFolder {
    Pelloray5Mailbox mailbox;
    FuzzFolder()
    {
        std::string folder = (std::filesystem::temp_directory_path() / "tarnwick-fuzz-mailbox-XXXXXX").string();
        if (!::mkdtemp(folder.data()))
            std::abort();
        mailbox.directoryURL = folder;
    }
    ~FuzzFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(mailbox.directoryURL, ignored);
    }
};

const Pelloray5Mailbox& fuzzMailbox()
{
    static const FuzzFolder folder;
    return folder.mailbox;
}

void plant(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto& mailbox = fuzzMailbox();
    plant(mailbox.snapshotFile(), data, size);
    plant(mailbox.responseFile(), data, size);
    if (auto snapshot = mailbox.readSnapshot()) {
        const auto now = snapshot->writtenAt;
        (void)validate(*snapshot, now);
        (void)isReadyForStartup(*snapshot, snapshot->processID, now);
        for (const auto& dock : snapshot->docks)
            (void)legacyViewModel(dock);
    }
    if (auto response = mailbox.readResponse())
        (void)response->description();
    return 0;
}
