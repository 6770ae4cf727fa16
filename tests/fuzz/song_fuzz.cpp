// A song read by the host's parser, laid out and played for a few thousand
// frames in mode 2 or 3 through main_callback, in calls of varying sizes.
// The first 8 bytes of the input are the options, the rest the module file
// or song database:
//   0  bit 0: loop the pattern (mode 3); bit 1: echo; the rest: call sizes
//   1  echo_ticks - 1 (0..7)      2  echo_feedback
//   3  sample_rate, high byte     4  its low byte (0 reads as 1)
//   5  start order                6, 7  master volume, big-endian
// The engine writes its records and the echo ring only: the song block,
// sample headers, pattern and sample tables, sample data and lookup tables
// stay as laid out, and nothing lands in the scratch block of wild addresses.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "arena.h"
#include "fuzz_check.h"
#include "main_callback.h"
#include "song_layout.h"

namespace {

constexpr std::size_t option_bytes = 8;
constexpr std::uint32_t frames_per_input = 4096;
constexpr std::uint8_t scratch_fill = 0x5A;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < option_bytes) return 0;
  const parse_result parsed = parse_song(std::span<const std::uint8_t>(data + option_bytes, size - option_bytes));
  if (!parsed.song) return 0;

  layout_options options;
  options.pattern_loop = (data[0] & 1) != 0;
  if ((data[0] & 2) != 0) {
    options.echo_ticks = 1 + data[1] % 8;
    options.echo_feedback = data[2];
  }
  options.sample_rate = std::max<std::uint32_t>(1, (std::uint32_t{data[3]} << 8) | data[4]);
  options.start_order = data[5] % 128u;
  options.master_volume = (std::uint32_t{data[6]} << 8) | data[7];

  const song_file& song = *parsed.song;
  arena memory(arena_bytes_needed(song, options) + 64);
  const song_layout layout = lay_out_song(memory, song, options);
  if (layout.state == 0) return 0;  // options the host refuses for this song

  const address_space space = memory.space();
  std::fill(space.scratch, space.scratch + space.scratch_size, scratch_fill);
  const std::uint32_t read_only_end = layout.echo_buf != 0 ? layout.echo_buf : layout.end;
  const std::vector<std::uint8_t> read_only(memory.at(layout.song), memory.at(read_only_end));

  std::uint32_t sizes = data[0] >> 2;  // steers the call sizes
  std::vector<std::int16_t> out;
  for (std::uint32_t done = 0; done < frames_per_input;) {
    sizes = sizes * 1103515245u + 12345u;
    const std::uint32_t n = std::min(frames_per_input - done, (sizes >> 16) % 1500u);
    out.assign(2 * std::size_t{n}, 0);
    main_callback_in(space, layout.state, 0, out.data(), n);
    done += n == 0 ? 1 : n;
  }

  fuzz::require(std::equal(read_only.begin(), read_only.end(), memory.at(layout.song)), "the engine wrote the song data");
  fuzz::require(std::all_of(space.scratch, space.scratch + space.scratch_size,
                            [](std::uint8_t b) { return b == scratch_fill; }),
                "the engine wrote outside the laid-out song");
  return 0;
}
