/*
 * Loads the whole file into memory and follows its section headers to the dynamic section and its
 * string table, so callers get the names the file itself records, not what those libraries need in
 * turn.
 */
#pragma once
// What a program or library asks the loader for, read from its ELF dynamic section.
#include <elf.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick::testing {

// The DT_NEEDED entries of a 64-bit ELF file, read from its dynamic section.
inline std::vector<std::string> neededLibraries(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty and throws here too; the size test first keeps
    // both copies below within the buffer.
    if (bytes.size() < sizeof(Elf64_Ehdr) || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0)
        throw std::runtime_error(file.string() + " is not an ELF file");
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    auto section = [&](std::size_t i) {
        Elf64_Shdr s;
        // Copied out because an offset into the bytes need not be aligned for the struct; with
        // e_shoff 1000 and e_shentsize 64, section 3 starts at 1192.
        std::memcpy(&s, bytes.data() + header.e_shoff + i * header.e_shentsize, sizeof s);
        return s;
    };
    std::vector<std::string> needed;
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr dynamic = section(i);
        if (dynamic.sh_type != SHT_DYNAMIC)
            continue;
        const Elf64_Shdr strings = section(dynamic.sh_link);
        for (std::size_t off = 0; off + sizeof(Elf64_Dyn) <= dynamic.sh_size; off += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, bytes.data() + dynamic.sh_offset + off, sizeof entry);
            // The section may hold spare entries after this terminator.
            if (entry.d_tag == DT_NULL)
                break;
            if (entry.d_tag == DT_NEEDED)
                needed.emplace_back(bytes.data() + strings.sh_offset + entry.d_un.d_val);
        }
    }
    // Empty for a file without a dynamic section, such as a static program.
    return needed;
}

} // namespace tarnwick::testing
