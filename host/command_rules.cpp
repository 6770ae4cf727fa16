/*
 * Stateless rules that turn D and F parameters into a row or an effect, separately for engine and
 * tracker.
 */
#include "command_rules.h"

#include "song_data.h"

uint32_t engine_break_row(uint32_t parameter) { return parameter < pattern_rows ? parameter : 0; }

uint32_t tracker_break_row(uint32_t parameter, break_reading reading) {
  switch (reading) {
    case break_reading::row_0:
      return 0;
    case break_reading::engine_rows:
      return engine_break_row(parameter);
    case break_reading::decimal:
      break;
  }
  // The nibbles are tens and ones: 0x12 gives row 12, not the engine's 18, and 0x1F gives 25.
  const uint32_t row = (parameter >> 4) * 10 + (parameter & 15u);
  return row < pattern_rows ? row : 0;
}

f_effect engine_f(uint32_t parameter) { return parameter <= highest_speed ? f_effect::speed : f_effect::tempo; }

f_effect tracker_f(uint32_t parameter, tracker_timing timing) {
  // Tested first, since 0 would otherwise pass as a speed below.
  if (parameter == 0) return f_effect::stop;
  if (parameter <= highest_speed || timing == tracker_timing::vblank) return f_effect::speed;
  return f_effect::tempo;
}

tracker_timing row_timing(const tracker_rules& rules, bool row_sets_speed) {
  return rules.tempos_beside_speeds && row_sets_speed ? tracker_timing::cia : rules.timing;
}
