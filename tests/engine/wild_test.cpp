// Blocks full of random bytes: whatever the shared records hold, a call
// stays inside the arena and the scratch block and ends. Guard bytes around
// both show any write that lands beside them; the sanitizer builds check
// every access besides.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "address_space.h"
#include "main_callback.h"
#include "player_state.h"

namespace {

// The engine's memory laid out in one host block: guard, arena, guard,
// scratch, guard. Arena address a is byte a of the arena part.
class guarded_memory {
 public:
  static constexpr uint32_t guard = 4096;
  static constexpr uint8_t guard_byte = 0xA5;

  explicit guarded_memory(uint32_t size)
      : size_(size), bytes_(guard + size + guard + scratch_minimum + guard, guard_byte) {
    std::fill(at(0), at(0) + size + guard + scratch_minimum, uint8_t{0});
    std::fill(at(0) + size, at(0) + size + guard, guard_byte);
  }

  uint32_t capacity() const { return size_; }
  uint8_t* at(uint32_t address) { return bytes_.data() + guard + address; }
  template <class T> T* as(uint32_t address) { return reinterpret_cast<T*>(at(address)); }
  address_space space() { return {at(0), size_, at(0) + size_ + guard, scratch_minimum}; }

  // Every guard byte still holds what it was filled with.
  bool guards_intact() const {
    const auto intact = [&](size_t from, size_t count) {
      return std::all_of(bytes_.begin() + static_cast<std::ptrdiff_t>(from),
                         bytes_.begin() + static_cast<std::ptrdiff_t>(from + count),
                         [](uint8_t b) { return b == guard_byte; });
    };
    const size_t after_arena = guard + size_t{size_};
    const size_t after_scratch = after_arena + guard + scratch_minimum;
    return intact(0, guard) && intact(after_arena, guard) && intact(after_scratch, guard);
  }

 private:
  uint32_t size_;
  std::vector<uint8_t> bytes_;
};

struct wild_world {
  guarded_memory memory{1u << 18};
  std::mt19937 rng;
  uint32_t state = 0;

  uint32_t next() { return static_cast<uint32_t>(rng()); }

  explicit wild_world(uint32_t seed) : rng(seed) {
    for (uint32_t i = 16; i < memory.capacity() - 64; ++i) memory.at(i)[0] = static_cast<uint8_t>(next());
    state = 16 + 4 * (next() % 1000);
  }
  // An address inside the arena, or a random one.
  uint32_t somewhere(uint32_t alignment) {
    if (next() % 4 == 0) return next();
    return (16 + next() % (memory.capacity() - 16)) & ~(alignment - 1);
  }
  void put32(uint32_t offset, uint32_t value, bool big) {
    uint8_t* p = memory.at(state) + offset;
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (big ? 24 - 8 * i : 8 * i));
  }
};

void shake(int8_t (*pick_mode)(std::mt19937&), uint32_t seed) {
  for (uint32_t round = 0; round < 40; ++round) {
    wild_world w(seed + round);
    player_state* st = w.memory.as<player_state>(w.state);
    for (int call = 0; call < 6; ++call) {
      st->mode = pick_mode(w.rng);
      if (w.next() % 3 != 0) st->capture_count = 60000 + static_cast<int32_t>(w.next() % 100);
      if (w.next() % 2 == 0) w.put32(72, w.somewhere(4), true);    // channels
      if (w.next() % 2 == 0) w.put32(116, w.somewhere(4), true);   // preview
      if (w.next() % 2 == 0) w.put32(20, w.somewhere(2), false);   // echo_buf
      if (w.next() % 2 == 0) w.put32(8, w.somewhere(1), false);    // wave_table
      if (w.next() % 2 == 0) w.put32(56, w.somewhere(1), true);    // render_buf
      if (w.next() % 2 == 0) st->num_channels = static_cast<uint16_t>(w.next() % 12);
      // Records near the channel array and the preview point at data inside.
      for (uint32_t k = 0; k < 40; ++k) {
        const uint32_t at = w.somewhere(4);
        if (at < 16 || at > w.memory.capacity() - 128) continue;
        const uint32_t data = w.somewhere(1);
        for (int i = 0; i < 4; ++i) {
          w.memory.at(at)[76 + i] = static_cast<uint8_t>(data >> (8 * i));
        }
      }
      const uint32_t frames = w.next() % 3 == 0 ? w.next() : w.next() % 1500;
      std::vector<int16_t> buffer(2 * (frames & 0xffffu) + 2);
      for (auto& v : buffer) v = static_cast<int16_t>(w.next());
      main_callback_in(w.memory.space(), w.state, 0, buffer.data(), frames);
      ASSERT_TRUE(w.memory.guards_intact()) << "seed " << seed + round << ", call " << call;
    }
    // A wild block address lands in scratch.
    std::vector<int16_t> buffer(2 * 64);
    main_callback_in(w.memory.space(), static_cast<uint32_t>(w.next()) | 0x80000000u, 0, buffer.data(), 64);
    ASSERT_TRUE(w.memory.guards_intact()) << "seed " << seed + round << ", a wild block address";
  }
}

TEST(WildBlocks, IdlePreviewCaptureAndRenderCopyStayInside) {
  shake([](std::mt19937& r) { return static_cast<int8_t>(static_cast<int>(r() % 4) - 2 + (r() % 2)); }, 1000);
}

TEST(WildBlocks, SongModesStayInside) {
  shake([](std::mt19937& r) { return static_cast<int8_t>(2 + r() % 3); }, 5000);
}

}  // namespace
