#pragma once
// Just enough of ELF32 (little-endian ARM) to check the image and to name
// the functions that addresses fall in.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "arm_emulator.h"

namespace elf {

template <class T> inline T get(const std::vector<uint8_t>& f, size_t at) {
  T v{};
  if (at + sizeof(T) <= f.size()) std::memcpy(&v, f.data() + at, sizeof(T));
  return v;
}

struct elf_section {
  std::string name;
  uint32_t type, flags, addr, offset, size, link, info, entsize;
};

struct elf_symbol {
  std::string name;
  uint32_t value;
  uint16_t shndx;
  uint8_t info;
  uint32_t size;
};

struct elf_file {
  std::vector<uint8_t> bytes;
  std::vector<elf_section> sections;
  std::vector<uint32_t> name_offsets;

  bool load(const std::string& path) {
    bytes = read_binary_file(path);
    if (bytes.size() < 52 || std::memcmp(bytes.data(), "\x7f" "ELF", 4) != 0) return false;
    if (bytes[4] != 1 || bytes[5] != 1 || get<uint16_t>(bytes, 18) != 40) return false;  // ELF32 LE ARM
    uint32_t shoff = get<uint32_t>(bytes, 32);
    uint16_t shentsize = get<uint16_t>(bytes, 46), shnum = get<uint16_t>(bytes, 48),
             shstrndx = get<uint16_t>(bytes, 50);
    for (uint16_t i = 0; i < shnum; ++i) {
      size_t at = shoff + size_t{i} * shentsize;
      sections.push_back({"", get<uint32_t>(bytes, at + 4), get<uint32_t>(bytes, at + 8),
                          get<uint32_t>(bytes, at + 12), get<uint32_t>(bytes, at + 16),
                          get<uint32_t>(bytes, at + 20), get<uint32_t>(bytes, at + 24),
                          get<uint32_t>(bytes, at + 28), get<uint32_t>(bytes, at + 36)});
      name_offsets.push_back(get<uint32_t>(bytes, at));
    }
    if (shstrndx >= sections.size()) return false;
    for (size_t i = 0; i < sections.size(); ++i) {
      sections[i].name = string_at(sections[shstrndx], name_offsets[i]);
    }
    return true;
  }

  std::string string_at(const elf_section& table, uint32_t index) const {
    std::string out;
    for (size_t at = table.offset + index; at < bytes.size() && bytes[at] != 0; ++at) {
      out += static_cast<char>(bytes[at]);
    }
    return out;
  }

  std::vector<elf_symbol> symbols() const {
    std::vector<elf_symbol> out;
    for (const auto& s : sections) {
      if (s.type != 2) continue;  // SHT_SYMTAB
      for (uint32_t at = s.offset; at + 16 <= s.offset + s.size; at += 16) {
        out.push_back({string_at(sections[s.link], get<uint32_t>(bytes, at)),
                       get<uint32_t>(bytes, at + 4), get<uint16_t>(bytes, at + 14),
                       bytes[at + 12], get<uint32_t>(bytes, at + 8)});
      }
    }
    return out;
  }
};

inline const elf_section* find_section(const elf_file& elf, const std::string& name) {
  for (const auto& s : elf.sections) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

}  // namespace elf
