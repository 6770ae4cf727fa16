/*
 * Each call copies the host arena and a freshly filled output buffer into the emulators, runs the
 * desktop engine on the host's own arena, then runs the image and compares result, output and
 * arena in that order. The copy must come first, because the desktop engine changes the host arena
 * in place. Since the host arena is the source for every call, records edited between calls reach
 * both sides. The first difference ends the call with a failure that says where it lies.
 */
#include "twin_run.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "main_callback.h"

namespace {
constexpr uint32_t guard_frames = 16;  // compared beyond the last frame as well
}

const std::vector<uint8_t>& arm_mod_image() {
  static const std::vector<uint8_t> image =
      read_binary_file(std::string(ARM_MOD_IMAGE_DIR) + "/arm_mod.bin");
  return image;
}

twin_run::twin_run(arena& memory, uint32_t state_address, const std::vector<uint8_t>& image,
                   const std::vector<uint32_t>& load_addresses, std::vector<named_region> regions)
    : memory_(memory), state_(state_address), regions_(std::move(regions)) {
  for (uint32_t at : load_addresses) {
    emulators_.push_back(std::make_unique<arm_emulator>(image, at, memory.used()));
  }
  last_instructions_.assign(emulators_.size(), 0);
}

std::string twin_run::where(uint32_t address) const {
  std::ostringstream out;
  for (const auto& r : regions_) {
    // The subtraction cannot wrap after the first test, and comparing the offset avoids an address
    // + size that could overflow. Where regions overlap, the first listed gives the name.
    if (address >= r.address && address - r.address < r.size) {
      out << r.name << " + " << (address - r.address);
      return out.str();
    }
  }
  out << "arena address " << address;
  return out.str();
}

::testing::AssertionResult twin_run::call(uint32_t frame_count, uint32_t stream) {
  ++calls_;
  const uint32_t n = frame_count & 0xffffu;
  // A frame is 4 bytes, two 16-bit values: a call of 5 frames fills and compares 21 frames, or 42
  // values.
  const uint32_t frames = std::min(n + guard_frames, arm_emulator::output_size / 4u);
  std::vector<int16_t> before(2u * frames);
  for (auto& v : before) {
    // The seed carries over between calls, so the fill differs from call to call yet repeats from
    // run to run.
    seed_ = seed_ * 1103515245u + 12345u;
    v = static_cast<int16_t>(seed_ >> 16);
  }
  // Everything the guest maps of the arena is compared: what the host
  // handed out, and the rest of the last page (or the arena's spare bytes),
  // where a stray write would land.
  const uint32_t used = memory_.used();
  for (auto& emu : emulators_) {
    if (used > emu->arena_size()) {
      return ::testing::AssertionFailure() << "the arena grew after the emulators were made";
    }
    // The mapping may reach past the host arena's capacity; that remainder is zeroed here, so a
    // nonzero byte there afterwards is a stray write.
    const uint32_t shared = std::min(emu->arena_size(), memory_.capacity());
    std::memcpy(emu->arena(), memory_.at(0), shared);
    std::memset(emu->arena() + shared, 0, emu->arena_size() - shared);
    std::memcpy(emu->output(), before.data(), before.size() * 2u);
  }

  native_out_ = before;
  const int32_t native_result =
      main_callback_in(memory_.space(), state_, stream, native_out_.data(), frame_count);
  if (native_result != 0) {
    return ::testing::AssertionFailure() << "call " << calls_ << ": native result " << native_result;
  }

  for (size_t e = 0; e < emulators_.size(); ++e) {
    arm_emulator& emu = *emulators_[e];
    const arm_call_result r = emu.main_callback(state_, stream, frame_count);
    const std::string label = "call " + std::to_string(calls_) + " (" + std::to_string(n) +
                              " frames), image at " + std::to_string(emu.load_address());
    if (!r.ok) return ::testing::AssertionFailure() << label << ": " << r.fault;
    if (r.r0 != native_result) {
      return ::testing::AssertionFailure() << label << ": result " << r.r0;
    }
    // Stored before the comparisons, so the counts are there even when one fails.
    last_instructions_[e] = r.instructions;
    deepest_stack_ = std::max(deepest_stack_, r.stack_used);
    if (std::memcmp(emu.output(), native_out_.data(), native_out_.size() * 2u) != 0) {
      size_t i = 0;
      int16_t guest = 0;
      for (; i < native_out_.size(); ++i) {
        std::memcpy(&guest, emu.output() + 2 * i, 2);
        if (guest != native_out_[i]) break;
      }
      // Values alternate left and right: i = 7 is frame 3, right.
      return ::testing::AssertionFailure()
             << label << ": output differs first at frame " << i / 2 << (i % 2 ? " right" : " left")
             << ": native " << native_out_[i] << ", image " << guest;
    }
    const uint32_t mapped = emu.arena_size();
    const uint32_t shared = std::min(mapped, memory_.capacity());
    // Past the shared part the expected byte is 0, as filled above, so one scan covers the whole
    // mapping.
    auto native_byte = [&](uint32_t a) { return a < shared ? memory_.at(0)[a] : uint8_t{0}; };
    if (std::memcmp(emu.arena(), memory_.at(0), shared) != 0 ||
        std::any_of(emu.arena() + shared, emu.arena() + mapped, [](uint8_t b) { return b != 0; })) {
      uint32_t a = 0;
      while (a < mapped && emu.arena()[a] == native_byte(a)) ++a;
      return ::testing::AssertionFailure()
             << label << ": arena differs first at " << where(a) << ": native "
             << int{native_byte(a)} << ", image " << int{emu.arena()[a]};
    }
  }
  return ::testing::AssertionSuccess();
}
