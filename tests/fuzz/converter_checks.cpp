#include "converter_checks.h"

#include "../desktop/fake_platform.h"
#include "batch_driver.h"

namespace fuzz {

std::vector<created_file> convert_one(const char* pattern, void (*step)(), const std::string& name,
                                      const std::uint8_t* input, std::size_t size) {
  fake::reset();
  fake::fs.add(name, bytes(input, input + size));
  walk_directory(pattern, step);
  std::vector<created_file> made;
  for (const std::string& created : fake::fs.created()) {
    if (const fake::entry* e = fake::fs.find(created)) made.push_back({created, e->bytes});
  }
  return made;
}

}  // namespace fuzz
