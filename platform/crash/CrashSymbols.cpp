/*
 * Gives names to code addresses with the dynamic linker's tables. symbolize looks up an address of
 * this process; symbolizeRecorded takes addresses and mappings saved by an ended process, shifts
 * each address to where the same file is loaded here and passes it to symbolize. A frame that
 * cannot be matched still keeps its address, so the result has one frame per address, in the same
 * order.
 */
#include "platform/crash/CrashSymbols.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <filesystem>
#include <map>

namespace tarnwick::platform::crash {

namespace fs = std::filesystem;

namespace {

std::string demangle(const char* name)
{
    int status = 0;
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // The demangler allocates the text with malloc, so it is copied and freed here. A name that is
    // not mangled, such as "main", gives a non-zero status and is returned as it stands.
    if (status == 0 && out) {
        std::string text(out);
        std::free(out);
        return text;
    }
    return name;
}

std::string currentExecutablePath()
{
    std::error_code ec;
    auto p = fs::canonical("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

// The load address of each object of this process, by canonical path.
std::map<std::string, std::uintptr_t> loadedObjects()
{
    std::map<std::string, std::uintptr_t> out;
    const std::string self = currentExecutablePath();
    std::pair<std::map<std::string, std::uintptr_t>*, const std::string*> context(&out, &self);
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& pair = *static_cast<std::pair<std::map<std::string, std::uintptr_t>*, const std::string*>*>(data);
            std::string name = info->dlpi_name ? info->dlpi_name : "";
            // The main program is listed with an empty name, so the executable's own path stands
            // in for it.
            if (name.empty())
                name = *pair.second;
            std::error_code ec;
            auto canonical = fs::canonical(name, ec);
            pair.first->emplace(ec ? name : canonical.string(), info->dlpi_addr);
            return 0;
        },
        &context);
    return out;
}

} // namespace

Frame symbolize(void* address, bool returnAddress)
{
    Frame frame;
    frame.instructionAddress = reinterpret_cast<std::uintptr_t>(address);
    Dl_info info{};
    // A call may be the last instruction of its function: if it ends at 0x1005, the return address
    // 0x1005 already belongs to the next function, while 0x1004 is still in the caller.
    auto lookup = static_cast<char*>(address) - (returnAddress ? 1 : 0);
    if (::dladdr(lookup, &info) != 0) {
        if (info.dli_fname && *info.dli_fname)
            frame.package = info.dli_fname;
        if (info.dli_sname)
            frame.function = demangle(info.dli_sname);
    }
    return frame;
}

// Frames recorded by a process that has ended: each address is moved to where the same file is
// loaded in this process (when it is), then looked up.
std::vector<Frame> symbolizeRecorded(const std::vector<std::uintptr_t>& addresses, const std::vector<Mapping>& maps,
                                     std::size_t exactFrames)
{
    std::map<std::string, std::uintptr_t> oldBase;
    // Only the first mapping at file offset 0 counts as a file's base; later ones for the same
    // path are passed over.
    for (const auto& m : maps)
        if (!m.path.empty() && m.path[0] == '/' && m.offset == 0 && !oldBase.count(m.path))
            oldBase[m.path] = m.start;
    const auto loaded = loadedObjects();
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const std::uintptr_t address = addresses[i];
        Frame frame;
        frame.instructionAddress = address;
        for (const auto& m : maps) {
            if (address < m.start || address >= m.end || m.path.empty() || m.path[0] != '/')
                continue;
            frame.package = m.path;
            auto base = oldBase.find(m.path);
            auto now = loaded.find(m.path);
            if (base != oldBase.end() && now != loaded.end()) {
                // PIE executables and shared libraries: the first segment sits at the load bias.
                void* moved = reinterpret_cast<void*>(now->second + (address - base->second));
                Frame looked = symbolize(moved, i >= exactFrames);
                // Only the name is taken over; address and package stay those of the ended
                // process.
                frame.function = looked.function;
            }
            break;
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

} // namespace tarnwick::platform::crash
