#include "module_builder.h"

#include <algorithm>
#include <cstring>

#include "format/module_file.h"

namespace test_modules {

std::uint32_t pattern_size(const module_plan& plan) {
  const auto reading = module_file::read_signature(reinterpret_cast<const std::uint8_t*>(plan.signature.data()));
  return module_file::pattern_size(reading.channels != 0 ? reading.channels : 4);
}

std::uint32_t pattern_count(const module_plan& plan) {
  return std::uint32_t{*std::max_element(plan.orders.begin(), plan.orders.end())} + 1;
}

bytes make_module(const module_plan& plan) {
  bytes m(1084, 0);
  std::memcpy(m.data(), "test module", 11);
  for (std::uint32_t i = 0; i < 31; ++i) {
    const std::size_t h = 20 + 30 * i;
    m[h] = static_cast<std::uint8_t>('a' + i % 26);
    m[h + 22] = static_cast<std::uint8_t>(plan.lengths[i] >> 8);
    m[h + 23] = static_cast<std::uint8_t>(plan.lengths[i]);
    m[h + 25] = 64;
  }
  m[950] = 1;
  std::copy(plan.orders.begin(), plan.orders.end(), m.begin() + 952);
  std::memcpy(m.data() + 1080, plan.signature.data(), 4);
  // Pattern and sample bytes from a small generator, so that no two pieces
  // look alike and a shifted or swapped piece shows.
  std::uint32_t state = plan.seed * 2654435761u + 12345u;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(state >> 16);
  };
  const std::size_t patterns = std::size_t{pattern_count(plan)} * pattern_size(plan);
  for (std::size_t i = 0; i < patterns; ++i) m.push_back(next());
  for (std::uint32_t i = 0; i < 31; ++i) {
    for (std::uint32_t j = 0; j < 2 * plan.lengths[i]; ++j) m.push_back(next());
  }
  return m;
}

bytes make_database(const std::string& name, const std::vector<bytes>& records, std::uint32_t gap, const char* type,
                    const char* creator) {
  bytes db(78, 0);
  std::memcpy(db.data(), name.data(), std::min<std::size_t>(name.size(), 32));
  std::memcpy(db.data() + 60, type, 4);
  std::memcpy(db.data() + 64, creator, 4);
  db[76] = 0;
  db[77] = static_cast<std::uint8_t>(records.size());
  std::uint32_t offset = 78 + 8 * static_cast<std::uint32_t>(records.size()) + gap;
  for (const auto& r : records) {
    for (int s = 24; s >= 0; s -= 8) db.push_back(static_cast<std::uint8_t>(offset >> s));
    db.insert(db.end(), 4, 0);
    offset += static_cast<std::uint32_t>(r.size());
  }
  db.insert(db.end(), gap, 0);
  for (const auto& r : records) db.insert(db.end(), r.begin(), r.end());
  return db;
}

std::uint32_t be32(const bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

std::uint32_t be16(const bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 8) | b[at + 1];
}

std::vector<bytes> records_of(const bytes& database) {
  std::vector<bytes> records;
  const std::uint32_t count = be16(database, 76);
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t from = be32(database, 78 + 8 * k);
    const std::uint32_t to = k + 1 < count ? be32(database, 78 + 8 * (k + 1)) : static_cast<std::uint32_t>(database.size());
    records.emplace_back(database.begin() + from, database.begin() + to);
  }
  return records;
}

}  // namespace test_modules
