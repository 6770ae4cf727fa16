// pdb2mod's conversion step against the in-memory platform: records read at
// their own offsets, placeholders of empty samples left out, names, and
// files that are no song database.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "batch_driver.h"
#include "fake_platform.h"
#include "module_builder.h"
#include "pdb2mod/write_module.h"

namespace {

using fake::fs;
using fake::op;
using namespace test_support;

class pdb2mod_step : public ::testing::Test {
 protected:
  void SetUp() override { fake::reset(); }
  int run() { return walk_directory("*.pdb", write_module); }
};

TEST_F(pdb2mod_step, records_are_read_at_their_offsets_with_either_gap) {
  module_plan plan;
  plan.lengths = {3, 0, 5, 0, 0, 1};
  plan.lengths[30] = 2;
  const bytes module = make_module(plan);
  for (std::uint32_t gap : {0u, 2u, 7u}) {
    SCOPED_TRACE(gap);
    fake::reset();
    fs.add("song.pdb", make_database("song.mod", module_records(module, {0xEE, 0xEF}), gap));
    EXPECT_EQ(run(), 1);
    ASSERT_NE(fs.find("song.mod"), nullptr);
    EXPECT_EQ(fs.find("song.mod")->bytes, module);
    // One write for every record that holds module bytes: header, patterns,
    // samples 1, 3, 6 and 31; no placeholder of an empty sample.
    EXPECT_EQ(fs.write_sizes("song.mod"), (std::vector<std::uint32_t>{1084, 1024, 6, 10, 2, 4}));
    EXPECT_TRUE(fs.messages.empty());
  }
}

TEST_F(pdb2mod_step, type_creator_and_end_marker_are_not_looked_at) {
  module_plan plan;
  plan.lengths[0] = 10;
  const bytes module = make_module(plan);
  auto records = module_records(module, {0xEE, 0xEF});
  records[0] = {'n', 'o', 'p', 'e', '!', '!'};
  fs.add("other.PDB", make_database("theirs.bin", records, 2, "DATA", "abcd"));
  EXPECT_EQ(run(), 1);
  ASSERT_NE(fs.find("theirs.bin"), nullptr);
  EXPECT_EQ(fs.find("theirs.bin")->bytes, module);
}

TEST_F(pdb2mod_step, the_name_field_names_the_module) {
  const struct {
    std::string field;
    std::string created;  // empty: nothing is written, and no message
  } cases[] = {
      {"song.mod", "song.mod"},
      {std::string(31, 'c'), std::string(31, 'c')},
      // Any plain name, hidden or of another kind: pdb2mod never replaces a file.
      {".bashrc", ".bashrc"},
      {"notes.txt", "notes.txt"},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"../up.mod", ""},
      {"sub/x.mod", ""},
      {"c:x.mod", ""},
      {"a\\b.mod", ""},
      {"/etc/passwd", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    fake::reset();
    module_plan plan;
    const bytes module = make_module(plan);
    fs.add("in.pdb", make_database(c.field, module_records(module, {0xEE, 0xEF}), 2));
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(fs.messages.empty());
    if (c.created.empty()) {
      EXPECT_EQ(fs.count(op::create), 0u);
    } else {
      EXPECT_EQ(fs.created(), std::vector<std::string>{c.created});
    }
  }
}

TEST_F(pdb2mod_step, an_existing_output_keeps_its_contents) {
  module_plan plan;
  const bytes module = make_module(plan);
  fs.add("song.mod", {9, 9});
  fs.add("song.pdb", make_database("song.mod", module_records(module, {0xEE, 0xEF}), 0));
  fs.add("next.pdb", make_database("next.mod", module_records(module, {0xEE, 0xEF}), 0));
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(fs.find("song.mod")->bytes, (bytes{9, 9}));
  EXPECT_EQ(fs.created(), std::vector<std::string>{"next.mod"});
  EXPECT_EQ(fs.find("next.mod")->bytes, module);
}

TEST_F(pdb2mod_step, databases_the_reader_cannot_take_are_refused_without_output) {
  module_plan plan;
  plan.lengths[0] = 8;
  const bytes module = make_module(plan);
  const bytes good = make_database("song.mod", module_records(module, {0xEE, 0xEF}), 0);
  auto with_offset = [&](std::uint32_t k, std::uint32_t value) {
    bytes db = good;
    put_be32(db, 78 + 8 * k, value);
    return db;
  };
  bytes no_zero = good;
  std::memset(no_zero.data(), 'n', 32);
  const struct {
    const char* what;
    bytes db;
  } cases[] = {
      {"empty file", {}},
      {"349 bytes", bytes(good.begin(), good.begin() + 349)},
      {"name without 0 byte", no_zero},
      {"first offset below 350", with_offset(0, 349)},
      {"decreasing offsets", with_offset(20, be32(good, 78 + 8 * 19) - 1)},
      {"offset beyond the end", with_offset(33, static_cast<std::uint32_t>(good.size()) + 1)},
      {"huge offset", with_offset(33, 0xFFFFFFFF)},
      {"cut short", bytes(good.begin(), good.end() - 20)},
      {"header record of 1083 bytes", with_offset(2, be32(good, 78 + 8 * 1) + 1083)},
      {"every offset at the end", make_database("tiny", std::vector<bytes>(34), 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake::reset();
    fs.add("bad.pdb", c.db);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(fs.messages, std::vector<std::string>{"Error: Not a song database"});
    EXPECT_EQ(fs.count(op::create), 0u);
  }
}

}  // namespace
