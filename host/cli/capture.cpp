// modhost capture: a recording through the engine's capture mode.

#include <algorithm>
#include <memory>
#include <vector>

#include "arena.h"
#include "batch.h"
#include "option_kinds.h"
#include "subcommand.h"
#include "output_path.h"
#include "engine_host.h"
#include "records.h"
#include "sound_file.h"

namespace modhost {
namespace {

constexpr uint32_t capture_bytes = 60000;
constexpr uint32_t capture_call_values = 1024;

}  // namespace

int run_capture(const options& o) {
  if (o.output == "-") throw usage_error("capture writes a file, not standard output");
  output_names outputs(o);
  if (!outputs.claim(o.output)) {
    outputs.skip(o.output);
    return outputs.skipped_status();
  }
  mono_reader in(o.input());

  auto memory = std::make_unique<arena>(player_state_extent + capture_bytes + 256);
  uint32_t state_address = memory->allocate(sizeof(player_state), 4);
  uint32_t buffer_address = memory->allocate(capture_bytes, 4);
  // Capture needs only its buffer and index; the rest is a song's starting
  // block, harmless should a call ever play.
  player_state st = song_start_state();
  st.mode = 0;
  st.capture_buf = buffer_address;
  st.capture_count = static_cast<int32_t>(o.capture_start);
  store_player_state(*memory, state_address, st);

  engine_host host(std::move(memory), state_address);
  // The recording a piece at a time, until the buffer is full or it ends.
  std::vector<int16_t> piece(capture_call_values);
  while (host.state().capture_count < static_cast<int32_t>(capture_bytes)) {
    const uint32_t n = in.read(piece.data(), capture_call_values);
    if (n == 0) break;
    host.call_capture(piece.data(), n);
  }
  auto filled = static_cast<uint32_t>(std::clamp<int32_t>(host.state().capture_count, 0, capture_bytes));
  uint32_t first = std::min(o.capture_start, filled);
  if (!write_bytes(o.output, host.memory().at(buffer_address + first), filled - first, in.rate(), o.force)) {
    outputs.skip(o.output);
  }
  return outputs.skipped_status();
}

namespace {

void define_capture(CLI::App& app, options& o) {
  output_option(app, o, ".wav (8-bit) or raw signed bytes for any other name (required)", "");
  force_option(app, o, replace_output);
  whole_number_option(app, "--start", "I", "first index of the capture buffer, 0 to 59999", o.capture_start,
                      0, 59999);
}

void check_capture(const options& o) {
  if (o.output.empty()) throw usage_error("capture wants -o OUT");
}

}  // namespace

extern const subcommand capture_subcommand{
    "capture", "IN.wav", "an input WAV file", false, "run a recording through capture mode",
    "IN.wav -o OUT [--start I]",
    "Feeds a 16-bit mono WAV through the engine's capture mode in calls of 1024\n"
    "values and writes the 8-bit capture buffer it fills (at most 60000 bytes).\n",
    define_capture, check_capture, run_capture};

}  // namespace modhost
