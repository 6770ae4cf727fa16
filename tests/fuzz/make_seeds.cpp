// Writes the seeds of the four harnesses into a folder, from the songs the
// tests generate and from any module files named on the command line:
//   mod2pdb/  the modules            pdb2mod/  their song databases
//   song/     option bytes + module or database, in a few option sets
//   fix/      the modules and their song databases
//   engine/   blocks of songs laid out and played a little, in every mode
// usage: make_seeds OUT_DIR [MODULE...]
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "generated_songs.h"
#include "arena.h"
#include "converter_checks.h"
#include "main_callback.h"
#include "mod2pdb/write_song_database.h"
#include "records.h"
#include "song_layout.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

void put(const fs::path& path, const bytes& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

bytes slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The options of the song harness (see song_fuzz.cpp), before the song.
bytes with_options(const bytes& song, std::uint8_t flags, std::uint32_t rate, std::uint8_t echo_ticks) {
  bytes b{flags, static_cast<std::uint8_t>(echo_ticks - 1), 160, static_cast<std::uint8_t>(rate >> 8),
          static_cast<std::uint8_t>(rate), 0, 1, 0};
  b.insert(b.end(), song.begin(), song.end());
  return b;
}

void put_le32(bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Blocks for the engine harness: the song laid out with an echo and room for
// a render copy, played for a few calls, then set to each mode in turn.
void engine_seeds(const fs::path& dir, const std::string& name, const bytes& module) {
  const parse_result parsed = parse_song(module);
  if (!parsed.song) return;
  layout_options options;
  options.echo_ticks = 2;
  options.echo_feedback = 128;
  constexpr std::uint32_t copy_bytes = 60001;
  arena memory(arena_bytes_needed(*parsed.song, options) + copy_bytes + 64);
  const song_layout layout = lay_out_song(memory, *parsed.song, options);
  const std::uint32_t copy = memory.allocate(copy_bytes);
  if (memory.used() > (1u << 20)) return;  // too large to mutate well

  std::vector<std::int16_t> out(2 * 1024);
  for (int c = 0; c < 8; ++c) main_callback_in(memory.space(), layout.state, 0, out.data(), 1024);

  struct variant {
    const char* what;
    std::int8_t mode;
    std::int32_t capture_count;
  } variants[] = {{"idle", 0, 60000}, {"preview", 1, 60000}, {"song", 2, 60000},
                  {"loop", 3, 60000}, {"capture", 2, 59000}};
  for (const variant& v : variants) {
    player_state st = load_player_state(memory, layout.state);
    st.mode = v.mode;
    st.capture_count = v.capture_count;
    st.capture_buf = copy;
    st.render_buf = copy;
    st.render_pos = 100;
    st.render_step = 3;
    st.preview = layout.channels;  // a live record, as the host might hand over
    store_player_state(memory, layout.state, st);
    bytes seed;
    put_le32(seed, 1024);
    put_le32(seed, layout.state);
    seed.insert(seed.end(), {3, 0, 0, 0});
    seed.insert(seed.end(), memory.at(0), memory.at(0) + memory.used());
    put(dir / (name + "-" + v.what), seed);
  }

  // The song again, its block naming 65,535 channels with ticks of 1/256
  // frame and no row due (no tempo command comes to lengthen them), with
  // room for the array: each call takes the first 8.
  player_state st = load_player_state(memory, layout.state);
  st.mode = 2;
  st.capture_count = 60000;
  st.num_channels = 65535;
  st.tick_len = 1;
  st.tick_count = 0x7fffffff;
  store_player_state(memory, layout.state, st);
  bytes seed;
  put_le32(seed, 64);
  put_le32(seed, layout.state);
  seed.insert(seed.end(), {3, 1, 0, 0});
  seed.insert(seed.end(), memory.at(0), memory.at(0) + memory.used());
  put(dir / (name + "-wild-channels"), seed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_seeds OUT_DIR [MODULE...]\n");
    return 2;
  }
  const fs::path out = argv[1];
  for (const char* harness : {"mod2pdb", "pdb2mod", "song", "engine", "fix"}) fs::create_directories(out / harness);

  std::vector<std::pair<std::string, bytes>> modules;
  for (int channels : {4, 6, 8}) {
    modules.emplace_back("every-command-" + std::to_string(channels), every_command_song(channels));
  }
  modules.emplace_back("plain-4", plain_song(4, "@ASDCRW", 4));
  modules.emplace_back("plain-8", plain_song(8, "x", 3));
  for (int i = 2; i < argc; ++i) modules.emplace_back(fs::path(argv[i]).stem().string(), slurp(argv[i]));

  for (const auto& [name, module] : modules) {
    put(out / "mod2pdb" / (name + ".mod"), module);
    const auto made = fuzz::convert_one("*.mod", write_song_database, "song.mod", module.data(), module.size());
    bytes database = made.empty() ? bytes{} : made[0].contents;
    if (!database.empty()) put(out / "pdb2mod" / (name + ".pdb"), database);
    put(out / "fix" / (name + ".mod"), module);
    if (!database.empty()) put(out / "fix" / (name + ".pdb"), database);
    put(out / "song" / (name + "-mod"), with_options(module, 0, 44100, 1));
    put(out / "song" / (name + "-loop-echo"), with_options(module, 3, 22050, 3));
    if (!database.empty()) put(out / "song" / (name + "-pdb"), with_options(database, 2, 8000, 8));
    engine_seeds(out / "engine", name, module);
  }
  std::printf("seeds for %zu songs in %s\n", modules.size(), out.c_str());
  return 0;
}
