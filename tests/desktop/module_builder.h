// Builds module files and song databases byte by byte for the converter tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace test_modules {

using bytes = std::vector<std::uint8_t>;

struct module_plan {
  std::string signature = "M.K.";
  std::array<std::uint8_t, 128> orders{};    // order table; the pattern count is its highest entry + 1
  std::array<std::uint32_t, 31> lengths{};   // sample length words (16-bit words)
  std::uint32_t seed = 1;                    // varies the pattern and sample bytes
};

// Bytes in one pattern for the signature's first character.
std::uint32_t pattern_size(const module_plan& plan);
std::uint32_t pattern_count(const module_plan& plan);

// A module that holds exactly its announced data: the 1084-byte header, the
// patterns, and every sample's 2·W bytes, none of them repeating a neighbour's.
bytes make_module(const module_plan& plan);

// A song database laid out by hand: the name field, 34 record offsets, then
// `gap` filler bytes after the record list and the records back to back.
bytes make_database(const std::string& name, const std::vector<bytes>& records, std::uint32_t gap,
                    const char* type = "MOD ", const char* creator = "PQTK");

// The records of a song database, each as its data offsets delimit it.
std::vector<bytes> records_of(const bytes& database);

std::uint32_t be32(const bytes& b, std::size_t at);
std::uint32_t be16(const bytes& b, std::size_t at);

}  // namespace test_modules
