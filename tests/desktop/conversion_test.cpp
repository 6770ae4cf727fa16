// The conversions as functions of bytes: the pieces they give, the name
// field of a long module name, and the round trip of a module cut short.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "conversion/song_conversion.h"
#include "module_builder.h"

namespace {

using namespace test_support;

bytes joined(std::span<const conversion::piece> pieces, std::size_t size) {
  bytes all(size);
  conversion::join_pieces(pieces, all.data());
  return all;
}

bytes to_database(const bytes& module, const std::string& name,
                  conversion::long_names rule = conversion::long_names::cut) {
  conversion::database_output out;
  EXPECT_EQ(conversion::module_to_database(module, name, rule, out), conversion::failure::none);
  return joined(out.pieces, out.size);
}

bytes to_module(const bytes& database) {
  conversion::module_output out;
  EXPECT_EQ(conversion::database_to_module(database, out), conversion::failure::none);
  return joined(out.parts(), out.size);
}

TEST(conversion, pieces_lie_in_the_input_except_the_bytes_made) {
  module_plan plan;
  plan.lengths[0] = 50;
  plan.lengths[4] = 3;
  const bytes module = make_module(plan);
  conversion::database_output db;
  ASSERT_EQ(conversion::module_to_database(module, "song.mod", conversion::long_names::cut, db),
            conversion::failure::none);
  // Header, count, 34 entries and the end marker are made; the module
  // header, the patterns and the samples with data are the module's bytes.
  auto in_module = [&](const conversion::piece& p) {
    return p.data() >= module.data() && p.data() + p.size() <= module.data() + module.size();
  };
  for (std::size_t k = 0; k < 37; ++k) EXPECT_FALSE(in_module(db.pieces[k])) << k;
  EXPECT_EQ(db.pieces[37].data(), module.data());
  EXPECT_TRUE(in_module(db.pieces[38]) && in_module(db.pieces[39]) && in_module(db.pieces[43]));
  const bytes database = joined(db.pieces, db.size);
  EXPECT_EQ(records_of(database)[7], bytes(module.begin() + 2208, module.end()));

  conversion::module_output back;
  ASSERT_EQ(conversion::database_to_module(database, back), conversion::failure::none);
  EXPECT_EQ(back.parts().size(), 4u);  // header, patterns, samples 1 and 5
  EXPECT_STREQ(back.name, "song.mod");
  EXPECT_EQ(joined(back.parts(), back.size), module);
}

TEST(conversion, failures_are_values) {
  module_plan plan;
  plan.signature = "FLT8";
  conversion::database_output db;
  conversion::module_output mod;
  EXPECT_EQ(conversion::module_to_database(bytes(1083, 0), "a.mod", conversion::long_names::cut, db),
            conversion::failure::not_a_module);
  EXPECT_EQ(conversion::module_to_database(make_module(plan), "a.mod", conversion::long_names::cut, db),
            conversion::failure::channels_not_supported);
  EXPECT_EQ(conversion::database_to_module(bytes(349, 0), mod), conversion::failure::not_a_song_database);
  EXPECT_STREQ(conversion::failure_text(conversion::failure::not_a_song_database), "Not a song database");
}

TEST(conversion, a_long_name_keeps_its_extension_when_asked) {
  const std::string y36(36, 'y');
  const struct {
    std::string name;
    conversion::long_names rule;
    std::string field;
  } cases[] = {
      {y36 + ".mod", conversion::long_names::cut, std::string(31, 'y')},
      {y36 + ".mod", conversion::long_names::keep_extension, std::string(27, 'y') + ".mod"},
      {std::string(27, 'x') + ".mod", conversion::long_names::keep_extension, std::string(27, 'x') + ".mod"},
      {"tune.v1." + std::string(30, 'z'), conversion::long_names::keep_extension, "tune.v1." + std::string(23, 'z')},
      {std::string(40, 'n'), conversion::long_names::keep_extension, std::string(31, 'n')},
      {"." + std::string(40, 'h'), conversion::long_names::keep_extension, "." + std::string(30, 'h')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bytes db = to_database(make_module({}), c.name, c.rule);
    bytes field(32, 0);
    std::memcpy(field.data(), c.field.data(), c.field.size());
    EXPECT_EQ(bytes(db.begin(), db.begin() + 32), field);
  }
}

// A module cut short comes back as it was: the zeros that stand for a
// sample of more than 2 bytes that it had no bytes left for are left out
// again, while a real 2-byte sample, zeros or not, stays.
TEST(conversion, a_module_cut_short_comes_back_as_it_was) {
  module_plan plan;
  plan.lengths = {4, 0, 4, 3, 4, 2};
  const bytes full = make_module(plan);
  const std::size_t data = 1084 + 1024;
  for (std::size_t kept : {0u, 3u, 8u, 13u, 16u, 17u, 22u, 30u, 33u}) {
    SCOPED_TRACE(kept);
    const bytes cut(full.begin(), full.begin() + static_cast<long>(data + kept));
    const bytes back = to_module(to_database(cut, "m.mod"));
    EXPECT_EQ(back.size(), cut.size());
    EXPECT_TRUE(back == cut);
  }
  plan.lengths = {1, 2};
  bytes zeros = make_module(plan);
  std::fill(zeros.begin() + static_cast<long>(data), zeros.end(), 0);
  EXPECT_EQ(to_module(to_database(zeros, "z.mod")), zeros);
}

TEST(conversion, plain_file_names) {
  for (const char* name : {"song.mod", "a", "..x", "x.."}) EXPECT_TRUE(conversion::plain_file_name(name)) << name;
  for (const char* name : {"", ".", "..", "a/b", "a\\b", "c:x"}) EXPECT_FALSE(conversion::plain_file_name(name)) << name;
}

}  // namespace
