#include "output_file.h"

#include "batch_driver.h"

bool create_output(output_file* out, const char* name) {
  *out = {name, platform_create_new(name), false};
  return out->file != no_file;
}

void write_piece(output_file* out, const std::uint8_t* data, std::uint32_t size) {
  if (out->failed) return;
  if (!platform_write(out->file, data, size)) out->failed = true;
}

bool finish_output(output_file* out) {
  const bool closed = platform_close(out->file);
  out->file = no_file;
  if (closed && !out->failed) return true;
  platform_remove_created(out->name);
  show_error("File not written");
  return false;
}
