// modhost fix on any bytes, as the web page calls it on a file that a user
// drops: it gives a song or a failure as a value, never crashes, and what
// it gives is a song again (a module or a song database, as given) whose
// changed flag says whether its bytes differ, and that stays within the
// converters' 1,000,000 bytes when the song did (one beyond them says so);
// fixed again, as a user runs fix on a fixed song (the timing read from
// it), it changes nothing.
#include <algorithm>
#include <cstdint>
#include <span>

#include "format/file_limit.h"
#include "fuzz_check.h"
#include "song_fix.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  fix_settings settings;
  settings.cap_seconds = 120;  // the walks' cap: the rules are the same for any length
  settings.timing = size > 0 && (data[size - 1] & 1) != 0 ? std::optional(tracker_timing::vblank) : std::nullopt;
  const fix_result r = fix_song(input, settings);
  if (!r.error.empty()) {
    fuzz::require(r.bytes.empty(), "a failure gives no bytes");
    return 0;
  }
  fuzz::require(r.changed == !std::equal(r.bytes.begin(), r.bytes.end(), input.begin(), input.end()),
                "changed says whether the bytes differ");
  if (size <= converter_file_limit) {
    fuzz::require(r.bytes.size() <= converter_file_limit, "a song within the converters' limit stays within it");
  } else if (r.bytes.size() > converter_file_limit) {
    const char* refuses = r.source == song_source::module_file ? "mod2pdb will not" : "pdb2mod will not";
    fuzz::require(std::any_of(r.left.begin(), r.left.end(),
                              [&](const finding& f) { return f.message.find(refuses) != std::string::npos; }),
                  "a fixed song over the converters' limit names the converter that refuses it");
  }
  const parse_result again = parse_song(r.bytes, settings.rule);
  fuzz::require(again.song.has_value(), "the fixed song reads as a song");
  fuzz::require(again.song->source == r.source, "the fixed song has the form of the one given");
  // A changed song carries the timing it was read with; an unchanged one is
  // the song given, fixed again as it was asked.
  fix_settings second = settings;
  if (r.changed) second.timing = std::nullopt;
  const fix_result twice = fix_song(r.bytes, second);
  fuzz::require(twice.error.empty(), "the fixed song can be fixed again");
  fuzz::require(twice.bytes == r.bytes, "a second fix changes nothing");
  return 0;
}
