// Both conversion steps when the disk fails them: every write and the close
// are checked, a file cut short is deleted again with one message, and the
// walk goes on with the next file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch_driver.h"
#include "fake_platform.h"
#include "mod2pdb/write_song_database.h"
#include "module_builder.h"
#include "pdb2mod/write_module.h"

namespace {

using fake::fs;
using fake::op;
using namespace test_support;

// A module whose 31 samples all hold data, so that pdb2mod writes every
// record but the end marker.
bytes full_module(std::uint32_t seed) {
  module_plan plan;
  plan.orders[3] = 1;
  for (std::uint32_t i = 0; i < 31; ++i) plan.lengths[i] = 1 + (i * 7 + seed) % 40;
  plan.seed = seed;
  return make_module(plan);
}

// The database that mod2pdb writes for `module` found as `stem`.mod.
bytes converted(const bytes& module, const std::string& stem) {
  fake::reset();
  fs.add(stem + ".mod", module);
  walk_directory("*.mod", write_song_database);
  return fs.find(stem + ".PDB")->bytes;
}

struct tool_case {
  const char* tool;
  const char* pattern;
  void (*step)();
  std::string first_in, first_out, second_in, second_out;
  bytes first, second;   // inputs
  bytes expected;        // what the second input converts to
  std::size_t writes;    // write calls for the first input
};

std::vector<tool_case> cases() {
  const bytes a = full_module(1), b = full_module(2);
  const bytes db_a = converted(a, "a"), db_b = converted(b, "b");
  return {
      {"mod2pdb", "*.mod", write_song_database, "a.mod", "a.PDB", "b.mod", "b.PDB", a, b, db_b, 70},
      {"pdb2mod", "*.pdb", write_module, "a.pdb", "a.mod", "b.pdb", "b.mod", db_a, db_b, b, 33},
  };
}

void add_inputs(const tool_case& c) {
  fs.add(c.first_in, c.first);
  fs.add(c.second_in, c.second);
}

TEST(write_failure, each_failing_write_leaves_no_file_and_the_next_converts) {
  for (const tool_case& c : cases()) {
    fake::reset();
    add_inputs(c);
    ASSERT_EQ(walk_directory(c.pattern, c.step), 1);
    ASSERT_EQ(fs.write_sizes(c.first_out).size(), c.writes) << c.tool;
    ASSERT_TRUE(fs.messages.empty());

    for (std::size_t k = 1; k <= c.writes; ++k) {
      SCOPED_TRACE(std::string(c.tool) + " write " + std::to_string(k));
      fake::reset();
      add_inputs(c);
      fs.failing_write = k;
      EXPECT_EQ(walk_directory(c.pattern, c.step), 1);
      EXPECT_EQ(fs.find(c.first_out), nullptr);
      // No piece after the failed one is written.
      EXPECT_EQ(fs.write_sizes(c.first_out).size(), k);
      EXPECT_EQ(fs.messages, std::vector<std::string>{"Error: File not written"});
      EXPECT_EQ(fs.subjects, std::vector<std::string>{c.first_out}) << "the message names the output";
      ASSERT_NE(fs.find(c.second_out), nullptr);
      EXPECT_EQ(fs.find(c.second_out)->bytes, c.expected);
    }
  }
}

TEST(write_failure, a_failing_close_deletes_the_closed_file) {
  for (const tool_case& c : cases()) {
    SCOPED_TRACE(c.tool);
    fake::reset();
    add_inputs(c);
    fs.closes_fail = true;
    EXPECT_EQ(walk_directory(c.pattern, c.step), 1);
    EXPECT_EQ(fs.find(c.first_out), nullptr);
    EXPECT_EQ(fs.find(c.second_out), nullptr);
    EXPECT_EQ(fs.messages, (std::vector<std::string>{"Error: File not written", "Error: File not written"}));
    // Closed first, then deleted (Windows deletes no open file); the inputs stay.
    std::vector<op> tail;
    for (const auto& call : fs.calls) {
      if (call.name == c.first_out && (call.what == op::close || call.what == op::remove)) tail.push_back(call.what);
    }
    EXPECT_EQ(tail, (std::vector<op>{op::close, op::remove}));
    EXPECT_EQ(fs.find(c.first_in)->bytes, c.first);
  }
}

}  // namespace
