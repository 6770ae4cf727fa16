/*
 * Starts one sample of a laid-out song as a preview: the note and finetune give a period, the
 * period a playback step, and the step both the stored record and the length to play.
 */
#include "sample_preview.h"

#include <algorithm>
#include <array>

#include "records.h"
#include "song_data.h"
#include "tables.h"

namespace modhost {

preview_start start_preview(engine_host& host, const song_file& song, const song_layout& layout, uint32_t index,
                            uint32_t note, uint32_t rate) {
  preview_start out;
  if (index >= 31 || note >= notes_per_row) return out;
  const song_sample& sm = song.samples[index];
  if (sm.length == 0 || layout.sample_data[index] == 0) return out;
  static const std::array<uint16_t, 960> periods = make_period_table();
  // The low four bits of finetune pick one of 16 rows of periods.
  const int32_t period = periods[(sm.finetune & 15u) * notes_per_row + note];
  const auto step = static_cast<uint32_t>(step_for_period(layout.step_base, period));
  // The preview record as a note start leaves a voice; store_preview keeps
  // its exchanged fields big-endian between calls.
  const channel_state rec = preview_start_record(host.memory().at(layout.sample_headers[index]),
                                                 layout.sample_data[index], static_cast<int32_t>(step));
  store_preview(host.memory(), layout.preview, rec);
  host.set_mode(1);
  out.empty = false;
  if (sm.loop_len > 2 || step == 0) {
    out.main_frames = 2ull * rate;
  } else {
    // The step counts 65536ths of a byte a frame, and the division rounds up: 1000 bytes at step
    // 32768 last 2000 frames.
    const uint64_t frames = ((static_cast<uint64_t>(sm.length) << 16) + step - 1) / step;
    out.main_frames = std::min<uint64_t>(frames, 60ull * rate);
  }
  return out;
}

}  // namespace modhost
