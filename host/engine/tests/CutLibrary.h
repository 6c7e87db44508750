// Copies of a driver library cut short, as an interrupted copy leaves them.
#pragma once

#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace enginetest {

// The first byte after the last loadable segment of a 64-bit ELF file.
inline std::uint64_t LoadableEnd(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    Elf64_Ehdr h{};
    in.read(reinterpret_cast<char*>(&h), sizeof h);
    std::uint64_t end = 0;
    for (unsigned i = 0; i < h.e_phnum && in; ++i) {
        Elf64_Phdr ph{};
        in.seekg(static_cast<std::streamoff>(h.e_phoff + i * sizeof ph));
        in.read(reinterpret_cast<char*>(&ph), sizeof ph);
        if (ph.p_type == PT_LOAD) end = std::max<std::uint64_t>(end, ph.p_offset + ph.p_filesz);
    }
    return end;
}

// Copies from to to and cuts the copy to size bytes.
inline void CopyCut(const std::filesystem::path& from, const std::filesystem::path& to, std::uint64_t size) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(to, size);
}

}  // namespace enginetest
