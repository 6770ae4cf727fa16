// Reading a module or song database and laying it out for the engine.
#include "song_layout.h"

#include <algorithm>
#include <cstring>

#include "channel_state.h"
#include "format/module_file.h"
#include "format/song_database.h"
#include "output_stage.h"
#include "player_state.h"
#include "records.h"
#include "song_data.h"
#include "tables.h"

namespace {

namespace mod = module_file;
namespace db = song_database;

// Byte order of the stored fields.
void put_le16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The signature for people: printable bytes as they are, the others (and the
// quote and backslash) escaped.
std::string quoted_signature(const uint8_t* s) {
  // Four plain characters come out between quotes unchanged. A byte such as 0x0A becomes \x0a, its
  // high nibble first, so a signature with control bytes still makes a one-line message.
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (uint32_t i = 0; i < mod::signature_size; ++i) {
    const uint8_t c = s[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out + "\"";
}

// Header-derived values common to both sources; an error when the header
// says the song cannot be played.
std::string read_header(song_file& song, signature_rule rule) {
  const uint8_t* h = song.header.data();
  const mod::channel_reading reading = mod::read_signature(h + mod::signature_offset);
  if (reading.kind == mod::signature_kind::unsupported)
    return "channels not supported: signature " + quoted_signature(h + mod::signature_offset);
  if (reading.kind == mod::signature_kind::other && rule == signature_rule::known_only)
    return "unknown signature " + quoted_signature(h + mod::signature_offset);
  // pattern_bytes() depends on this channel count, so read_header() has to succeed before
  // read_patterns() or any step over the pattern data.
  song.num_channels = reading.channels;
  song.pattern_count = mod::pattern_count(h);
  song.song_length = h[mod::song_length_offset];
  // The order table of a module has 128 entries, so a larger length byte would run past it, and 0
  // leaves nothing to play.
  if (song.song_length < 1 || song.song_length > 128)
    return "song length " + std::to_string(song.song_length) + " is outside 1..128";
  return {};
}

// The host's sample header values for sample i; available = bytes the file
// holds for the sample, from = where they begin.
void read_sample(song_file& song, uint32_t i, const uint8_t* from, uint64_t available) {
  const uint8_t* h = song.header.data() + mod::sample_header_offset(i + 1);
  song_sample& s = song.samples[i];
  std::memcpy(s.name.data(), h, mod::sample_name_size);
  // Lengths are stored in big-endian words, so doubling gives an even byte count up to 131070.
  s.announced_length = 2 * format::get_be16(h + mod::sample_length_field);
  // The engine's sample header keeps the length in 16 bits, so longer samples are cut to 65534,
  // the largest even value that fits. A header of 36864 words announces 73728 bytes and is cut to
  // 65534.
  uint32_t length = s.announced_length > 65535 ? 65534 : s.announced_length;
  length = static_cast<uint32_t>(std::min<uint64_t>(length, available));
  s.length = length;
  s.finetune = h[mod::sample_finetune_field] & 15u;
  s.volume = std::min<uint32_t>(h[mod::sample_volume_field], 64);
  uint32_t loop_start = 2 * format::get_be16(h + mod::sample_loop_start_field);
  uint32_t loop_len = 2 * format::get_be16(h + mod::sample_loop_length_field);
  s.announced_loop_start = loop_start;
  s.announced_loop_len = loop_len;
  // A loop that starts at or past the end is dropped, which also covers an empty sample. The start
  // can be as high as 131070 here and is held to 65535 so that put_le16() does not wrap it.
  if (loop_start >= length) {
    loop_len = 0;
    loop_start = std::min<uint32_t>(loop_start, 65535);
  } else if (loop_len > length - loop_start) {
    // The loop is shortened to end with the sample: length 1000, start 800 and loop length 400
    // leave 200. The branch above has already ruled out a start past the end, so the subtraction
    // cannot wrap.
    loop_len = length - loop_start;
  }
  s.loop_start = loop_start;
  s.loop_len = loop_len;
  s.data.assign(from, from + length);
  // Missing bytes are measured against the announced length, not the cut one. A sample of 73728
  // bytes that the file holds in full counts as 0 missing although only 65534 are kept.
  if (available < s.announced_length) {
    s.missing_bytes = static_cast<uint32_t>(s.announced_length - available);
    song.missing_bytes += s.missing_bytes;
  }
}

void read_patterns(song_file& song, const uint8_t* from, uint64_t available) {
  const uint64_t wanted = uint64_t{song.pattern_count} * song.pattern_bytes();
  const uint64_t taken = std::min(wanted, available);
  // The full size is reserved as zeros before copying, so a file that ends early leaves empty
  // cells, and every pattern number below pattern_count has its bytes in the vector.
  song.patterns.assign(static_cast<size_t>(wanted), 0);
  std::memcpy(song.patterns.data(), from, static_cast<size_t>(taken));
  song.missing_bytes += static_cast<uint32_t>(wanted - taken);
}

parse_result parse_module(std::span<const uint8_t> bytes, signature_rule rule) {
  parse_result result;
  if (bytes.size() < mod::header_size) {
    result.error = "shorter than a module header (" + std::to_string(bytes.size()) + " of " +
                   std::to_string(mod::header_size) + " bytes)";
    return result;
  }
  song_file song;
  std::memcpy(song.header.data(), bytes.data(), mod::header_size);
  if (std::string error = read_header(song, rule); !error.empty()) {
    result.error = "not a module: " + error;
    return result;
  }
  uint64_t pos = mod::header_size;
  const uint64_t size = bytes.size();
  read_patterns(song, bytes.data() + pos, size - pos);
  pos += uint64_t{song.pattern_count} * song.pattern_bytes();
  for (uint32_t i = 0; i < mod::sample_count; ++i) {
    // After a truncated file pos can lie beyond the end. Holding it at size keeps the pointer
    // inside the buffer and size - here at 0 instead of wrapping; the remaining samples then read
    // as empty.
    const uint64_t here = std::min(pos, size);
    read_sample(song, i, bytes.data() + here, size - here);
    // The step is the announced length, not the kept one, because the file stores the sample
    // whole. After a sample of 70000 bytes the next one begins 70000 bytes on, though only 65534
    // were taken.
    pos += song.samples[i].announced_length;
  }
  if (size > pos) song.extra_bytes = static_cast<uint32_t>(size - pos);
  result.song = std::move(song);
  return result;
}

parse_result parse_database(std::span<const uint8_t> bytes, const db::record_list& records,
                            signature_rule rule) {
  parse_result result;
  song_file song;
  song.source = song_source::song_database;
  std::memcpy(song.header.data(), bytes.data() + records.offsets[db::header_record], mod::header_size);
  if (std::string error = read_header(song, rule); !error.empty()) {
    result.error = "song database: " + error;
    return result;
  }
  read_patterns(song, bytes.data() + records.offsets[db::pattern_record], records.size(db::pattern_record));
  for (uint32_t i = 0; i < mod::sample_count; ++i) {
    // Each sample has its own record, so a short one does not shift those after it, unlike in a
    // module where positions add up. extra_bytes stays 0 for a database.
    const uint32_t k = db::first_sample_record + i;
    read_sample(song, i, bytes.data() + records.offsets[k], records.size(k));
  }
  result.song = std::move(song);
  return result;
}

// Every allocation lay_out_song makes, in order: (bytes, alignment).
template <class F>
void for_each_block(const song_file& song, const layout_options& options, F&& block) {
  // fits() and arena_bytes_needed() both count from this list, while lay_out_song() allocates on
  // its own. A block added, resized or moved there must change here too, or the room check no
  // longer matches what is handed out.
  block(player_state_extent + 1, 4);                     // player_state
  block(128u * song.num_channels, 4);                    // channels
  block(128, 4);                                         // preview
  // 1084 header bytes plus 31 pointers of 4 bytes: 1084 + 124 = 1208.
  block(1208, 4);                                        // song block
  for (uint32_t i = 0; i < 31; ++i) block(30, 2);        // sample headers
  block(256 * 4, 4);                                     // pattern table
  block(song.pattern_count * song.pattern_bytes(), 4);   // patterns
  block(song.pattern_bytes(), 4);                        // empty pattern
  block(31 * 4, 4);                                      // sample table
  for (const song_sample& s : song.samples)
    if (s.length != 0) block(s.length, 4);               // sample data
  block(960 * 2, 4);                                     // period table
  block(4096, 4);                                        // note table
  block(256, 4);                                         // wave table
  if (options.echo_ticks > 0) {
    const uint64_t ring = largest_echo_len(options.sample_rate, options.echo_ticks);
    // An odd ring length is rounded up to even, so 7001 counts as 7002.
    block(ring + (ring & 1u), 4);                        // echo ring
  }
}

// Whether every block of the layout fits in the arena's free room, handed
// out from its top as allocate() does.
bool fits(const arena& memory, const song_file& song, const layout_options& options) {
  uint64_t top = memory.used();
  for_each_block(song, options, [&](uint64_t bytes, uint32_t alignment) {
    // Rounds the top up to the alignment, then adds the block: from 30, a block of 128 bytes
    // aligned to 4 starts at 32 and ends at 160. The sum is 64-bit, so an oversized song cannot
    // wrap round and seem to fit.
    top = ((top + alignment - 1u) & ~uint64_t{alignment - 1u}) + bytes;
  });
  return top <= memory.capacity();
}

}  // namespace

std::string layout_options_error(const layout_options& options) {
  // The rate and the sign of echo_ticks are checked before the echo tests, which compute with
  // both. With a lag of 34 frames and ticks of 9 frames at tempo 255, 3 ticks give 27 and are
  // refused, while 4 give 36 and pass.
  if (options.sample_rate < 1 || options.sample_rate > 65535) return "sample rate outside 1..65535";
  if (options.start_order > 127) return "start order position outside 0..127";
  if (options.echo_ticks < 0) return "echo ticks below 0";
  if (options.master_volume > 65535) return "master volume outside 0..65535";
  if (options.echo_ticks > 0 &&
      uint64_t{largest_echo_len(options.sample_rate, options.echo_ticks)} > (1u << 28))
    return "echo ring too large";
  // The echo sends and taps behind the current position: the ring must be at
  // least echo_send_lag long at the fastest tempo a song can set.
  if (options.echo_ticks > 0 &&
      uint64_t{static_cast<uint32_t>(options.echo_ticks)} *
              static_cast<uint32_t>(tick_len_for_tempo(options.sample_rate, 255) >> 8) <
          uint64_t{echo_send_lag})
    return "echo shorter than " + std::to_string(echo_send_lag) + " frames at tempo 255";
  return "";
}

std::string song_file::title() const {
  // A title that fills its field has no 0 byte; find() then returns the end of the 20 bytes and
  // all of them are taken.
  const auto* end = std::find(header.begin(), header.begin() + 20, uint8_t{0});
  return std::string(header.begin(), end);
}

parse_result parse_song(std::span<const uint8_t> bytes, signature_rule rule) {
  db::record_list records{};
  // Once the record list is accepted the choice is final: a database with an unusable header gives
  // its own error and is not tried again as a module.
  if (db::read_record_list(bytes.data(), bytes.size(), records)) return parse_database(bytes, records, rule);
  return parse_module(bytes, rule);
}

uint32_t arena_bytes_needed(const song_file& song, const layout_options& options) {
  uint64_t total = 0;
  // Adds the whole alignment for each block rather than the real gap, so the total is enough
  // wherever the arena's top stands. A 30-byte sample header aligned to 2 counts as 32.
  for_each_block(song, options, [&](uint64_t bytes, uint32_t alignment) { total += bytes + alignment; });
  // Held at the 32-bit maximum instead of wrapping, since a wrapped total would look like a small
  // song to the caller.
  return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
}

std::string layout_refusal(const song_file& song, const layout_options& options) {
  std::string refusal = layout_options_error(options);
  if (!refusal.empty()) return refusal;
  // song_file is a plain struct that a caller can fill or change, so its counts are tested again
  // here. More than 256 patterns would not fit the pattern table.
  if (song.num_channels != 4 && song.num_channels != 6 && song.num_channels != 8)
    return "channel count other than 4, 6 or 8";
  if (song.pattern_count < 1 || song.pattern_count > 256) return "pattern count outside 1..256";
  return "";
}

song_layout lay_out_song(arena& memory, const song_file& song, const layout_options& options) {
  song_layout out;
  // The refusal test comes first because fits() computes the echo ring from options that must
  // already be in range. Both come before the first allocation, so a refused song leaves the arena
  // as it was.
  if (!layout_refusal(song, options).empty() || !fits(memory, song, options)) {
    return out;  // state 0: nothing laid out
  }
  out.num_channels = song.num_channels;
  out.pattern_count = song.pattern_count;
  out.song_length = song.song_length;
  out.sample_rate = options.sample_rate;

  out.state = memory.allocate(player_state_extent + 1, 4);
  out.first = out.state;
  out.channels = memory.allocate(128u * song.num_channels, 4);
  out.preview = memory.allocate(128, 4);

  // Song block: the module header as it stands, then the sample header pointers.
  out.song = memory.allocate(1208, 4);
  std::memcpy(memory.at(out.song), song.header.data(), 1084);
  for (uint32_t i = 0; i < 31; ++i) {
    const song_sample& s = song.samples[i];
    const uint32_t at = memory.allocate(30, 2);
    out.sample_headers[i] = at;
    uint8_t* h = memory.at(at);
    std::memcpy(h, s.name.data(), 22);
    // The lengths go into 16-bit fields, which is why read_sample() keeps the length, loop start
    // and loop length within 65535.
    put_le16(h + 22, s.length);
    h[24] = static_cast<uint8_t>(s.finetune);
    h[25] = static_cast<uint8_t>(s.volume);
    put_le16(h + 26, s.loop_start);
    put_le16(h + 28, s.loop_len);
    // Pointer i follows the copied header: the first is at offset 1084, the last at 1204, ending
    // the block at 1208.
    put_le32(memory.at(out.song + 1084 + 4 * i), at);
  }

  // Patterns: every number the order table can hold has an entry.
  out.pattern_table = memory.allocate(256 * 4, 4);
  const uint32_t pattern_bytes = song.pattern_bytes();
  const uint32_t patterns = memory.allocate(song.pattern_count * pattern_bytes, 4);
  std::memcpy(memory.at(patterns), song.patterns.data(),
              std::min<size_t>(song.patterns.size(), size_t{song.pattern_count} * pattern_bytes));
  out.empty_pattern = memory.allocate(pattern_bytes, 4);
  for (uint32_t p = 0; p < 256; ++p) {
    // An order entry is a byte and can name any of 256 patterns. With 4 channels a pattern takes
    // 1024 bytes, so pattern 2 lies 2048 bytes in; numbers from pattern_count up share the empty
    // one.
    out.pattern_addresses[p] = p < song.pattern_count ? patterns + p * pattern_bytes : out.empty_pattern;
    put_le32(memory.at(out.pattern_table + 4 * p), out.pattern_addresses[p]);
  }

  out.sample_table = memory.allocate(31 * 4, 4);
  for (uint32_t i = 0; i < 31; ++i) {
    const song_sample& s = song.samples[i];
    // An empty sample gets no block, as in for_each_block(), and its address in sample_data stays
    // 0.
    if (s.length == 0) continue;
    out.sample_data[i] = memory.allocate(s.length, 4);
    std::memcpy(memory.at(out.sample_data[i]), s.data.data(), std::min<size_t>(s.data.size(), s.length));
    put_le32(memory.at(out.sample_table + 4 * i), out.sample_data[i]);
  }

  const auto periods = make_period_table();
  out.period_table = memory.allocate(960 * 2, 4);
  for (uint32_t i = 0; i < 960; ++i) put_le16(memory.at(out.period_table + 2 * i), periods[i]);
  const auto notes = make_note_table();
  out.note_table = memory.allocate(4096, 4);
  std::memcpy(memory.at(out.note_table), notes.data(), notes.size());
  const auto wave = make_wave_table();
  out.wave_table = memory.allocate(256, 4);
  std::memcpy(memory.at(out.wave_table), wave.data(), wave.size());
  out.step_base = compute_step_base(options.sample_rate);

  if (options.echo_ticks > 0) {
    out.echo_bytes = echo_ring_bytes(static_cast<uint16_t>(options.sample_rate), options.echo_ticks);
    out.echo_buf = memory.allocate(out.echo_bytes, 4);
  }
  out.end = memory.used();

  // The state is allocated first but stored last, because it holds the addresses of the blocks
  // placed after it. The casts to 16 bits lose nothing, since layout_refusal() has checked the
  // ranges.
  player_state st = song_start_state(static_cast<uint16_t>(options.sample_rate));
  st.wave_table = out.wave_table;
  st.echo_buf = out.echo_buf;
  st.echo_ticks = options.echo_ticks;
  st.echo_feedback = options.echo_feedback;
  st.channels = out.channels;
  st.patterns = out.pattern_table;
  st.song = out.song;
  st.preview = out.preview;
  st.period_table = out.period_table;
  st.step_base = out.step_base;
  st.note_table = out.note_table;
  st.samples = out.sample_table;
  st.order_pos = static_cast<uint16_t>(options.start_order);
  st.num_channels = static_cast<uint16_t>(song.num_channels);
  st.master_volume = static_cast<uint16_t>(options.master_volume);
  st.mode = options.pattern_loop ? 3 : 2;
  store_player_state(memory, out.state, st);

  for (uint32_t c = 0; c < song.num_channels; ++c)
    store_channel(memory, out.channels + 128 * c, channel_start_record(c, song.num_channels));
  return out;
}

std::string directive_letters(const std::array<uint8_t, 22>& name) {
  static constexpr std::pair<uint32_t, char> letters[] = {
      {directive_smooth, 'A'}, {directive_glide, 'S'}, {directive_drive, 'D'},
      {directive_filter, 'C'}, {directive_wave, 'R'},  {directive_sweep, 'W'}};
  const uint32_t flags = directive_flags(name.data());
  std::string out;
  // The table's order fixes the order of the letters, whatever the bit values: smooth and filter
  // together give "AC".
  for (const auto& [bit, letter] : letters) {
    if ((flags & bit) != 0) out += letter;
  }
  return out;
}

std::string printable_name(const std::array<uint8_t, 22>& name) {
  std::string s;
  // A 0 byte inside the name becomes a space and does not end it, unlike in title(), so text
  // stored behind a 0 stays visible.
  for (uint8_t b : name) s += (b >= 32 && b < 127) ? static_cast<char>(b) : ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

const char* source_name(song_source source) {
  return source == song_source::song_database ? "song database" : "module";
}

std::string printable_signature(const std::array<uint8_t, 1084>& header) {
  std::string signature(reinterpret_cast<const char*>(header.data() + module_file::signature_offset),
                        module_file::signature_size);
  for (auto& ch : signature) {
    if (static_cast<unsigned char>(ch) < 32 || static_cast<unsigned char>(ch) > 126) ch = '?';
  }
  return signature;
}
