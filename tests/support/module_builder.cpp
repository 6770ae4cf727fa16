#include "module_builder.h"

#include <algorithm>
#include <cstring>

#include "format/module_file.h"
#include "format/song_database.h"

namespace test_support {

namespace mod = module_file;

module_builder::module_builder(u32 channels, u32 patterns) : channels_(channels) {
  const char title[] = "song test";
  std::memcpy(header_.data(), title, sizeof title - 1);
  header_[951] = 127;
  signature(channels == 8 ? "8CHN" : channels == 6 ? "6CHN" : "M.K.");
  for (std::uint32_t p = 0; p < patterns; ++p) add_pattern();
  orders({0});
}

std::uint32_t module_builder::add_pattern() {
  patterns_.emplace_back(mod::pattern_size(channels_), 0);
  return static_cast<std::uint32_t>(patterns_.size()) - 1;
}

module_builder& module_builder::cell(u32 pattern, u32 row, u32 channel, u32 sample, u32 period, u32 command,
                                     u32 param) {
  std::uint8_t* c = patterns_.at(pattern).data() + (std::size_t{row.value} * channels_ + channel) * mod::cell_size;
  c[0] = static_cast<std::uint8_t>((sample & 0xF0) | ((period >> 8) & 0x0F));
  c[1] = static_cast<std::uint8_t>(period);
  c[2] = static_cast<std::uint8_t>(((sample & 0x0F) << 4) | (command & 0x0F));
  c[3] = static_cast<std::uint8_t>(param);
  return *this;
}

module_builder& module_builder::orders(const std::vector<std::uint8_t>& entries) {
  header_[mod::song_length_offset] = static_cast<std::uint8_t>(entries.size());
  std::fill_n(header_.begin() + mod::order_table_offset, mod::order_table_size, 0);
  std::copy(entries.begin(), entries.end(), header_.begin() + mod::order_table_offset);
  return *this;
}

module_builder& module_builder::sample(u32 number, const sample_fields& s) {
  std::uint8_t* h = header_.data() + mod::sample_header_offset(number);
  std::memset(h, 0, mod::sample_header_size);
  std::memcpy(h, s.name.data(), std::min<std::size_t>(s.name.size(), mod::sample_name_size));
  if (s.name.size() < mod::sample_name_size) h[21] = s.name21;
  auto& data = data_.at(number.value - 1);
  if (s.data.empty()) {
    data.assign(s.length, static_cast<std::uint8_t>(s.fill));
  } else {
    data.assign(s.data.begin(), s.data.end());
  }
  format::put_be16(h + mod::sample_length_field, static_cast<std::uint32_t>(data.size() / 2));
  h[mod::sample_finetune_field] = static_cast<std::uint8_t>(s.finetune);
  h[mod::sample_volume_field] = static_cast<std::uint8_t>(s.volume);
  format::put_be16(h + mod::sample_loop_start_field, s.loop_start / 2);
  format::put_be16(h + mod::sample_loop_length_field, s.loop_len == 0 ? 1 : s.loop_len / 2);
  return *this;
}

module_builder& module_builder::signature(const std::string& four) {
  std::memcpy(header_.data() + mod::signature_offset, four.data(), mod::signature_size);
  return *this;
}

std::vector<std::uint8_t> module_builder::bytes() const {
  std::vector<std::uint8_t> out(header_.begin(), header_.end());
  const auto made = static_cast<std::uint32_t>(patterns_.size());
  if (made > mod::pattern_count(out.data())) out[mod::order_table_offset + 127] = static_cast<std::uint8_t>(made - 1);
  for (const auto& p : patterns_) out.insert(out.end(), p.begin(), p.end());
  for (const auto& d : data_) out.insert(out.end(), d.begin(), d.end());
  return out;
}

std::vector<std::int8_t> saw_wave(std::uint32_t length, std::uint32_t period) {
  std::vector<std::int8_t> out(length);
  for (std::uint32_t i = 0; i < length; ++i) {
    out[i] = static_cast<std::int8_t>(static_cast<int>((i % period) * 255 / period) - 128);
  }
  return out;
}

std::vector<std::int8_t> square_wave(std::uint32_t length, std::uint32_t period, std::int8_t first,
                                     std::int8_t second) {
  std::vector<std::int8_t> out(length);
  for (std::uint32_t i = 0; i < length; ++i) out[i] = (i % period) < period / 2 ? first : second;
  return out;
}

std::vector<std::int8_t> noise(std::uint32_t length, std::uint32_t seed) {
  std::vector<std::int8_t> out(length);
  std::uint32_t x = seed * 2654435761u + 1u;
  for (std::uint32_t i = 0; i < length; ++i) {
    x = x * 1664525u + 1013904223u;
    out[i] = static_cast<std::int8_t>(x >> 24);
  }
  return out;
}

std::string name_with_echo(std::string name, char echo_byte) {
  name.resize(mod::sample_name_size, '\0');
  name[21] = echo_byte;
  return name;
}

std::uint32_t pattern_size(const module_plan& plan) {
  const auto reading = mod::read_signature(reinterpret_cast<const std::uint8_t*>(plan.signature.data()));
  return mod::pattern_size(reading.channels != 0 ? reading.channels : 4);
}

std::uint32_t pattern_count(const module_plan& plan) {
  return std::uint32_t{*std::max_element(plan.orders.begin(), plan.orders.end())} + 1;
}

bytes make_module(const module_plan& plan) {
  bytes m(mod::header_size, 0);
  std::memcpy(m.data(), "test module", 11);
  for (std::uint32_t i = 1; i <= mod::sample_count; ++i) {
    std::uint8_t* h = m.data() + mod::sample_header_offset(i);
    h[0] = static_cast<std::uint8_t>('a' + (i - 1) % 26);
    format::put_be16(h + mod::sample_length_field, plan.lengths[i - 1]);
    h[mod::sample_volume_field] = 64;
  }
  m[mod::song_length_offset] = 1;
  std::copy(plan.orders.begin(), plan.orders.end(), m.begin() + mod::order_table_offset);
  std::memcpy(m.data() + mod::signature_offset, plan.signature.data(), mod::signature_size);
  std::uint32_t state = plan.seed * 2654435761u + 12345u;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(state >> 16);
  };
  const std::size_t patterns = std::size_t{pattern_count(plan)} * pattern_size(plan);
  for (std::size_t i = 0; i < patterns; ++i) m.push_back(next());
  for (std::uint32_t length : plan.lengths) {
    for (std::uint32_t j = 0; j < 2 * length; ++j) m.push_back(next());
  }
  return m;
}

bytes make_database(const std::string& name, const std::vector<bytes>& records, std::uint32_t gap, const char* type,
                    const char* creator) {
  namespace db = song_database;
  bytes out(db::header_size, 0);
  std::memcpy(out.data(), name.data(), std::min<std::size_t>(name.size(), db::name_field_size));
  std::memcpy(out.data() + db::type_offset, type, 4);
  std::memcpy(out.data() + db::creator_offset, creator, 4);
  format::put_be16(out.data() + db::record_count_offset, static_cast<std::uint32_t>(records.size()));
  std::uint32_t offset = db::header_size + db::record_entry_size * static_cast<std::uint32_t>(records.size()) + gap;
  for (const auto& r : records) {
    out.insert(out.end(), db::record_entry_size, 0);
    format::put_be32(out.data() + out.size() - db::record_entry_size, offset);
    offset += static_cast<std::uint32_t>(r.size());
  }
  out.insert(out.end(), gap, 0);
  for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

std::vector<bytes> module_records(const bytes& module, const bytes& placeholder) {
  auto piece = [&](std::size_t from, std::size_t size) {
    from = std::min(from, module.size());
    size = std::min(size, module.size() - from);
    return bytes(module.begin() + static_cast<long>(from), module.begin() + static_cast<long>(from + size));
  };
  std::vector<bytes> records{{'E', 'N', 'D', '.'}, piece(0, mod::header_size)};
  if (module.size() < mod::header_size) return records;
  const auto reading = mod::read_signature(module.data() + mod::signature_offset);
  const std::size_t pattern_bytes =
      std::size_t{mod::pattern_count(module.data())} * mod::pattern_size(reading.channels != 0 ? reading.channels : 4);
  records.push_back(piece(mod::header_size, pattern_bytes));
  std::size_t at = mod::header_size + pattern_bytes;
  for (std::uint32_t i = 1; i <= mod::sample_count; ++i) {
    const std::uint32_t length = mod::sample_bytes(module.data(), i);
    records.push_back(length == 0 ? placeholder : piece(at, length));
    at += length;
  }
  return records;
}

std::size_t announced_size(const bytes& module) {
  if (module.size() < mod::header_size) return 0;
  const auto reading = mod::read_signature(module.data() + mod::signature_offset);
  if (reading.channels == 0) return 0;
  std::size_t size = mod::header_size + std::size_t{mod::pattern_count(module.data())} * mod::pattern_size(reading.channels);
  for (std::uint32_t i = 1; i <= mod::sample_count; ++i) size += mod::sample_bytes(module.data(), i);
  return size;
}

bytes database_of(const bytes& module, std::uint32_t first_record, const char* type, const char* creator) {
  return make_database("song.mod", module_records(module), first_record - song_database::record_list_end, type,
                       creator);
}

std::vector<bytes> records_of(const bytes& database) {
  std::vector<bytes> records;
  const std::uint32_t count = be16(database, song_database::record_count_offset);
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t from = be32(database, song_database::record_entry_offset(k));
    const std::uint32_t to = k + 1 < count ? be32(database, song_database::record_entry_offset(k + 1))
                                           : static_cast<std::uint32_t>(database.size());
    records.emplace_back(database.begin() + from, database.begin() + to);
  }
  return records;
}

}  // namespace test_support
