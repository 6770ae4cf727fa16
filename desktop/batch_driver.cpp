#include "batch_driver.h"

#include "conversion/song_conversion.h"
#include "platform.h"

std::uint8_t* file_buffer = nullptr;
std::uint32_t file_size = 0;
char current_name[current_name_size];

void show_error(const char* text) {
  show_error_about(current_name[0] != '\0' ? current_name : nullptr, text);
}

void show_error_about(const char* name, const char* text) {
  platform_show_message(name, "Error", text);
}

namespace {

// Copies a match's name into current_name with its 0 byte; false when it does
// not fit (no platform yields such a name).
bool take_name(const char* name) {
  for (std::size_t i = 0; i < current_name_size; ++i) {
    current_name[i] = name[i];
    if (name[i] == '\0') return true;
  }
  current_name[0] = '\0';
  return false;
}

}  // namespace

bool load_file() {
  const platform_file file = platform_open_existing(current_name);
  std::uint64_t size = 0;
  if (!platform_file_size(file, &size)) {
    if (file != no_file) platform_close(file);
    show_error("File not found");
    return false;
  }
  if (size > file_buffer_size) {
    platform_close(file);
    show_error(conversion::failure_text(conversion::failure::file_too_large));
    return false;
  }
  file_size = static_cast<std::uint32_t>(size);
  std::uint32_t done = 0;
  const bool read = platform_read(file, file_buffer, file_size, &done);
  platform_close(file);
  if (!read || done != file_size) {
    // The conversion steps rely on file_buffer holding the whole file.
    show_error("File not read");
    return false;
  }
  return true;
}

int walk_directory(const char* pattern, void (*conversion_step)()) {
  file_buffer = platform_obtain_buffer(file_buffer_size);
  current_name[0] = '\0';
  if (file_buffer == nullptr) {
    show_error("Out of memory");
    return 2;
  }
  const char* name = nullptr;
  const platform_search search = platform_find_first(pattern, &name);
  if (search == no_search) return 0;
  do {
    if (!take_name(name)) {
      show_error("File not found");
    } else if (load_file()) {
      conversion_step();
    }
  } while (platform_find_next(search, &name));
  platform_find_close(search);
  return 1;
}
