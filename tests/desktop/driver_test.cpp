// The batch driver against the in-memory platform: the walk, its exit
// status, the one read of each file and the messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "batch_driver.h"
#include "fake_platform.h"
#include "wildcard.h"

namespace {

using fake::fs;
using fake::op;

// A conversion step that notes what the driver handed it.
struct seen_file {
  std::string name;
  std::uint32_t size;
  std::vector<std::uint8_t> bytes;
};
std::vector<seen_file> seen;

void note_step() {
  seen.push_back({current_name, file_size, {file_buffer, file_buffer + file_size}});
}

class driver : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    seen.clear();
  }
  int walk() { return walk_directory("*.mod", note_step); }
};

TEST(wildcard, matches_as_a_directory_search_does) {
  struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.mod", "song.mod", true},     {"*.mod", "SONG.MOD", true},   {"*.mod", "Song.MoD", true},
      {"*.mod", ".mod", true},         {"*.mod", "a.b.mod", true},    {"*.mod", "song.mod.bak", false},
      {"*.mod", "song.mo", false},     {"*.mod", "songmod", false},   {"*.mod", "song.mods", false},
      {"*.pdb", "x.PDB", true},        {"*.pdb", "x.mod", false},     {"*", "", true},
      {"?.mod", "a.mod", true},        {"?.mod", "ab.mod", false},    {"*a*b", "xxaxxbxb", true},
      {"*.mod", "mod", false},         {"*.mod", "..", false},        {"*.mod", "x.mod.mod", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " against " << c.name;
  }
}

TEST_F(driver, nothing_matching_gives_status_0_and_no_work) {
  fs.add("song.xm", {1, 2, 3});
  fs.add("notes.txt", {});
  EXPECT_EQ(walk(), 0);
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(fs.messages.empty());
  EXPECT_EQ(fs.count(op::open), 0u);
  EXPECT_EQ(fs.count(op::find_close), 0u);
}

TEST_F(driver, every_match_is_read_once_whole_and_handed_on_in_search_order) {
  fs.add("b.mod", {1, 2, 3});
  fs.add("readme.txt", {9});
  fs.add("A.MOD", {4, 5});
  fs.add("empty.mod", {});
  EXPECT_EQ(walk(), 1);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].name, "b.mod");
  EXPECT_EQ(seen[0].bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(seen[1].name, "A.MOD");
  EXPECT_EQ(seen[1].bytes, (std::vector<std::uint8_t>{4, 5}));
  EXPECT_EQ(seen[2].name, "empty.mod");  // a file of 0 bytes is no failure
  EXPECT_EQ(seen[2].size, 0u);
  EXPECT_TRUE(fs.messages.empty());
  // One buffer for the run, one read per file of exactly its size, each file
  // closed before the next match is asked for (the fake refuses otherwise).
  EXPECT_EQ(fs.count(op::obtain), 1u);
  EXPECT_EQ(fs.calls[0].size, 1000000u);
  EXPECT_EQ(fs.count(op::read), 3u);
  std::vector<std::uint32_t> read_sizes;
  for (const auto& c : fs.calls)
    if (c.what == op::read) read_sizes.push_back(c.size);
  EXPECT_EQ(read_sizes, (std::vector<std::uint32_t>{3, 2, 0}));
  EXPECT_EQ(fs.count(op::close), 3u);
  EXPECT_EQ(fs.count(op::find_close), 1u);
}

TEST_F(driver, a_directory_that_matches_gives_one_message_and_the_walk_goes_on) {
  fs.add("a.mod", {1});
  fs.add_directory("x.mod");
  fs.add("z.mod", {2});
  EXPECT_EQ(walk(), 1);
  EXPECT_EQ(fs.messages, (std::vector<std::string>{"Error: File not found"}));
  EXPECT_EQ(fs.subjects, (std::vector<std::string>{"x.mod"})) << "the message names the file";
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].name, "a.mod");
  EXPECT_EQ(seen[1].name, "z.mod");
  EXPECT_EQ(fs.count(op::read), 2u);
}

TEST_F(driver, only_unopenable_matches_still_give_status_1) {
  fs.add_directory("x.mod");
  EXPECT_EQ(walk(), 1);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(fs.messages.size(), 1u);
}

TEST_F(driver, names_of_any_length_are_taken_whole) {
  for (std::size_t length : {127u, 128u, 200u, 259u}) {
    SCOPED_TRACE(length);
    fake::reset();
    seen.clear();
    const std::string name = std::string(length - 4, 'n') + ".mod";
    fs.add(name, {7});
    EXPECT_EQ(walk(), 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, name);
    EXPECT_EQ(std::strlen(current_name), length);
  }
}

TEST_F(driver, a_name_longer_than_any_platform_gives_is_refused_safely) {
  fs.add(std::string(400, 'n') + ".mod", {1});
  fs.add("b.mod", {2});
  EXPECT_EQ(walk(), 1);
  EXPECT_EQ(fs.messages, (std::vector<std::string>{"Error: File not found"}));
  EXPECT_EQ(fs.subjects, (std::vector<std::string>{""})) << "a name that could not be taken is not shown";
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "b.mod");
}

TEST_F(driver, a_file_larger_than_the_buffer_is_not_read) {
  fs.add("big.mod", std::vector<std::uint8_t>(1000001, 1));
  fs.add("fits.mod", std::vector<std::uint8_t>(1000000, 2));
  EXPECT_EQ(walk(), 1);
  EXPECT_EQ(fs.messages, (std::vector<std::string>{"Error: File too large"}));
  EXPECT_EQ(fs.subjects, (std::vector<std::string>{"big.mod"}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "fits.mod");
  EXPECT_EQ(fs.count(op::read), 1u);
  EXPECT_EQ(fs.count(op::close), 2u);
}

TEST_F(driver, a_failed_read_is_not_converted) {
  fs.add("a.mod", {1, 2});
  fs.reads_fail = true;
  EXPECT_EQ(walk(), 1);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(fs.messages, (std::vector<std::string>{"Error: File not read"}));
}

TEST_F(driver, no_buffer_gives_status_2_and_touches_nothing) {
  fs.add("a.mod", {1});
  fs.buffer_available = false;
  EXPECT_EQ(walk(), 2);
  EXPECT_EQ(fs.messages, (std::vector<std::string>{"Error: Out of memory"}));
  EXPECT_EQ(fs.subjects, (std::vector<std::string>{""}));
  EXPECT_EQ(fs.count(op::find_first), 0u);
  EXPECT_TRUE(seen.empty());
}

}  // namespace
