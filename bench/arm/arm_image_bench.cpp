// Instructions and estimated core cycles per output frame of the ARM image,
// and its deepest stack use, for the paths that matter on the handheld.
// Run: arm_image_bench [--profile] [--image STEM] [modules dir]
// --image STEM measures STEM.bin (with STEM.elf for the profile) instead of
// the build's image.
// --profile adds, for the main cases, the instructions and cycles per frame
// spent in each function of the image.
//
// Each case lays a song out as the host does, plays it for a second of
// output (44100 Hz, calls of 1024 frames) in the emulated ARM925T and
// divides the executed instructions, and the cycles that the core's timing
// rules give them (arm_harness/arm9_cycles.h), by the frames written.
// Per-voice costs come from differences between cases that differ by one
// thing.
#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "arm_emulator.h"
#include "elf_reader.h"
#include "generated_songs.h"
#include "records.h"
#include "engine_host.h"
#include "song_layout.h"

namespace {

// The costs of a call with the misses of the caches (arm925_caches.h), by
// the miss cost assumed.
struct call_cost {
  uint64_t cycles = 0;  // the core's own
  uint64_t instruction_misses = 0;
  uint64_t data_misses = 0;
  uint64_t write_backs = 0;
  uint32_t code_bytes = 0;  // distinct instruction bytes run
  uint32_t code_lines = 0;  // the instruction cache lines they lie in
  uint64_t misses() const { return instruction_misses + data_misses + write_backs; }
  uint64_t with_misses(uint32_t miss_cycles) const { return cycles + misses() * miss_cycles; }
};

struct measured {
  double per_frame = 0;         // instructions
  double cycles_per_frame = 0;  // estimated core cycles, caches hit
  double missed_per_frame = 0;  // misses and write-backs a frame
  double instruction_missed_per_frame = 0;  // of them, instruction misses
  double worst_cycles = 0;       // estimated core cycles per frame of the costliest call
  int worst_call = 0;            // which call that was (0 is the first)
  call_cost worst;               // the costliest call with its misses at the assumed cost
  int worst_missed_call = 0;
  uint32_t most_code_bytes = 0;  // over every call
  uint32_t most_code_lines = 0;
  int calls = 0;
  uint32_t stack = 0;
  bool ok = false;
  double with_misses(uint32_t miss_cycles) const {
    return cycles_per_frame + missed_per_frame * miss_cycles;
  }
};

uint32_t deepest_stack = 0;
// The image measured, without its ".bin" or ".elf": the build's unless
// --image names another (an image kept from an earlier build, to set
// beside this one).
std::string image_stem = std::string(ARM_MOD_IMAGE_DIR) + "/arm_mod";
constexpr uint32_t load_address = 0x20000000u;

// A C++ symbol as written, without its parameter list.
std::string readable(const std::string& symbol) {
  int status = 0;
  char* text = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
  if (status != 0 || text == nullptr) return symbol;
  std::string out(text);
  std::free(text);
  const std::string anonymous = "(anonymous namespace)::";
  for (size_t at; (at = out.find(anonymous)) != std::string::npos;) out.erase(at, anonymous.size());
  const size_t paren = out.find('(');
  if (paren != std::string::npos) out.resize(paren);
  // A template's return type stands before its name: keep the name.
  size_t name_start = 0;
  int depth = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '<') ++depth;
    if (out[i] == '>') --depth;
    if (out[i] == ' ' && depth == 0) name_start = i + 1;
  }
  return out.substr(name_start);
}

// The image's functions by address, to attribute executed blocks. The
// frames a hand-written run writes out are marked in the ELF by local labels
// NAME.frames and NAME.frames_end: from the first the blocks count as
// "NAME frames", from the second as the function around them again.
struct function_map {
  std::vector<std::pair<uint32_t, std::string>> starts;  // sorted by offset
  function_map() {
    elf::elf_file f;
    if (!f.load(image_stem + ".elf")) return;
    std::vector<std::pair<uint32_t, std::string>> ends;
    for (const auto& sym : f.symbols()) {
      if ((sym.info & 0xfu) == 2u && sym.size > 0) starts.emplace_back(sym.value, readable(sym.name));
    }
    std::sort(starts.begin(), starts.end());
    const std::vector<std::pair<uint32_t, std::string>> functions = starts;
    for (const auto& sym : f.symbols()) {
      if ((sym.info & 0xfu) != 0u) continue;  // STT_NOTYPE: labels
      const std::string& n = sym.name;
      const auto dot = n.rfind('.');
      if (dot == std::string::npos || dot == 0) continue;
      if (n.compare(dot, std::string::npos, ".frames") == 0) {
        starts.emplace_back(sym.value, n.substr(0, dot) + " frames");
      } else if (n.compare(dot, std::string::npos, ".frames_end") == 0) {
        auto it = std::upper_bound(functions.begin(), functions.end(),
                                   std::make_pair(sym.value, std::string("\xff")));
        if (it != functions.begin()) starts.emplace_back(sym.value, std::prev(it)->second);
      }
    }
    std::sort(starts.begin(), starts.end());
  }
  const std::string& name(uint32_t offset) const {
    static const std::string unknown = "?";
    auto it = std::upper_bound(starts.begin(), starts.end(), std::make_pair(offset, std::string("\xff")));
    return it == starts.begin() ? unknown : std::prev(it)->second;
  }
};

struct function_cost {
  uint64_t instructions = 0;
  uint64_t cycles = 0;
};
using profile = std::map<std::string, function_cost>;

// Plays calls calls after the first (which starts the song), with the
// caches cold at every call (warm_caches: kept from the call before).
measured measure(const std::vector<uint8_t>& module, layout_options options,
                 const std::function<void(arena&, const song_layout&)>& setup, int calls = 43,
                 profile* by_function = nullptr, profile* worst_by_function = nullptr,
                 bool warm_caches = false, profile* worst_missed_by_function = nullptr) {
  measured m;
  parse_result parsed = parse_song(module);
  if (!parsed.song) {
    std::fprintf(stderr, "not a song: %s\n", parsed.error.c_str());
    return m;
  }
  arena memory(arena_bytes_needed(*parsed.song, options) + 64);
  song_layout layout = lay_out_song(memory, *parsed.song, options);
  if (setup) setup(memory, layout);
  static const std::vector<uint8_t> image =
      read_binary_file(image_stem + ".bin");
  arm_emulator emu(image, load_address, memory.used());
  std::memcpy(emu.arena(), memory.at(0), memory.used());
  static const function_map functions;
  bool profiling = false;
  profile this_call;
  if (by_function != nullptr) {
    emu.observe_blocks([&](uint32_t address, uint32_t count) {
      const std::string& name = functions.name(address - load_address);
      this_call[name].instructions += count;
      if (profiling) (*by_function)[name].instructions += count;
    });
    emu.count_cycles([&](uint32_t address, uint32_t cycles) {
      const std::string& name = functions.name(address - load_address);
      this_call[name].cycles += cycles;
      if (profiling) (*by_function)[name].cycles += cycles;
    });
  } else {
    emu.count_cycles();
  }
  emu.count_cache_misses(!warm_caches);
  uint64_t instructions = 0, cycles = 0, frames = 0, missed = 0, instruction_missed = 0;
  // The first call starts the song (its first row); it is left out.
  for (int i = 0; i <= calls; ++i) {
    arm_call_result r = emu.main_callback(layout.state, 0, 1024);
    if (!r.ok) {
      std::fprintf(stderr, "fault: %s\n", r.fault.c_str());
      return m;
    }
    m.stack = std::max(m.stack, r.stack_used);
    const call_cost this_cost{r.cycles, r.instruction_misses, r.data_misses, r.write_backs,
                         r.code_bytes, r.code_lines};
    if (this_cost.with_misses(arm9::assumed_miss_cycles) > m.worst.with_misses(arm9::assumed_miss_cycles)) {
      m.worst = this_cost;
      m.worst_missed_call = i;
      if (worst_missed_by_function != nullptr) {
        *worst_missed_by_function = this_call;
        for (auto& [name, cost] : *worst_missed_by_function) {  // per 1000 frames
          cost.instructions = cost.instructions * 1000 / 1024;
          cost.cycles = cost.cycles * 1000 / 1024;
        }
      }
    }
    m.most_code_bytes = std::max(m.most_code_bytes, r.code_bytes);
    m.most_code_lines = std::max(m.most_code_lines, r.code_lines);
    // The worst call counts the first too: the handheld makes it as well.
    const double call_cycles = static_cast<double>(r.cycles) / 1024.0;
    if (call_cycles > m.worst_cycles) {
      m.worst_cycles = call_cycles;
      m.worst_call = i;
      if (worst_by_function != nullptr) {
        *worst_by_function = this_call;
        for (auto& [name, cost] : *worst_by_function) {  // per 1000 frames
          cost.instructions = cost.instructions * 1000 / 1024;
          cost.cycles = cost.cycles * 1000 / 1024;
        }
      }
    }
    this_call.clear();
    profiling = true;  // from the second call on, like the totals
    if (i == 0) continue;
    instructions += r.instructions;
    cycles += r.cycles;
    missed += this_cost.misses();
    instruction_missed += this_cost.instruction_misses;
    frames += 1024;
  }
  m.calls = calls + 1;
  m.missed_per_frame = static_cast<double>(missed) / static_cast<double>(frames);
  m.instruction_missed_per_frame =
      static_cast<double>(instruction_missed) / static_cast<double>(frames);
  deepest_stack = std::max(deepest_stack, m.stack);
  m.per_frame = static_cast<double>(instructions) / static_cast<double>(frames);
  m.cycles_per_frame = static_cast<double>(cycles) / static_cast<double>(frames);
  m.ok = true;
  if (by_function != nullptr) {
    for (auto& [name, cost] : *by_function) {  // per 1000 frames
      cost.instructions = cost.instructions * 1000 / frames;
      cost.cycles = cost.cycles * 1000 / frames;
    }
  }
  return m;
}

void print_profile(const char* what, const profile& p) {
  std::vector<std::pair<uint64_t, std::string>> rows;
  for (const auto& [name, cost] : p) rows.emplace_back(cost.cycles, name);
  std::sort(rows.rbegin(), rows.rend());
  std::printf("\n%s, per frame by function:\n   instr   cycles\n", what);
  for (const auto& [cycles, name] : rows) {
    if (cycles < 50) break;  // below 0.05 a frame
    std::printf("  %6.2f  %7.2f  %s\n", static_cast<double>(p.at(name).instructions) / 1000.0,
                static_cast<double>(cycles) / 1000.0, name.c_str());
  }
}

// Where a call's cycles go, by the part of the engine that spends them.
const char* part_of(const std::string& name) {
  auto starts = [&](const char* prefix) { return name.rfind(prefix, 0) == 0; };
  if (name.size() > 7 && name.compare(name.size() - 7, 7, " frames") == 0) {
    return starts("ramp_") ? "crossfades (ramp_frames, ramp_add_run)"
                           : "plain runs' frames (plain_chunk's, written out)";
  }
  if (name == "plain_chunk" || name == "mix_song_voices") {
    return "voice set-up (record loop, plain_chunk's tests, gains, fields)";
  }
  if (starts("ramp_")) return "crossfades (ramp_frames, ramp_add_run)";
  if (starts("pipeline_frames") || starts("voice_value") || starts("plain_frames")) {
    return "general path and partial runs (pipeline_frames, plain_frames)";
  }
  if (starts("output_frames") || starts("echo_") || starts("unity_pairs") ||
      starts("odd_unity_pairs") || starts("plain_output") || starts("render_song_frames")) {
    return "echo and output stage (with render_song_frames' chunk loop)";
  }
  if (starts("main_callback") || starts("convert_") || starts("begin_call")) {
    return "the call's start and end (main_callback, convert_all)";
  }
  return "rows and ticks (play_song, tick_boundary, worknote, effect, tables)";
}

// A profile summed by part, with the misses at the assumed cost: cycles a
// frame (the profile is per 1000 frames, the misses per frame).
void print_parts(const char* what, const profile& p, double instruction_misses,
                 double data_misses) {
  std::map<std::string, uint64_t> parts;
  for (const auto& [name, cost] : p) parts[part_of(name)] += cost.cycles;
  std::vector<std::pair<uint64_t, std::string>> rows;
  double total = 0;
  for (const auto& [part, cycles] : parts) {
    rows.emplace_back(cycles, part);
    total += static_cast<double>(cycles) / 1000.0;
  }
  std::sort(rows.rbegin(), rows.rend());
  std::printf("\n%s, cycles a frame by part:\n", what);
  for (const auto& [cycles, part] : rows) {
    std::printf("  %7.2f  %s\n", static_cast<double>(cycles) / 1000.0, part.c_str());
  }
  const double im = instruction_misses * arm9::assumed_miss_cycles;
  const double dm = data_misses * arm9::assumed_miss_cycles;
  std::printf("  %7.2f  instruction misses (%.3f a frame x %u)\n", im, instruction_misses,
              arm9::assumed_miss_cycles);
  std::printf("  %7.2f  data misses and write-backs (%.3f a frame x %u)\n", dm, data_misses,
              arm9::assumed_miss_cycles);
  std::printf("  %7.2f  in all\n", total + im + dm);
}

void set_mode(arena& memory, const song_layout& layout, int8_t mode) {
  player_state s = load_player_state(memory, layout.state);
  s.mode = mode;
  store_player_state(memory, layout.state, s);
}

// Cycles a 126 MHz core has for each output frame at 44100 Hz.
constexpr double cycles_per_output_frame = 126e6 / 44100.0;

double share(double cycles) { return 100.0 * cycles / cycles_per_output_frame; }

void row(const char* what, const measured& m) {
  if (m.ok) {
    std::printf("| %-52s | %8.1f | %8.1f | %5.1f%% | %8.1f | %5.1f%% | %5u |\n", what, m.per_frame,
                m.cycles_per_frame, share(m.cycles_per_frame),
                m.with_misses(arm9::assumed_miss_cycles),
                share(m.with_misses(arm9::assumed_miss_cycles)), m.stack);
  } else {
    std::printf("| %-52s | %8s | %8s | %6s | %8s | %6s | %5s |\n", what, "fault", "-", "-", "-",
                "-", "-");
  }
}

// Frames of the whole song by the end rule (its first return, or the end of
// a row that stops it; at most 30 minutes), worked out by the desktop engine.
uint64_t whole_song_frames(const std::vector<uint8_t>& module, const layout_options& options) {
  parse_result parsed = parse_song(module);
  if (!parsed.song) return 0;
  auto memory = std::make_unique<arena>(arena_bytes_needed(*parsed.song, options) + 64);
  const song_layout layout = lay_out_song(*memory, *parsed.song, options);
  modhost::engine_host host(std::move(memory), layout.state);
  return modhost::find_song_end(host, modhost::longest_song_seconds * options.sample_rate);
}

struct song_run {
  std::string name;
  uint64_t frames = 0;
  measured cold;
  measured warm;
};

}  // namespace

int main(int argc, char** argv) {
  bool want_profile = false;
  std::string modules = std::string(MODTRACKER_SHARED_DIR) + "/modules";
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--profile") {
      want_profile = true;
    } else if (std::string(argv[i]) == "--image" && i + 1 < argc) {
      image_stem = argv[++i];
    } else {
      modules = argv[i];
    }
  }
  layout_options plain;
  layout_options echo;
  echo.echo_ticks = 4;
  echo.echo_feedback = 128;

  const auto silent4 = plain_song(4, "silent", 0);
  const auto silent8 = plain_song(8, "silent", 0);
  auto idle = [](arena& a, const song_layout& l) { set_mode(a, l, 0); };

  std::printf("Caches: %u KB instructions, %u KB data, %u-byte lines, %u ways, LRU; data write-back,\n"
              "read-allocate; empty at every call; %u cycles a miss or write-back (arm925_caches.h).\n\n",
              arm9::arm925_instruction_cache.bytes / 1024, arm9::arm925_data_cache.bytes / 1024,
              arm9::arm925_data_cache.line_bytes, arm9::arm925_data_cache.ways,
              arm9::assumed_miss_cycles);
  std::printf("| case (44100 Hz, calls of 1024 frames)                | instr/frame | cycles/frame | of 126 MHz | with misses | of 126 MHz | stack |\n");
  std::printf("|------------------------------------------------------|---------:|---------:|-------:|---------:|-------:|------:|\n");
  const measured idle_plain = measure(silent4, plain, idle);
  const measured idle_echo = measure(silent4, echo, idle);
  row("idle, no echo", idle_plain);
  row("idle with echo", idle_echo);
  const measured s4 = measure(silent4, plain, nullptr);
  const measured s8 = measure(silent8, plain, nullptr);
  row("song, 4 silent channels, no echo", s4);
  row("song, 8 silent channels, no echo", s8);
  const measured v1 = measure(plain_song(4, "plain", 1), plain, nullptr);
  const measured v4 = measure(plain_song(4, "plain", 4), plain, nullptr);
  const measured d1 = measure(plain_song(4, "@ACDRSW", 1), plain, nullptr);
  const measured v8 = measure(plain_song(8, "plain", 8), echo, nullptr);
  // Two passes of the song's two patterns, its first call left out.
  const measured g4 = measure(directive_song(4), plain, nullptr, 430);
  row("song, 1 plain voice + 3 silent, no echo", v1);
  row("song, 4 plain voices, no echo", v4);
  row("song, 1 voice with every directive + 3 silent", d1);
  row("song, 8 plain voices, echo", v8);
  row("song, 4 voices with directives and 8xy as songs use them", g4);
  const measured every8 = measure(every_command_song(8), echo, nullptr, 215);
  row("generated 8-channel song, every command, echo", every8);

  // Every real song of the folder with echo, whole (find_song_end): the
  // mean and the costliest single call (a call is 1024 frames, 23 ms at
  // 44100 Hz), caches cold at every call and, beside it, warm. The songs
  // run four at a time, one emulator each.
  std::vector<std::string> songs;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(modules, error)) {
    if (entry.is_regular_file()) songs.push_back(entry.path().filename().string());
  }
  std::sort(songs.begin(), songs.end());
  std::vector<song_run> runs;
  for (const std::string& name : songs) {
    const auto bytes = read_binary_file(modules + "/" + name);
    if (bytes.empty() || !parse_song(bytes).song) continue;
    runs.push_back({name, whole_song_frames(bytes, echo), {}, {}});
  }
  {
    std::vector<std::thread> workers;
    size_t next = 0;
    std::mutex taking;
    for (unsigned w = 0; w < 4; ++w) {
      workers.emplace_back([&] {
        for (;;) {
          size_t i;
          {
            std::lock_guard<std::mutex> lock(taking);
            if (next == runs.size()) return;
            i = next++;
          }
          song_run& run = runs[i];
          const auto bytes = read_binary_file(modules + "/" + run.name);
          const int calls = static_cast<int>(std::max<uint64_t>(1, (run.frames + 1023) / 1024)) - 1;
          run.cold = measure(bytes, echo, nullptr, std::max(calls, 1));
          run.warm = measure(bytes, echo, nullptr, std::max(calls, 1), nullptr, nullptr, true);
        }
      });
    }
    for (auto& w : workers) w.join();
  }
  double real_low = 0, real_high = 0, worst_call = 0;
  std::string worst_song;
  std::printf("\n| real song, echo, whole (calls of 1024 frames) | calls | mean | with misses | of 126 MHz | worst call | of 126 MHz | at call | I misses | D misses | write-backs | with misses | of 126 MHz | half cost | twice | warm | at call | code bytes | lines | stack |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const song_run& run : runs) {
    const measured& m = run.cold;
    if (!m.ok) continue;
    const call_cost& w = m.worst;
    auto per_frame = [&](uint32_t miss_cycles) {
      return static_cast<double>(w.with_misses(miss_cycles)) / 1024.0;
    };
    const double warm_worst = static_cast<double>(run.warm.worst.with_misses(arm9::assumed_miss_cycles)) / 1024.0;
    std::printf("| %s | %d | %.1f | %.1f | %.1f%% | %.1f | %.1f%% | %d | %llu | %llu | %llu | %.1f | %.1f%% | %.1f | %.1f | %.1f | %d | %u | %u | %u |\n",
                run.name.c_str(), m.calls, m.cycles_per_frame,
                m.with_misses(arm9::assumed_miss_cycles),
                share(m.with_misses(arm9::assumed_miss_cycles)), m.worst_cycles,
                share(m.worst_cycles), m.worst_call,
                static_cast<unsigned long long>(w.instruction_misses),
                static_cast<unsigned long long>(w.data_misses),
                static_cast<unsigned long long>(w.write_backs),
                per_frame(arm9::assumed_miss_cycles), share(per_frame(arm9::assumed_miss_cycles)),
                per_frame(arm9::assumed_miss_cycles / 2), per_frame(arm9::assumed_miss_cycles * 2),
                warm_worst, m.worst_missed_call, w.code_bytes, w.code_lines, m.stack);
    deepest_stack = std::max(deepest_stack, std::max(m.stack, run.warm.stack));
    const double mean = m.with_misses(arm9::assumed_miss_cycles);
    real_low = real_low == 0 ? mean : std::min(real_low, mean);
    real_high = std::max(real_high, mean);
    if (per_frame(arm9::assumed_miss_cycles) > worst_call) {
      worst_call = per_frame(arm9::assumed_miss_cycles);
      worst_song = run.name;
    }
  }
  uint32_t most_code = 0, most_lines = 0;
  for (const song_run& run : runs) {
    most_code = std::max(most_code, run.cold.most_code_bytes);
    most_lines = std::max(most_lines, run.cold.most_code_lines);
  }
  std::printf("\n  most code a call of a real song runs: %u bytes in %u lines of the instruction cache's %u\n",
              most_code, most_lines,
              arm9::arm925_instruction_cache.bytes / arm9::arm925_instruction_cache.line_bytes);
  // Per-voice figures in one unit (instructions or cycles) of the cases.
  auto derived = [&](const char* unit, double measured::*per) {
    const double silent = (s8.*per - s4.*per) / 4.0;
    std::printf("\nDerived (%s per frame):\n", unit);
    std::printf("  echo and output, idle path:      %6.1f  (idle with echo)\n", idle_echo.*per);
    std::printf("  output alone, idle path:         %6.1f  (idle without echo)\n", idle_plain.*per);
    std::printf("  silent channel:                  %6.1f  ((8 silent - 4 silent) / 4)\n", silent);
    std::printf("  plain sounding voice (1 voice):  %6.1f  (1 voice - 4 silent, + one silent)\n",
                v1.*per - s4.*per + silent);
    std::printf("  plain voice, from 4 voices:      %6.1f  ((4 voices - 4 silent) / 4 + one silent)\n",
                (v4.*per - s4.*per) / 4.0 + silent);
    std::printf("  voice with every directive:      %6.1f\n", d1.*per - s4.*per + silent);
    const double general = (g4.*per - s4.*per) / 4.0 + silent;
    const double plain_voice = (v4.*per - s4.*per) / 4.0 + silent;
    std::printf("  voice of the directive song:     %6.1f  ((directive song - 4 silent) / 4 + one silent),"
                " %.2f times a plain voice from 4 voices\n",
                general, general / plain_voice);
  };
  derived("instructions", &measured::per_frame);
  derived("estimated cycles", &measured::cycles_per_frame);
  std::printf("\n  deepest stack over all cases:    %u bytes\n", deepest_stack);
  std::printf("\nShare of a 126 MHz core at 44100 Hz (%.0f cycles a frame), estimated cycles:\n",
              cycles_per_output_frame);
  if (real_high > 0) {
    std::printf("  real songs with echo, mean with misses: %.1f%% to %.1f%%\n",
                100.0 * real_low / cycles_per_output_frame, 100.0 * real_high / cycles_per_output_frame);
    std::printf("  worst call of a real song with misses: %.1f%% (%s)\n",
                100.0 * worst_call / cycles_per_output_frame, worst_song.c_str());
  }
  std::printf("  8 plain voices with echo:        %.1f%%\n",
              100.0 * v8.cycles_per_frame / cycles_per_output_frame);
  std::printf("  8-channel song, every command:   %.1f%%\n",
              100.0 * every8.cycles_per_frame / cycles_per_output_frame);
  if (want_profile) {
    profile p;
    measure(silent4, echo, idle, 43, &p);
    print_profile("idle with echo", p);
    p.clear();
    measure(plain_song(4, "plain", 1), plain, nullptr, 43, &p);
    print_profile("song, 1 plain voice + 3 silent, no echo", p);
    p.clear();
    measure(plain_song(4, "@ACDRSW", 1), plain, nullptr, 43, &p);
    print_profile("song, 1 voice with every directive + 3 silent", p);
    p.clear();
    measure(directive_song(4), plain, nullptr, 430, &p);
    print_profile("song, 4 voices with directives and 8xy as songs use them", p);
    p.clear();
    measure(plain_song(8, "plain", 8), echo, nullptr, 43, &p);
    print_profile("song, 8 plain voices, echo", p);
    // The echo and output stage is output_frames and the loops it calls.
    function_cost stage;
    for (const auto& [name, cost] : p) {
      if (name == "output_frames" || name.rfind("echo_", 0) == 0) {
        stage.instructions += cost.instructions;
        stage.cycles += cost.cycles;
      }
    }
    // The three real songs with the costliest means (with misses), whole
    // and in their costliest calls with misses: by function, and by part
    // with the misses beside the parts.
    std::vector<const song_run*> busiest;
    for (const song_run& run : runs) {
      if (run.cold.ok) busiest.push_back(&run);
    }
    std::sort(busiest.begin(), busiest.end(), [](const song_run* a, const song_run* b) {
      return a->cold.with_misses(arm9::assumed_miss_cycles) >
             b->cold.with_misses(arm9::assumed_miss_cycles);
    });
    if (busiest.size() > 3) busiest.resize(3);
    struct song_profile {
      profile whole, worst;
      measured m;
    };
    std::vector<song_profile> profiles(busiest.size());
    {
      std::vector<std::thread> workers;
      for (size_t i = 0; i < busiest.size(); ++i) {
        workers.emplace_back([&, i] {
          const auto bytes = read_binary_file(modules + "/" + busiest[i]->name);
          const int calls = static_cast<int>((busiest[i]->frames + 1023) / 1024) - 1;
          profiles[i].m = measure(bytes, echo, nullptr, std::max(calls, 1), &profiles[i].whole,
                                  nullptr, false, &profiles[i].worst);
        });
      }
      for (auto& w : workers) w.join();
    }
    for (size_t i = 0; i < busiest.size(); ++i) {
      const std::string& name = busiest[i]->name;
      const measured& m = profiles[i].m;
      const std::string worst = "real song " + name + ", echo, its costliest call with misses (call " +
                                std::to_string(m.worst_missed_call) + ")";
      print_profile(("real song " + name + ", echo, whole").c_str(), profiles[i].whole);
      print_profile(worst.c_str(), profiles[i].worst);
      print_parts(("real song " + name + ", echo, whole").c_str(), profiles[i].whole,
                  m.instruction_missed_per_frame,
                  m.missed_per_frame - m.instruction_missed_per_frame);
      print_parts(worst.c_str(), profiles[i].worst,
                  static_cast<double>(m.worst.instruction_misses) / 1024.0,
                  static_cast<double>(m.worst.data_misses + m.worst.write_backs) / 1024.0);
    }
    std::printf("\n  echo and output stage, song path (8 plain voices, echo): %.1f instructions, "
                "%.1f cycles per frame\n",
                static_cast<double>(stage.instructions) / 1000.0,
                static_cast<double>(stage.cycles) / 1000.0);
  }
  return 0;
}
