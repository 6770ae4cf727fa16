// mod2pdb's conversion step against the in-memory platform: the database
// layout byte by byte, the 70 writes, names, sizes and bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "batch_driver.h"
#include "fake_platform.h"
#include "module_builder.h"
#include "mod2pdb/write_song_database.h"

namespace {

using fake::fs;
using fake::op;
using namespace test_support;

class mod2pdb_step : public ::testing::Test {
 protected:
  void SetUp() override { fake::reset(); }
  int run() { return walk_directory("*.mod", write_song_database); }
  // Converts one module found as `name` and gives the database written.
  bytes convert(const bytes& module, const std::string& name = "song.mod", const std::string& out = "song.PDB") {
    fs.add(name, module);
    EXPECT_EQ(run(), 1);
    const fake::entry* db = fs.find(out);
    EXPECT_NE(db, nullptr) << out << " not written";
    return db ? db->bytes : bytes{};
  }
};

TEST_F(mod2pdb_step, writes_the_layout_in_70_pieces) {
  module_plan plan;
  plan.lengths[0] = 100;
  plan.lengths[2] = 1;  // sample 2 empty, sample 3 one word
  const bytes module = make_module(plan);
  const bytes db = convert(module);

  // Header: name field, zero attributes and version, the fixed dates, type,
  // creator, zero seed and next list, 34 records.
  bytes header(78, 0);
  std::memcpy(header.data(), "song.mod", 8);
  for (std::size_t at : {36u, 40u, 44u}) {
    const std::uint8_t date[4] = {0x3B, 0x62, 0xC2, 0x5C};
    std::memcpy(header.data() + at, date, 4);
  }
  std::memcpy(header.data() + 60, "MOD PQTK", 8);
  header[77] = 34;
  EXPECT_EQ(bytes(db.begin(), db.begin() + 78), header);

  // Record list: the offsets of the layout, each entry with four 0 bytes.
  std::vector<std::uint32_t> expected_offsets = {350, 354, 1438, 2462};
  const std::uint32_t sizes[31] = {200, 2, 2};
  for (std::uint32_t i = 0; i < 30; ++i) expected_offsets.push_back(expected_offsets.back() + (sizes[i] ? sizes[i] : 2));
  for (std::uint32_t k = 0; k < 34; ++k) {
    EXPECT_EQ(be32(db, 78 + 8 * k), expected_offsets[k]) << "record " << k;
    EXPECT_EQ(be32(db, 82 + 8 * k), 0u) << "record " << k;
  }
  EXPECT_EQ(db.size(), 2462u + 200 + 2 + 2 + 28 * 2);

  // Records: end marker, module header, patterns, then the samples.
  const auto records = records_of(db);
  EXPECT_EQ(records[0], (bytes{'E', 'N', 'D', '.'}));
  EXPECT_EQ(records[1], bytes(module.begin(), module.begin() + 1084));
  EXPECT_EQ(records[2], bytes(module.begin() + 1084, module.begin() + 2108));
  EXPECT_EQ(records[3], bytes(module.begin() + 2108, module.begin() + 2308));
  // The empty sample's record holds the two bytes where the next sample begins;
  // the next sample's record holds that sample from its first byte.
  EXPECT_EQ(records[4], bytes(module.begin() + 2308, module.begin() + 2310));
  EXPECT_EQ(records[5], bytes(module.begin() + 2308, module.begin() + 2310));

  std::vector<std::uint32_t> writes = {76, 2};
  writes.insert(writes.end(), 34, 8);
  writes.insert(writes.end(), {4, 1084, 1024, 200, 2, 2});
  writes.insert(writes.end(), 28, 2);
  EXPECT_EQ(fs.write_sizes("song.PDB"), writes);
  EXPECT_EQ(fs.count(op::write), 70u);
  EXPECT_TRUE(fs.messages.empty());
}

TEST_F(mod2pdb_step, pattern_size_follows_the_signature) {
  // The well-known signatures by all four bytes, every other by its first.
  const struct {
    const char* signature;
    std::uint32_t size;
  } cases[] = {{"M.K.", 1024}, {"M!K!", 1024}, {"FLT4", 1024}, {"NSMS", 1024}, {"6CHN", 1536},
               {"CD61", 1536}, {"FA06", 1536}, {"8CHN", 2048}, {"OCTA", 2048}, {"OKTA", 2048},
               {"CD81", 2048}, {"FA08", 2048}, {"octa", 1024}, {"6xyz", 1536}, {"8abc", 2048},
               {"Oops", 2048}, {"0CHN", 1024}, {"TDZ4", 1024}, {"33CH", 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signature);
    fake::reset();
    module_plan plan;
    plan.signature = c.signature;
    plan.orders[0] = 1;  // two patterns
    const bytes db = convert(make_module(plan));
    ASSERT_FALSE(db.empty());
    EXPECT_EQ(be32(db, 78 + 8 * 3) - be32(db, 78 + 8 * 2), 2 * c.size);
    EXPECT_TRUE(fs.messages.empty());
  }
}

TEST_F(mod2pdb_step, channel_layouts_no_plain_reading_fits_are_refused) {
  for (const char* signature : {"1CHN", "2CHN", "3CHN", "5CHN", "7CHN", "9CHN", "10CH", "16CH", "32CH",
                                "TDZ1", "TDZ3", "FLT8"}) {
    SCOPED_TRACE(signature);
    fake::reset();
    module_plan plan;
    plan.signature = signature;
    fs.add("song.mod", make_module(plan));
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(fs.messages, std::vector<std::string>{"Error: Channels not supported"});
    EXPECT_EQ(fs.count(op::create), 0u);
  }
}

TEST_F(mod2pdb_step, pattern_count_is_the_highest_of_all_128_order_entries_plus_1) {
  const struct {
    std::size_t position;
    std::uint8_t entry;
    std::uint32_t count;
  } cases[] = {{0, 0, 1}, {127, 63, 64}, {5, 255, 256}, {64, 128, 129}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    fake::reset();
    module_plan plan;
    plan.orders[c.position] = c.entry;
    const bytes module = make_module(plan);
    const bytes db = convert(module);
    ASSERT_FALSE(db.empty());
    const auto records = records_of(db);
    EXPECT_EQ(records[2].size(), c.count * 1024);
    EXPECT_EQ(records[2], bytes(module.begin() + 1084, module.end()));
  }
}

TEST_F(mod2pdb_step, sample_records_keep_whole_byte_lengths) {
  module_plan plan;
  plan.lengths[0] = 1;       // its own two bytes
  plan.lengths[1] = 32768;   // 65536 bytes, not an empty sample
  plan.lengths[2] = 0;
  plan.lengths[3] = 65535;   // 131070 bytes
  plan.lengths[30] = 3;
  const bytes module = make_module(plan);
  const bytes db = convert(module);
  const auto records = records_of(db);
  std::size_t at = 1084 + 1024;
  const std::size_t lengths[] = {2, 65536, 0, 131070};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i + 1);
    if (lengths[i] == 0) {
      EXPECT_EQ(records[3 + i], bytes(module.begin() + static_cast<long>(at), module.begin() + static_cast<long>(at) + 2));
      continue;
    }
    EXPECT_EQ(records[3 + i], bytes(module.begin() + static_cast<long>(at), module.begin() + static_cast<long>(at + lengths[i])));
    at += lengths[i];
  }
  // Sample 31 last: the file ends with its data.
  EXPECT_EQ(records[33], bytes(module.end() - 6, module.end()));
}

TEST_F(mod2pdb_step, all_samples_empty_gives_31_records_of_2_bytes) {
  const bytes module = make_module({});
  const bytes db = convert(module);
  EXPECT_EQ(db.size(), 1438u + 1024 + 62);
  const auto records = records_of(db);
  ASSERT_EQ(records.size(), 34u);
  // No sample data: the placeholders lie where the module has no bytes.
  for (std::size_t k = 3; k < 34; ++k) EXPECT_EQ(records[k], (bytes{0, 0})) << k;
}

TEST_F(mod2pdb_step, output_and_field_names) {
  const struct {
    std::string module;
    std::string database;
    std::string field;
  } cases[] = {
      {"song.mod", "song.PDB", "song.mod"},
      {"SONG.MOD", "SONG.PDB", "SONG.MOD"},
      {"a.b.mod", "a.PDB", "a.b.mod"},
      {".mod", ".PDB", ".mod"},
      {std::string(27, 'x') + ".mod", std::string(27, 'x') + ".PDB", std::string(27, 'x') + ".mod"},  // 31 characters
      {std::string(36, 'y') + ".mod", std::string(36, 'y') + ".PDB", std::string(31, 'y')},          // 40 characters
      {std::string(130, 'z') + ".mod", std::string(130, 'z') + ".PDB", std::string(31, 'z')},
      {std::string(240, 'w') + ".mod", std::string(240, 'w') + ".PDB", std::string(31, 'w')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    fake::reset();
    const bytes db = convert(make_module({}), c.module, c.database);
    ASSERT_EQ(fs.created(), std::vector<std::string>{c.database});
    bytes field(32, 0);
    std::memcpy(field.data(), c.field.data(), c.field.size());
    EXPECT_EQ(bytes(db.begin(), db.begin() + 32), field);
  }
}

TEST_F(mod2pdb_step, a_name_field_does_not_carry_an_earlier_name) {
  fs.add(std::string(30, 'l') + ".mod", make_module({}));
  fs.add("b.mod", make_module({}));
  EXPECT_EQ(run(), 1);
  const bytes db = fs.find("b.PDB")->bytes;
  bytes field(32, 0);
  std::memcpy(field.data(), "b.mod", 5);
  EXPECT_EQ(bytes(db.begin(), db.begin() + 32), field);
}

TEST_F(mod2pdb_step, an_existing_output_keeps_its_contents_and_the_walk_goes_on) {
  fs.add("x.PDB", {1, 2, 3});
  fs.add("x.mod", make_module({}));
  fs.add("x.y.mod", make_module({}));  // also maps to x.PDB
  fs.add("z.mod", make_module({}));
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(fs.find("x.PDB")->bytes, (bytes{1, 2, 3}));
  EXPECT_EQ(fs.created(), std::vector<std::string>{"z.PDB"});
  EXPECT_EQ(fs.write_sizes("x.PDB").size(), 0u);
  EXPECT_TRUE(fs.messages.empty());
}

TEST_F(mod2pdb_step, the_second_module_mapping_to_one_name_gets_no_database) {
  module_plan second;
  second.seed = 9;
  fs.add("x.mod", make_module({}));
  fs.add("x.y.mod", make_module(second));
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(fs.created(), std::vector<std::string>{"x.PDB"});
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fs.find("x.PDB")->bytes.data())), "x.mod");
}

TEST_F(mod2pdb_step, short_of_header_or_patterns_is_not_a_module) {
  module_plan two_patterns;
  two_patterns.orders[9] = 1;
  const bytes full = make_module(two_patterns);
  const std::size_t cuts[] = {0, 1, 1080, 1083, 1084, 1084 + 2047};
  for (std::size_t cut : cuts) {
    SCOPED_TRACE(cut);
    fake::reset();
    fs.add("m.mod", bytes(full.begin(), full.begin() + static_cast<long>(cut)));
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(fs.messages, std::vector<std::string>{"Error: Not a module"});
    EXPECT_EQ(fs.count(op::create), 0u);
  }
}

TEST_F(mod2pdb_step, missing_sample_bytes_are_cut_never_read_past_the_file) {
  module_plan plan;
  plan.lengths[0] = 4;  // 8 bytes
  plan.lengths[1] = 0;
  plan.lengths[2] = 4;  // 8 bytes
  plan.lengths[3] = 4;  // 8 bytes
  const bytes full = make_module(plan);
  const std::size_t data = 1084 + 1024;
  const struct {
    std::size_t kept;          // sample bytes the file still holds
    std::vector<std::size_t> sizes;  // records of samples 1 to 4
  } cases[] = {
      {24, {8, 2, 8, 8}},
      {13, {8, 2, 5, 2}},  // sample 3 cut, sample 4 has none left: 2 zero bytes
      {9, {8, 2, 1, 2}},   // the empty sample's record: one byte there, then 0
      {8, {8, 2, 2, 2}},
      {0, {2, 2, 2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept);
    fake::reset();
    const bytes module(full.begin(), full.begin() + static_cast<long>(data + c.kept));
    const bytes db = convert(module, "m.mod", "m.PDB");
    const auto records = records_of(db);
    ASSERT_EQ(records.size(), 34u);
    std::size_t at = data;
    for (std::size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i + 1);
      ASSERT_EQ(records[3 + i].size(), c.sizes[i]);
      for (std::size_t j = 0; j < records[3 + i].size(); ++j) {
        const std::uint8_t want = at + j < module.size() ? module[at + j] : 0;
        EXPECT_EQ(records[3 + i][j], want) << j;
      }
      if (plan.lengths[i] != 0) at = std::min(at + 2 * plan.lengths[i], module.size());
    }
    // No byte of the buffer beyond the file (0xA5 there) reaches the database.
    for (std::size_t k = 7; k < 34; ++k) EXPECT_EQ(records[k], (bytes{0, 0})) << k;
  }
}

}  // namespace
