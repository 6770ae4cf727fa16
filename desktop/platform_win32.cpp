// The platform layer on Windows. Uses GlobalAlloc, FindFirstFileA,
// FindNextFileA, FindClose, CreateFileA, GetFileSize, ReadFile, WriteFile,
// CloseHandle, DeleteFileA, MessageBoxA and ExitProcess, and nothing else of
// the system.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform.h"

namespace {

// The one search of the run: its handle and the record that receives each match.
struct directory_search {
  HANDLE handle = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAA found;
} search_state;

HANDLE to_handle(platform_file file) {
  return reinterpret_cast<HANDLE>(file);
}

platform_file from_handle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? no_file : reinterpret_cast<platform_file>(handle);
}

char fold(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The names that Windows takes for devices wherever they stand (CON, PRN,
// AUX, NUL, COM1 to COM9, LPT1 to LPT9, with or without an extension): a
// file of such a name would not be a file of the working directory.
bool device_name(const char* name) {
  std::size_t stem = 0;
  while (name[stem] != '\0' && name[stem] != '.') ++stem;
  while (stem > 0 && name[stem - 1] == ' ') --stem;
  auto is = [&](const char* device) {
    for (std::size_t i = 0; i < 3; ++i) {
      if (fold(name[i]) != device[i]) return false;
    }
    return true;
  };
  if (stem == 3) return is("CON") || is("PRN") || is("AUX") || is("NUL");
  if (stem == 4) return (is("COM") || is("LPT")) && name[3] >= '1' && name[3] <= '9';
  return false;
}

}  // namespace

std::uint8_t* platform_obtain_buffer(std::uint32_t size) {
  return static_cast<std::uint8_t*>(GlobalAlloc(GMEM_FIXED, size));
}

platform_search platform_find_first(const char* pattern, const char** name) {
  if (search_state.handle != INVALID_HANDLE_VALUE) return no_search;
  search_state.handle = FindFirstFileA(pattern, &search_state.found);
  if (search_state.handle == INVALID_HANDLE_VALUE) return no_search;
  *name = search_state.found.cFileName;
  return 0;
}

bool platform_find_next(platform_search search, const char** name) {
  if (search != 0 || search_state.handle == INVALID_HANDLE_VALUE) return false;
  if (!FindNextFileA(search_state.handle, &search_state.found)) return false;
  *name = search_state.found.cFileName;
  return true;
}

bool platform_find_close(platform_search search) {
  if (search != 0 || search_state.handle == INVALID_HANDLE_VALUE) return false;
  const bool closed = FindClose(search_state.handle) != 0;
  search_state.handle = INVALID_HANDLE_VALUE;
  return closed;
}

platform_file platform_open_existing(const char* name) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened.
  return from_handle(CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool platform_file_size(platform_file file, std::uint64_t* size) {
  if (file == no_file) return false;
  DWORD high = 0;
  const DWORD low = GetFileSize(to_handle(file), &high);
  if (low == INVALID_FILE_SIZE && high == 0) return false;
  *size = (std::uint64_t{high} << 32) | low;
  return true;
}

bool platform_read(platform_file file, std::uint8_t* into, std::uint32_t count, std::uint32_t* done) {
  DWORD got = 0;
  const bool read = ReadFile(to_handle(file), into, count, &got, nullptr) != 0;
  *done = got;
  return read;
}

bool platform_close(platform_file file) {
  return CloseHandle(to_handle(file)) != 0;
}

platform_file platform_create_new(const char* name) {
  if (device_name(name)) return no_file;
  // CREATE_NEW: an existing name of any kind fails.
  return from_handle(CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool platform_write(platform_file file, const std::uint8_t* data, std::uint32_t count) {
  DWORD put = 0;
  return WriteFile(to_handle(file), data, count, &put, nullptr) != 0 && put == count;
}

output_placing platform_finish_new(platform_file file, const char* name) {
  if (CloseHandle(to_handle(file)) != 0) return output_placing::placed;
  // CREATE_NEW made the file and nobody else holds it open, so it can go.
  DeleteFileA(name);
  return output_placing::failed;
}

void platform_discard_new(platform_file file, const char* name) {
  CloseHandle(to_handle(file));
  DeleteFileA(name);
}

void platform_show_message(const char*, const char* caption, const char* text) {
  // The box shows the text alone, as the tools always showed it.
  MessageBoxA(nullptr, text, caption, MB_OK);
}

void platform_exit(int status) {
  ExitProcess(static_cast<UINT>(status));
}
