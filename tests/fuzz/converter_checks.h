// What the converter harnesses share: one run of a conversion step on the
// in-memory platform with one input file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"

namespace fuzz {

using bytes = std::vector<std::uint8_t>;

// Runs the tool's walk over a working directory holding only `name` with
// `input`; gives the files the run created, by name.
struct created_file {
  std::string name;
  bytes contents;
};
std::vector<created_file> convert_one(const char* pattern, void (*step)(), const std::string& name,
                                      const std::uint8_t* input, std::size_t size);

}  // namespace fuzz
