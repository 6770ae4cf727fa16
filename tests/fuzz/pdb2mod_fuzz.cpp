// pdb2mod's conversion step on any file named song.pdb, through the
// in-memory platform (which poisons the buffer beyond the file's bytes): no
// read beyond them, and at most one module, named by a plain file name and
// made of the file's own bytes.
#include <cstdint>
#include <cstring>

#include "batch_driver.h"
#include "converter_checks.h"
#include "pdb2mod/write_module.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > file_buffer_size) return 0;
  const auto made = fuzz::convert_one("*.pdb", write_module, "song.pdb", data, size);
  fuzz::require(made.size() <= 1, "one database gives at most one module");
  if (made.empty()) return 0;
  const std::string& name = made[0].name;
  fuzz::require(!name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos,
                "the module's name is a plain file name");
  fuzz::require(std::memcmp(data, name.c_str(), name.size() + 1) == 0, "the module is named by the name field");
  fuzz::require(made[0].contents.size() <= size, "the module holds no more than the database's bytes");
  return 0;
}
