// The page's memory, the last failure's words and the last output: what
// every exported function of the page hands back through.

#include "page_api.h"

#include "format/file_limit.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {
std::string message;           // the last failure's words
std::vector<uint8_t> output;   // the last output
std::string output_name;
}  // namespace

// Room for an input the page copies in: 0, with page_message() saying why,
// for one over the largest song file or when there is no room.
PAGE_EXPORT(page_alloc) uint8_t* page_alloc(uint32_t bytes) {
  if (bytes > largest_song_file) {
    page_fail(largest_song_file_words);
    return nullptr;
  }
  auto* room = static_cast<uint8_t*>(std::malloc(std::max<uint32_t>(bytes, 1)));
  if (room == nullptr) page_fail(page_no_room_words);
  return room;
}
PAGE_EXPORT(page_free) void page_free(uint8_t* p) { std::free(p); }

PAGE_EXPORT(page_message) const char* page_message() { return message.c_str(); }
PAGE_EXPORT(page_message_size) uint32_t page_message_size() { return static_cast<uint32_t>(message.size()); }

uint32_t page_fail(std::string words) {
  message = std::move(words);
  return 0;
}

bool page_input_fits(uint32_t size, uint32_t working) {
  if (size > largest_song_file) return page_fail(largest_song_file_words) != 0;
  // Through a volatile pointer: the compiler may not take the allocation as
  // one that cannot fail and leave it out.
  void* volatile room = std::malloc(static_cast<size_t>(size) * working + (1u << 20));
  if (room == nullptr) return page_fail(page_no_room_words) != 0;
  std::free(room);
  return true;
}

uint8_t* page_output_for(std::size_t size, std::string name) {
  output.assign(size, 0);
  output_name = std::move(name);
  return output.data();
}

void page_keep_output(std::span<const uint8_t> bytes, std::string name) {
  std::copy(bytes.begin(), bytes.end(), page_output_for(bytes.size(), std::move(name)));
}

void page_keep_output(std::string_view text) {
  page_keep_output(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

PAGE_EXPORT(page_output) const uint8_t* page_output() { return output.data(); }
PAGE_EXPORT(page_output_size) uint32_t page_output_size() { return static_cast<uint32_t>(output.size()); }
PAGE_EXPORT(page_output_name) const char* page_output_name() { return output_name.c_str(); }
PAGE_EXPORT(page_output_name_size) uint32_t page_output_name_size() {
  return static_cast<uint32_t>(output_name.size());
}
