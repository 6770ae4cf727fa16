#pragma once
// Laying a song out in the engine's address space.
//
// A song comes from a module file or from a song database (told apart by
// content: a database is a file whose record list the song database rule
// accepts; type and creator do not matter). parse_song() reads either
// into a song_file: the 1084 header bytes, the pattern data (missing bytes
// read as empty cells) and every sample's bytes as far as the file holds
// them, with the host's sample header values worked out. lay_out_song() then
// places everything the engine reads into an arena and fills the initial
// player_state and channel records:
//
//   player_state, channel records, preview record, song block (1084 header
//   bytes + 31 LE sample header pointers), 31 sample headers of 30 bytes,
//   pattern table (256 LE pointers), the patterns and one shared empty
//   pattern, sample table (31 LE pointers), sample data, period table,
//   note table, wave table, and the echo ring when the echo is asked for.
//
// Every address in song_layout is an arena address (0 = none). The arena
// must hold at least arena_bytes_needed() bytes beyond what it already holds.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arena.h"
#include "records.h"

// What the host asks for at the start of a song.
struct layout_options {
  uint32_t sample_rate = 44100;  // 1..65535
  bool pattern_loop = false;     // mode 3 (loop the pattern) instead of mode 2
  uint32_t start_order = 0;      // order_pos to start at, 0..127
  int32_t echo_ticks = 0;        // 0 = no echo (echo_buf 0)
  int32_t echo_feedback = 0;     // in 1/256
  uint32_t master_volume = 256;  // in 1/256, 0..65535
};

enum class song_source { module_file, song_database };

// One sample as the host lays it out (byte counts, little-endian in memory).
struct song_sample {
  std::array<uint8_t, 22> name{};  // as stored, byte 21 included
  uint32_t length = 0;             // bytes the engine may play
  uint32_t loop_start = 0;         // bytes
  uint32_t loop_len = 0;           // bytes; 0 = no loop (2 or less does not loop)
  uint32_t finetune = 0;           // 0..15
  uint32_t volume = 0;             // 0..64
  uint32_t announced_length = 0;   // 2 x the header's word count, before any cut
  uint32_t announced_loop_start = 0;  // 2 x the header's words, before any cut
  uint32_t announced_loop_len = 0;
  uint32_t missing_bytes = 0;      // announced bytes that the file lacks
  std::vector<uint8_t> data;       // length bytes of signed 8-bit sample data
};

// What a song was read from, in words: "module" or "song database".
const char* source_name(song_source source);
// The signature at bytes 1080..1083 for people, unprintable bytes as '?'.
std::string printable_signature(const std::array<uint8_t, 1084>& header);

// A sample's name for people: bytes 0..21, unprintable bytes as spaces,
// trailing spaces trimmed.
std::string printable_name(const std::array<uint8_t, 22>& name);

// The directives a sample's name switches on, as the engine reads them
// (directive_flags), in letters: A, S, D, C, R, W in that order.
std::string directive_letters(const std::array<uint8_t, 22>& name);

// A song read from a file, before it is placed in an arena.
struct song_file {
  song_source source = song_source::module_file;
  std::array<uint8_t, 1084> header{};  // module header bytes, unchanged
  uint32_t num_channels = 4;           // 4, 6 or 8, from the signature
  uint32_t pattern_count = 1;          // highest order entry + 1, 1..256
  uint32_t song_length = 0;            // header byte 950
  std::vector<uint8_t> patterns;       // pattern_count x 256 x num_channels bytes
  std::array<song_sample, 31> samples{};
  uint32_t missing_bytes = 0;  // bytes the header announces that the file lacks
  uint32_t extra_bytes = 0;    // module file: bytes beyond the announced data

  std::string title() const;  // header bytes 0..19 up to the first 0 byte
  uint32_t pattern_bytes() const { return 256u * num_channels; }
};

struct parse_result {
  std::optional<song_file> song;
  std::string error;  // set when song is empty: why the bytes are not a usable song
};

// Which module signatures parse_song() takes: the well-known ones only, or
// also any other, read by its first byte (what a user asks for by force).
enum class signature_rule { known_only, any };

// Reads a module file or a song database. Never reads past bytes' end.
// Unusable: shorter than a module header, a signature whose channel layout
// the engine cannot play ("FLT8", "TDZ1", "12CH", ...), an unknown signature
// under known_only, a song length byte outside 1..128. A file that is no
// song database is read as a module.
parse_result parse_song(std::span<const uint8_t> bytes, signature_rule rule = signature_rule::known_only);

// Every address the engine (and an emulator mapping the arena) needs.
struct song_layout {
  uint32_t state = 0;           // player_state, 232 bytes
  uint32_t channels = 0;        // num_channels records of 128 bytes
  uint32_t preview = 0;         // the preview record, 128 bytes, all 0
  uint32_t song = 0;            // song block, 1208 bytes
  std::array<uint32_t, 31> sample_headers{};  // 30 bytes each
  uint32_t pattern_table = 0;   // 256 LE pointers
  std::array<uint32_t, 256> pattern_addresses{};  // as stored in the table
  uint32_t empty_pattern = 0;   // shared by the numbers at or above pattern_count
  uint32_t sample_table = 0;    // 31 LE pointers
  std::array<uint32_t, 31> sample_data{};  // 0 for a sample of length 0
  uint32_t period_table = 0;    // 960 LE u16
  uint32_t note_table = 0;      // 4096 bytes
  uint32_t wave_table = 0;      // 256 bytes
  uint32_t step_base = 0;       // the value itself, not an address
  uint32_t echo_buf = 0;        // 0 = no echo
  uint32_t echo_bytes = 0;      // ring size in bytes (even); 0 without echo
  uint32_t first = 0;           // lowest address handed out for this song
  uint32_t end = 0;             // one past the highest address handed out

  // Metadata.
  uint32_t num_channels = 4;
  uint32_t pattern_count = 1;
  uint32_t song_length = 0;
  uint32_t sample_rate = 44100;
};

// Why lay_out_song() refuses these options, or "" when they are in range.
std::string layout_options_error(const layout_options& options);

// Arena bytes that lay_out_song() takes for this song and these options,
// alignment slack included.
uint32_t arena_bytes_needed(const song_file& song, const layout_options& options);

// Why lay_out_song() refuses these options for this song, or "" when it
// takes them: options outside their ranges (an echo shorter than 34 frames
// at tempo 255 included), a song_file with a channel count other than 4, 6,
// 8 or a pattern count outside 1..256.
std::string layout_refusal(const song_file& song, const layout_options& options);

// Places the song in the arena and fills player_state (BEX fields big-endian,
// LE fields little-endian) and the channel records. Pattern and sample bytes
// that a song_file lacks are laid out as 0. Refused (layout_refusal), or with
// fewer than arena_bytes_needed() bytes free in the arena, it lays out
// nothing and gives a song_layout whose state is 0; it never throws, since
// the web page's build has no exceptions.
song_layout lay_out_song(arena& memory, const song_file& song, const layout_options& options);
