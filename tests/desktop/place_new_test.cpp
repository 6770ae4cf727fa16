// Putting a finished file in place without replacing: each of the three ways
// (rename without replacing, hard link, exclusive create and copy) places a
// file whole and keeps a file that holds the name.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "file_placing/place_new.h"

namespace {

namespace fs = std::filesystem;
using file_placing::detail::way_result;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class place_new : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "placing-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(place_new, each_way_places_a_file_whole_and_keeps_a_name_that_is_taken) {
  const std::string big(300000, 'b');  // more than one block of the copy
  const struct {
    const char* way;
    way_result (*place)(const char*, const char*);
  } ways[] = {{"rename", file_placing::detail::by_rename},
              {"link", file_placing::detail::by_link},
              {"copy", file_placing::detail::by_copy}};
  for (const auto& w : ways) {
    SCOPED_TRACE(w.way);
    const fs::path temporary = dir / ".t.part", name = dir / "out.PDB";
    put(temporary, big);
    ASSERT_EQ(w.place(temporary.c_str(), name.c_str()), way_result::placed);
    EXPECT_EQ(slurp(name), big);
    fs::remove(temporary);  // the copy leaves it to place_new

    put(temporary, "new");
    EXPECT_EQ(w.place(temporary.c_str(), name.c_str()), way_result::name_taken);
    EXPECT_EQ(slurp(name), big);

    // A dangling link holds the name too, and is not followed.
    const fs::path link = dir / "link.PDB";
    fs::create_symlink(dir / "nowhere", link);
    EXPECT_EQ(w.place(temporary.c_str(), link.c_str()), way_result::name_taken);
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    fs::remove(link);
    fs::remove(name);
    fs::remove(temporary);
  }
}

TEST_F(place_new, the_temporary_is_gone_whatever_the_result) {
  const fs::path temporary = dir / ".t.part", name = dir / "song.mod";
  put(temporary, "first");
  EXPECT_EQ(file_placing::place_new(temporary.c_str(), name.c_str()), file_placing::place_result::placed);
  EXPECT_EQ(slurp(name), "first");
  EXPECT_FALSE(fs::exists(temporary));

  put(temporary, "second");
  EXPECT_EQ(file_placing::place_new(temporary.c_str(), name.c_str()), file_placing::place_result::name_taken);
  EXPECT_EQ(slurp(name), "first");
  EXPECT_FALSE(fs::exists(temporary));

  put(temporary, "third");
  const fs::path nowhere = dir / "missing" / "x.mod";
  EXPECT_EQ(file_placing::place_new(temporary.c_str(), nowhere.c_str()), file_placing::place_result::failed);
  EXPECT_FALSE(fs::exists(temporary));
}

}  // namespace
