// An output file of the run: created new, written piece by piece, and either
// put in place whole or deleted again. A file whose writes or close failed is
// never left behind cut short: it was created by this run, so removing it
// loses nothing, and a later run with room then writes it anew.
#pragma once

#include <cstdint>

#include "platform.h"

struct output_file {
  const char* name;  // stays valid until finish_output
  platform_file file;
  bool failed;  // a write failed; later pieces are not written
};

// Creates `name` as a new file. False, with nothing shown, when a file of
// that name exists or the name cannot be created.
bool create_output(output_file* out, const char* name);
// Writes one piece after the earlier ones.
void write_piece(output_file* out, const std::uint8_t* data, std::uint32_t size);
// Puts the file in place. After a failed write or a failed close it deletes
// the file and shows "File not written" about it; a file that took the name
// meanwhile keeps it, without a word, as an existing file does. True when
// the file was written whole.
bool finish_output(output_file* out);
