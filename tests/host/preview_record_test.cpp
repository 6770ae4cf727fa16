// The preview record that the host prepares is what a note start leaves in
// a song voice: the row interpreter's fields, read from the same sample header.
#include <gtest/gtest.h>

#include <string>

#include "song_fixture.h"

namespace {

using namespace song_test;

TEST(PreviewRecord, EqualsWhatANoteStartLeavesInAVoice) {
  struct sample_case {
    const char* what;
    sample_fields fields;
  };
  const sample_case cases[] = {
      {"a plain sample, no loop", {"plain", 1000, 0, 64, 0, 0}},
      {"directives, echo level and a loop", {"@ASDCRW@ lead", 2000, 3, 40, 100, 600, 20}},
      {"a loop of 2 bytes does not loop", {"@C", 512, 15, 33, 8, 2, 32}},
      {"an echo byte above 32 sends nothing", {"@X@", 64, 0, 1, 0, 64, 200}},
      {"letters after the closing @ are ignored", {"@S@C", 300, 7, 10, 100, 200}},
  };
  for (const auto& c : cases) {
    module_builder m(4, 0);
    m.add_pattern();
    m.orders({0});
    m.sample(1, c.fields);
    m.cell(0, 0, 0, 1, period_c2, 0, 0);
    song_player p(m.bytes());
    p.play(0);  // the first row: the note starts in channel 0
    const channel_state voice = p.channel(0);
    const channel_state rec = preview_start_record(p.memory().at(p.layout().sample_headers[0]),
                                                   p.layout().sample_data[0], voice.step);
    EXPECT_NE(voice.step, 0) << c.what;
    EXPECT_EQ(rec.flags, voice.flags) << c.what;
    EXPECT_EQ(rec.echo_send, voice.echo_send) << c.what;
    EXPECT_EQ(rec.data, voice.data) << c.what;
    EXPECT_EQ(rec.pos, voice.pos) << c.what;
    EXPECT_EQ(rec.step, voice.step) << c.what;
    EXPECT_EQ(rec.glide_target, voice.glide_target) << c.what;
    EXPECT_EQ(rec.length, voice.length) << c.what;
    EXPECT_EQ(rec.loop_start, voice.loop_start) << c.what;
    EXPECT_EQ(rec.loop_len, voice.loop_len) << c.what;
    EXPECT_EQ(rec.end, voice.end) << c.what;
    EXPECT_EQ(rec.volume, voice.volume) << c.what;
    EXPECT_EQ(rec.cutoff, voice.cutoff) << c.what;
    EXPECT_EQ(rec.res_shift, voice.res_shift) << c.what;
  }
}

}  // namespace
