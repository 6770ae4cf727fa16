// The engine alone on a block of random bytes, in whatever mode they hold.
// Input: frame_count (4 bytes, little-endian, of which the engine takes the
// low 16 bits; the harness keeps at most 2,047 of those frames, since a
// tick_len of 1 is 256 tick boundaries a frame, each running every channel's
// effect, and 4 calls of 65,535 such frames take half a minute under the
// sanitizers: the cost per frame is what must stay bounded, and it is the
// same in a short call), the address of player_state (4 bytes, taken modulo the
// arena), the number of calls - 1 (1 byte, 0..3), a byte whose low bit asks
// for room (zeros after the contents) for 65,535 channel records, so that a
// wild channel count finds its array in reach, 2 bytes unused, then the
// arena's contents from address 0. Every pointer in the block resolves into
// the arena or into the scratch block of wild addresses, so under the
// sanitizers nothing the engine reads or writes may escape those (or the
// output buffer of exactly frame_count frames), and every call must end.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "arena.h"
#include "main_callback.h"

namespace {

constexpr std::size_t header_bytes = 12;
constexpr std::uint32_t room_for_every_channel = 65535u * 128u;

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < header_bytes) return 0;
  const std::uint32_t frame_count = le32(data) & 0xFFFF07FFu;
  const std::uint32_t image = static_cast<std::uint32_t>(size - header_bytes);
  const std::uint32_t room = (data[9] & 1u) != 0 ? room_for_every_channel : 0;
  arena memory(std::max<std::uint32_t>(image, 256) + room);
  std::memcpy(memory.at(0), data + header_bytes, image);
  const std::uint32_t state = le32(data + 4) % memory.capacity();
  const int calls = 1 + data[8] % 4;

  const std::uint32_t n = frame_count & 0xFFFFu;
  std::vector<std::int16_t> out(2 * std::size_t{n});
  for (int c = 0; c < calls; ++c) {
    main_callback_in(memory.space(), state, 0, out.data(), frame_count);
  }
  return 0;
}
