// Byte orders of the shared records and the engine's address space.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "address_space.h"
#include "arena.h"
#include "convert.h"
#include "numbered_bytes.h"
#include "records.h"

namespace {

// One field as a byte range from the start of its record; width is the span whose byte order is
// reversed as a unit.
struct field {
  size_t offset;
  size_t width;
};

// The exchanged fields, listed by offset as the interface gives them.
const field player_exchanged[] = {{72, 4},  {76, 4},  {80, 4},  {84, 4},  {88, 4},
                                  {92, 4},  {116, 4}, {124, 4}, {128, 4}, {132, 4},
                                  {152, 4}, {156, 2}, {158, 2}, {160, 2}, {162, 2}};
// The gaps matter as much as the entries: bytes 80 to 83 and 92 to 97, for example, are not listed
// and so must stay in place.
const field preview_exchanged[] = {{72, 4}, {76, 4},  {84, 4},  {88, 4},
                                   {98, 2}, {100, 2}, {102, 2}, {104, 2}};

// N is deduced from the table, so a new entry needs no count elsewhere. Each field must lie within
// size, because covered is indexed without a bounds check.
template <size_t N>
void expect_exchanged(const uint8_t* before, const uint8_t* after, size_t size,
                      const field (&fields)[N]) {
  std::vector<bool> covered(size, false);
  for (const field& f : fields) {
    for (size_t i = 0; i < f.width; ++i) {
      // For the field {156, 2} this compares after[156] with before[157] and after[157] with
      // before[156].
      EXPECT_EQ(after[f.offset + i], before[f.offset + f.width - 1 - i]) << "offset " << f.offset;
      covered[f.offset + i] = true;
    }
  }
  // Without this pass a conversion that also swapped an unlisted field would go unnoticed.
  for (size_t i = 0; i < size; ++i) {
    if (!covered[i]) {
      EXPECT_EQ(after[i], before[i]) << "byte " << i << " moved";
    }
  }
}

TEST(ByteExchange, ConvertAllReversesExactlyItsFifteenFields) {
  const player_state before = numbered<player_state>();
  player_state s = before;
  convert_all(&s);
  expect_exchanged(reinterpret_cast<const uint8_t*>(&before), reinterpret_cast<const uint8_t*>(&s),
                   sizeof s, player_exchanged);
  // Reversing twice is the identity, so the second call must restore every byte.
  convert_all(&s);
  EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
}

TEST(ByteExchange, ConvertChannelReversesExactlyItsEightFields) {
  const channel_state before = numbered<channel_state>();
  channel_state c = before;
  convert_channel(&c);
  expect_exchanged(reinterpret_cast<const uint8_t*>(&before), reinterpret_cast<const uint8_t*>(&c),
                   sizeof c, preview_exchanged);
  convert_channel(&c);
  EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0);
}

// Address 0 is rejected even though the arena has bytes there. 4092 + 4 ends exactly at 4096 and
// fits, while 4093 + 4 does not. A zero length is accepted at the end itself but not one past it.
// 0xfffffff0 + 32 would wrap to 16 in 32-bit arithmetic and must still count as outside. 102 is a
// multiple of 2 but not of 4.
TEST(AddressSpace, WildAddressesLandInScratch) {
  arena a(4096);
  const address_space s = a.space();
  EXPECT_GE(s.scratch_size, scratch_minimum);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s.scratch) % 16, 0u);
  const struct {
    uint32_t address, length, alignment;
    bool inside;
  } cases[] = {
      {100, 16, 4, true},   {0, 4, 1, false},         {4092, 4, 4, true},
      {4093, 4, 1, false},  {4096, 0, 1, true},       {4097, 0, 1, false},
      {0xfffffff0u, 32, 1, false}, {102, 4, 4, false}, {102, 4, 2, true},
  };
  for (const auto& c : cases) {
    uint8_t* p = resolve(s, c.address, c.length, c.alignment);
    EXPECT_EQ(p, c.inside ? a.at(c.address) : s.scratch) << c.address << "+" << c.length;
  }
  // A request larger than the scratch area has nowhere to fall back to, so the result is null.
  EXPECT_EQ(resolve(s, 0, s.scratch_size + 1), nullptr);
}

}  // namespace
