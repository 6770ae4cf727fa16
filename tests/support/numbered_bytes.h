#pragma once
// A record whose every byte differs from its neighbours (byte i is i x 7 + 1),
// so that a field read or written at the wrong offset, or in the wrong byte
// order, shows in a comparison.

#include <cstddef>
#include <cstdint>

template <class Record>
Record numbered() {
  Record r;
  auto* bytes = reinterpret_cast<uint8_t*>(&r);
  for (size_t i = 0; i < sizeof r; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return r;
}
