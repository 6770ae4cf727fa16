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
  const platform_file file = out->file;
  out->file = no_file;
  if (out->failed) {
    platform_discard_new(file, out->name);
  } else {
    switch (platform_finish_new(file, out->name)) {
      case output_placing::placed: return true;
      case output_placing::name_taken: return false;
      case output_placing::failed: break;
    }
  }
  show_error_about(out->name, "File not written");
  return false;
}
