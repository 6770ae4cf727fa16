// An in-memory platform layer for the converter tests: a working directory of
// named files and folders, and a log of every call the driver and the
// conversion steps make.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fake {

struct entry {
  std::string name;
  std::vector<std::uint8_t> bytes;
  bool directory = false;  // matches the search but cannot be opened
};

enum class op { obtain, find_first, find_next, find_close, open, size, read, close, create, write, remove, message };

struct call {
  op what;
  std::string name;        // file named, or the message text
  std::uint32_t size = 0;  // bytes asked for (obtain, read, write)
};

struct system {
  std::vector<entry> entries;  // the working directory, in the search's order
  std::vector<call> calls;
  std::vector<std::string> messages;  // "Caption: text"
  std::vector<std::string> subjects;  // the file each message is about ("" for none)
  bool buffer_available = true;
  bool reads_fail = false;
  std::size_t failing_write = 0;  // the k-th write of the run (from 1) fails; 0: none does
  bool closes_fail = false;       // closing a file being written fails (its bytes stay)

  void add(const std::string& name, std::vector<std::uint8_t> bytes);
  void add_directory(const std::string& name);
  const entry* find(const std::string& name) const;
  // Names created during the run, in order of creation.
  std::vector<std::string> created() const;
  std::size_t count(op what) const;
  // Sizes of the writes to the file of that name, in order.
  std::vector<std::uint32_t> write_sizes(const std::string& name) const;
};

// The state the layer works on. reset() empties it and fills the buffer
// with 0xA5, so that a step that takes bytes the file does not have shows.
extern system fs;
void reset();

}  // namespace fake
