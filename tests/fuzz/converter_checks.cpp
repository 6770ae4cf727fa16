#include "converter_checks.h"

#include "../desktop/fake_platform.h"
#include "batch_driver.h"
#include "song_database.h"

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

std::size_t announced_module_size(const std::uint8_t* module, std::size_t size) {
  namespace mod = module_file;
  if (size < mod::header_size) return 0;
  std::uint32_t highest = 0;
  for (std::uint32_t i = 0; i < mod::order_table_size; ++i) {
    if (module[mod::order_table_offset + i] > highest) highest = module[mod::order_table_offset + i];
  }
  std::size_t announced = mod::header_size + std::size_t{highest + 1} * mod::pattern_size_for(module[mod::signature_offset]);
  for (std::uint32_t i = 1; i <= mod::sample_count; ++i) {
    announced += 2 * std::size_t{song_database::get_be16(module + mod::sample_length_offset(i))};
  }
  return announced;
}

}  // namespace fuzz
