#include "fake_platform.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

#include "platform.h"
#include "wildcard.h"

// Under AddressSanitizer the bytes of the buffer beyond the file just read
// are poisoned, so that a step reading past the file's bytes is caught at the
// read itself, whatever it then does with them.
#if defined(__SANITIZE_ADDRESS__)
#define FAKE_POISONS_BUFFER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FAKE_POISONS_BUFFER 1
#endif
#endif
#if defined(FAKE_POISONS_BUFFER)
#include <sanitizer/asan_interface.h>
#endif

namespace fake {

system fs;

namespace {

std::vector<std::uint8_t> buffer(1000000);
std::vector<std::string> search_names;  // matches of the running search
std::size_t search_next = 0;
bool search_open = false;
struct open_file {
  std::string name;
  bool writing;
};
std::vector<std::string> created_names;  // by platform_create_new in this run
std::size_t writes = 0;
std::map<platform_file, open_file> open_files;
platform_file next_handle = 100;

entry* find_entry(const std::string& name) {
  for (auto& e : fs.entries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

}  // namespace

void system::add(const std::string& name, std::vector<std::uint8_t> bytes) {
  entries.push_back({name, std::move(bytes), false});
}

void system::add_directory(const std::string& name) {
  entries.push_back({name, {}, true});
}

const entry* system::find(const std::string& name) const {
  for (const auto& e : entries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

std::vector<std::string> system::created() const {
  std::vector<std::string> names;
  for (const auto& c : calls) {
    if (c.what == op::create && c.size == 1) names.push_back(c.name);
  }
  return names;
}

std::size_t system::count(op what) const {
  return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const call& c) { return c.what == what; }));
}

std::vector<std::uint32_t> system::write_sizes(const std::string& name) const {
  std::vector<std::uint32_t> sizes;
  for (const auto& c : calls) {
    if (c.what == op::write && c.name == name) sizes.push_back(c.size);
  }
  return sizes;
}

void poison_beyond(std::size_t bytes) {
#if defined(FAKE_POISONS_BUFFER)
  ASAN_UNPOISON_MEMORY_REGION(buffer.data(), buffer.size());
  ASAN_POISON_MEMORY_REGION(buffer.data() + bytes, buffer.size() - bytes);
#else
  (void)bytes;
#endif
}

void reset() {
  fs = system{};
  poison_beyond(buffer.size());
  std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xA5});
  search_names.clear();
  search_next = 0;
  search_open = false;
  open_files.clear();
  created_names.clear();
  writes = 0;
}

}  // namespace fake

using fake::fs;
using fake::op;

std::uint8_t* platform_obtain_buffer(std::uint32_t size) {
  fs.calls.push_back({op::obtain, "", size});
  if (!fs.buffer_available || size > fake::buffer.size()) return nullptr;
  return fake::buffer.data();
}

platform_search platform_find_first(const char* pattern, const char** name) {
  fs.calls.push_back({op::find_first, pattern});
  if (fake::search_open) throw std::logic_error("a second search while one is open");
  fake::search_names.clear();
  for (const auto& e : fs.entries) {
    if (wildcard_match(pattern, e.name.c_str())) fake::search_names.push_back(e.name);
  }
  if (fake::search_names.empty()) return no_search;
  fake::search_open = true;
  fake::search_next = 1;
  *name = fake::search_names[0].c_str();
  return 7;
}

bool platform_find_next(platform_search search, const char** name) {
  fs.calls.push_back({op::find_next, ""});
  if (search != 7 || !fake::search_open) throw std::logic_error("find_next on no search");
  if (!fake::open_files.empty()) throw std::logic_error("next match asked for while a file is open");
  if (fake::search_next >= fake::search_names.size()) return false;
  *name = fake::search_names[fake::search_next++].c_str();
  return true;
}

bool platform_find_close(platform_search search) {
  fs.calls.push_back({op::find_close, ""});
  if (search != 7 || !fake::search_open) throw std::logic_error("find_close on no search");
  fake::search_open = false;
  return true;
}

platform_file platform_open_existing(const char* name) {
  fs.calls.push_back({op::open, name});
  const fake::entry* e = fake::find_entry(name);
  if (e == nullptr || e->directory) return no_file;
  const platform_file handle = fake::next_handle++;
  fake::open_files[handle] = {name, false};
  return handle;
}

bool platform_file_size(platform_file file, std::uint64_t* size) {
  fs.calls.push_back({op::size, ""});
  auto it = fake::open_files.find(file);
  if (it == fake::open_files.end()) return false;
  *size = fake::find_entry(it->second.name)->bytes.size();
  return true;
}

bool platform_read(platform_file file, std::uint8_t* into, std::uint32_t count, std::uint32_t* done) {
  auto it = fake::open_files.find(file);
  if (it == fake::open_files.end() || it->second.writing) throw std::logic_error("read of a file not open for reading");
  fs.calls.push_back({op::read, it->second.name, count});
  if (into != fake::buffer.data() || count > fake::buffer.size()) throw std::logic_error("read outside the buffer");
  if (fs.reads_fail) {
    *done = 0;
    return false;
  }
  const auto& bytes = fake::find_entry(it->second.name)->bytes;
  const std::size_t n = std::min<std::size_t>(count, bytes.size());
  fake::poison_beyond(n);
  if (n > 0) std::memcpy(into, bytes.data(), n);
  *done = static_cast<std::uint32_t>(n);
  return true;
}

bool platform_close(platform_file file) {
  auto it = fake::open_files.find(file);
  if (it == fake::open_files.end() || it->second.writing) throw std::logic_error("close of a file not open for reading");
  fs.calls.push_back({op::close, it->second.name});
  fake::open_files.erase(it);
  return true;
}

platform_file platform_create_new(const char* name) {
  const bool exists = fake::find_entry(name) != nullptr;
  // size 1 marks a creation that succeeded
  fs.calls.push_back({op::create, name, exists ? 0u : 1u});
  if (exists) return no_file;
  fs.entries.push_back({name, {}, false});
  fake::created_names.push_back(name);
  const platform_file handle = fake::next_handle++;
  fake::open_files[handle] = {name, true};
  return handle;
}

bool platform_write(platform_file file, const std::uint8_t* data, std::uint32_t count) {
  auto it = fake::open_files.find(file);
  if (it == fake::open_files.end() || !it->second.writing) throw std::logic_error("write to a file not open for writing");
  fs.calls.push_back({op::write, it->second.name, count});
  auto& bytes = fake::find_entry(it->second.name)->bytes;
  if (++fake::writes == fs.failing_write) {
    // A disk that fills mid-piece: part of it lands.
    bytes.insert(bytes.end(), data, data + count / 2);
    return false;
  }
  bytes.insert(bytes.end(), data, data + count);
  return true;
}

namespace {

// Deletes a file that platform_create_new made in this run and that has been
// closed again; nothing else is ever deleted.
void remove_created(const std::string& name) {
  fs.calls.push_back({op::remove, name});
  const auto made = std::find(fake::created_names.begin(), fake::created_names.end(), name);
  if (made == fake::created_names.end()) throw std::logic_error("removal of a file this run did not create");
  for (const auto& [handle, file] : fake::open_files) {
    // Windows cannot delete a file that is still open.
    if (file.name == name) throw std::logic_error("removal of a file still open");
  }
  fake::created_names.erase(made);
  std::erase_if(fs.entries, [&](const fake::entry& e) { return e.name == name; });
}

void close_output(platform_file file, const char* name, bool* closed) {
  auto it = fake::open_files.find(file);
  if (it == fake::open_files.end() || !it->second.writing || it->second.name != name) {
    throw std::logic_error("finish of a file not open for writing under that name");
  }
  fs.calls.push_back({op::close, it->second.name});
  *closed = !fs.closes_fail;
  fake::open_files.erase(it);
}

}  // namespace

output_placing platform_finish_new(platform_file file, const char* name) {
  bool closed = false;
  close_output(file, name, &closed);
  if (closed) return output_placing::placed;
  remove_created(name);
  return output_placing::failed;
}

void platform_discard_new(platform_file file, const char* name) {
  bool closed = false;
  close_output(file, name, &closed);
  remove_created(name);
}

void platform_show_message(const char* subject, const char* caption, const char* text) {
  fs.calls.push_back({op::message, text});
  fs.messages.push_back(std::string(caption) + ": " + text);
  fs.subjects.push_back(subject != nullptr ? subject : "");
}

void platform_exit(int) {
  throw std::logic_error("the steps never end the process");
}
