#pragma once
// Opening what modhost reads (songs, recordings). A FIFO, a device or a
// folder named as a song must not hang the tool or be read as one: the file
// is opened without blocking and used only when it is a regular file.

#include <string>

namespace modhost {

// A descriptor of path, open for reading in blocking mode, or file_error
// ("PATH: cannot open: ...", "PATH: not a regular file"). The caller closes it.
int open_input_file(const std::string& path);

}  // namespace modhost
