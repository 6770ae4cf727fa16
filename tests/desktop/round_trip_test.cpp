// Module -> song database -> module through both conversion steps and the
// driver, on the in-memory platform: byte-identical whenever the module file
// holds exactly its announced data. Also random bytes through both steps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "batch_driver.h"
#include "fake_platform.h"
#include "module_builder.h"
#include "mod2pdb/write_song_database.h"
#include "pdb2mod/write_module.h"

namespace {

using fake::fs;
using namespace test_support;

// Runs both tools over `module` found as song.mod; gives what comes back.
bytes round_trip(const bytes& module) {
  fake::reset();
  fs.add("song.mod", module);
  EXPECT_EQ(walk_directory("*.mod", write_song_database), 1);
  const fake::entry* db = fs.find("song.PDB");
  if (db == nullptr) return {};
  const bytes database = db->bytes;
  fake::reset();
  fs.add("song.PDB", database);
  EXPECT_EQ(walk_directory("*.pdb", write_module), 1);
  const fake::entry* back = fs.find("song.mod");
  return back ? back->bytes : bytes{};
}

TEST(round_trip, generated_modules_come_back_byte_identical) {
  struct named_plan {
    const char* what;
    module_plan plan;
  };
  std::vector<named_plan> cases;
  auto add = [&](const char* what, auto&& change) {
    module_plan plan;
    plan.seed = static_cast<std::uint32_t>(cases.size() + 1);
    change(plan);
    cases.push_back({what, plan});
  };
  add("no samples", [](module_plan&) {});
  add("empty samples between full ones", [](module_plan& s) {
    s.lengths = {100, 0, 0, 7, 0, 1, 0, 0, 0, 50};
    s.lengths[30] = 0;
  });
  add("a full last sample after empty ones", [](module_plan& s) { s.lengths[30] = 9; });
  add("6 channels", [](module_plan& s) {
    s.signature = "6CHN";
    s.orders[0] = 2;
    s.lengths[3] = 40;
  });
  add("8 channels", [](module_plan& s) {
    s.signature = "8CHN";
    s.orders[10] = 3;
    s.lengths[0] = 20;
  });
  add("OCTA", [](module_plan& s) {
    s.signature = "OCTA";
    s.lengths[1] = 5;
  });
  add("length words of 32768 and more", [](module_plan& s) {
    s.lengths[0] = 32768;
    s.lengths[1] = 0;
    s.lengths[2] = 40000;
    s.lengths[3] = 3;
  });
  add("an order entry of 255", [](module_plan& s) {
    s.orders[0] = 255;
    s.lengths[4] = 100;
  });
  add("highest entry beyond the song length", [](module_plan& s) {
    s.orders[127] = 63;
    s.lengths[0] = 2;
  });
  for (const char* signature : {"M.K.", "M!K!", "M&K!", "FLT4", "4CHN", "N.T.", "FEST", "LARD", "NSMS", "6CHN",
                                "CD61", "FA06", "8CHN", "OCTA", "OKTA", "CD81", "FA08"}) {
    add(signature, [signature](module_plan& s) {
      s.signature = signature;
      s.orders[0] = 2;  // three patterns
      s.lengths[0] = 30;
      s.lengths[2] = 5;
    });
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bytes module = make_module(c.plan);
    ASSERT_LE(module.size(), 1000000u);
    const bytes back = round_trip(module);
    ASSERT_EQ(back.size(), module.size());
    EXPECT_TRUE(back == module);
  }
}

// The shared test modules whose files hold exactly the data their headers
// announce (header, patterns, samples).
std::vector<std::filesystem::path> exact_shared_modules() {
  std::vector<std::filesystem::path> found;
  const std::filesystem::path folder = std::filesystem::path(MODTRACKER_SHARED_DIR) / "modules";
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
    if (item.path().extension() != ".mod") continue;
    std::ifstream in(item.path(), std::ios::binary);
    const bytes m((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (announced_size(m) == m.size()) found.push_back(item.path());
  }
  return found;
}

TEST(round_trip, shared_modules_come_back_byte_identical) {
  const auto modules = exact_shared_modules();
  if (modules.empty()) GTEST_SKIP() << "no shared modules in " << MODTRACKER_SHARED_DIR;
  for (const auto& path : modules) {
    SCOPED_TRACE(path.filename().string());
    std::ifstream in(path, std::ios::binary);
    const bytes module((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(round_trip(module) == module);
  }
}

TEST(random_input, never_crashes_reads_outside_the_file_or_writes_a_part) {
  std::mt19937 random(20260101);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    std::uniform_int_distribution<std::size_t> length(0, round % 4 == 0 ? 3000 : 600);
    bytes noise(length(random));
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    if (noise.size() > 360 && round % 2 == 0) {
      // Offsets that at least rise, so that some pass the reader's checks.
      std::uint32_t offset = 350;
      for (std::uint32_t k = 0; k < 34; ++k) {
        offset += static_cast<std::uint32_t>(random() % 12);
        put_be32(noise, 78 + 8 * k, offset);
      }
      noise[7] = 0;
    }
    using step_fn = void (*)();
    const std::pair<const char*, step_fn> tools[] = {{"*.mod", write_song_database}, {"*.pdb", write_module}};
    for (const auto& [pattern, step] : tools) {
      fake::reset();
      fs.add("n.mod", noise);
      fs.add("n.pdb", noise);
      EXPECT_EQ(walk_directory(pattern, step), 1);
      // Either a message and no file, or a file and no message; a database
      // whose name field names no new plain file gives neither.
      const auto created = fs.created();
      if (std::string(pattern) == "*.mod") {
        EXPECT_EQ(created.size() + fs.messages.size(), 1u);
      } else {
        EXPECT_LE(created.size() + fs.messages.size(), 1u);
      }
      for (const auto& name : created) {
        // The fake holds every write: a database is 70 of them, a module file
        // only records that lie within the input.
        EXPECT_LE(fs.find(name)->bytes.size(), std::string(pattern) == "*.mod" ? 1438 + 256 * 2048 + 31 * 131070 : noise.size());
      }
    }
  }
}

}  // namespace
