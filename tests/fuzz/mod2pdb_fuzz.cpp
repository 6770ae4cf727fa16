// mod2pdb's conversion step on any file named song.mod, through the
// in-memory platform (which poisons the buffer beyond the file's bytes): no
// read beyond them, at most the one database, and a module that holds
// exactly its announced data comes back from pdb2mod byte for byte.
#include <cstdint>
#include <cstring>

#include "batch_driver.h"
#include "converter_checks.h"
#include "mod2pdb/write_song_database.h"
#include "module_builder.h"
#include "pdb2mod/write_module.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > file_buffer_size) return 0;
  const auto made = fuzz::convert_one("*.mod", write_song_database, "song.mod", data, size);
  fuzz::require(made.size() <= 1, "one module gives at most one database");
  if (made.empty()) return 0;
  fuzz::require(made[0].name == "song.PDB", "the database is named after the module");

  if (test_support::announced_size(fuzz::bytes(data, data + size)) != size) return 0;
  const auto back = fuzz::convert_one("*.pdb", write_module, "song.pdb", made[0].contents.data(), made[0].contents.size());
  fuzz::require(back.size() == 1 && back[0].name == "song.mod", "the database gives its module back");
  fuzz::require(back[0].contents.size() == size && std::memcmp(back[0].contents.data(), data, size) == 0,
                "a module holding exactly its announced data comes back byte for byte");
  return 0;
}
