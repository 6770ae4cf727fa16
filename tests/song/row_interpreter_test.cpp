// The row interpreter: one cell for one channel, every command, the sample
// switch and the note start; and the tick effects on one channel.
#include <gtest/gtest.h>

#include <functional>

#include "row_interpreter.h"
#include "song_data.h"
#include "song_fixture.h"
#include "tables.h"

namespace {

using song_test::module_builder;
using song_test::song_player;

const int32_t base = static_cast<int32_t>(compute_step_base(44100));
int32_t step_of(int32_t period) { return static_cast<int32_t>(static_cast<uint32_t>(base) / static_cast<uint32_t>(period)); }

// Sample 1: "@SC" lead, looped; sample 2: plain, finetune 3, volume 20,
// echo level 16; sample 31: finetune 15.
std::vector<uint8_t> interpreter_song() {
  module_builder m(4, 1);
  m.orders({0, 0, 0});
  m.sample(1, {.name = "@SC lead", .length = 200, .volume = 48, .loop_start = 100, .loop_len = 100, .name21 = ' '});
  m.sample(2, {.name = "plain", .length = 64, .finetune = 3, .volume = 20, .name21 = 16});
  m.sample(31, {.name = "last", .length = 10, .finetune = 15, .volume = 30});
  return m.bytes();
}

struct cell_bytes {
  uint32_t sample, period, command, param;
};

using setup_fn = std::function<void(channel_state&, player_state&)>;
using check_fn = std::function<void(const channel_state&, const player_state&, const song_layout&)>;

struct interpreter_case {
  const char* what;
  setup_fn setup;
  cell_bytes cell;
  check_fn check;
};

// A channel in the middle of a note of sample 3 (which the song leaves
// empty), with every slide and cursor field set to something recognisable.
void busy_channel(channel_state& c, player_state&) {
  c.data = 0x5000;
  c.length = 1000;
  c.loop_start = 10;
  c.loop_len = 20;
  c.end = 30;
  c.sample = 2;
  c.flags = directive_drive;
  c.echo_send = 7;
  c.period = 500;
  c.step = 1234;
  c.pos = 0x00450000;
  c.volume = 33;
  c.porta_target = 300;
  c.period_slide = 5;
  c.vol_up = 3;
  c.vol_down = 2;
  c.stretch_step = 99;
  c.stretch_pos = 0x10000;
  c.slide_param = 4;
  c.glide_speed = 11;
  c.glide_target = 22;
  c.last_out = -777;
  c.smooth_prev = 5;
  c.filter_state = 6;
  c.res_phase = 7;
  c.sweep_delta = 8;
  c.sweep_pos = 9;
  c.cutoff = 10;
  c.ramp = -1;
}

void run_cases(const interpreter_case* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const interpreter_case& k = cases[i];
    SCOPED_TRACE(k.what);
    song_player p(interpreter_song());
    p.inside_call([&](call_context& call) {
      channel_state& c = call.channels[0];
      if (k.setup) k.setup(c, *call.state);
      uint8_t cell[4];
      cell[0] = static_cast<uint8_t>((k.cell.sample & 0xF0) | ((k.cell.period >> 8) & 0x0F));
      cell[1] = static_cast<uint8_t>(k.cell.period);
      cell[2] = static_cast<uint8_t>(((k.cell.sample & 0x0F) << 4) | k.cell.command);
      cell[3] = static_cast<uint8_t>(k.cell.param);
      worknote(call, cell, &c);
      k.check(c, *call.state, p.layout());
    });
  }
}

TEST(Worknote, SampleSwitchAndNoteStart) {
  const interpreter_case cases[] = {
      {"period without sample number: only the row resets", busy_channel, {0, 428, 0, 0},
       [](const channel_state& c, const player_state&, const song_layout&) {
         EXPECT_EQ(c.data, 0x5000u);
         EXPECT_EQ(c.period, 500);
         EXPECT_EQ(c.step, 1234);
         EXPECT_EQ(c.pos, 0x00450000u);
         EXPECT_EQ(c.porta_target, 300);
         EXPECT_EQ(c.sample, 2);
         EXPECT_EQ(c.period_slide, 0);
         EXPECT_EQ(c.vol_up, 0);
         EXPECT_EQ(c.vol_down, 0);
         EXPECT_EQ(c.stretch_step, 0);
       }},
      {"sample number above 31 counts as none", busy_channel, {33, 428, 0, 0},
       [](const channel_state& c, const player_state&, const song_layout&) {
         EXPECT_EQ(c.data, 0x5000u);
         EXPECT_EQ(c.sample, 2);
         EXPECT_EQ(c.flags, directive_drive);
         EXPECT_EQ(c.porta_target, 300);
       }},
      {"note start", busy_channel, {1, 428, 0, 0},
       [](const channel_state& c, const player_state&, const song_layout& l) {
         EXPECT_EQ(c.sample, 0);
         EXPECT_EQ(c.flags, directive_glide | directive_filter);
         EXPECT_EQ(c.echo_send, 32);
         EXPECT_EQ(c.data, l.sample_data[0]);
         EXPECT_EQ(c.length, 200);
         EXPECT_EQ(c.loop_start, 100);
         EXPECT_EQ(c.loop_len, 100);
         EXPECT_EQ(c.end, 200);
         EXPECT_EQ(c.volume, 48);
         EXPECT_EQ(c.glide_speed, 0);
         EXPECT_EQ(c.porta_target, 428);
         EXPECT_EQ(c.period, 428);
         EXPECT_EQ(c.step, step_of(428));
         EXPECT_EQ(c.glide_target, step_of(428));
         EXPECT_EQ(c.pos, 0u);
         EXPECT_EQ(c.ramp, 255);
         EXPECT_EQ(c.ramp_from, -777);
         EXPECT_EQ(c.sweep_pos, 0);
         EXPECT_EQ(c.cutoff, 255);
         // Directive state and the second cursor carry on.
         EXPECT_EQ(c.smooth_prev, 5);
         EXPECT_EQ(c.filter_state, 6);
         EXPECT_EQ(c.res_phase, 7);
         EXPECT_EQ(c.sweep_delta, 8);
         EXPECT_EQ(c.stretch_pos, 0x10000u);
       }},
      {"finetune row of the cell's sample; unlooped end is the length", busy_channel, {2, 428, 0, 0},
       [](const channel_state& c, const player_state&, const song_layout&) {
         EXPECT_EQ(c.period, 419);  // row 3, note 24
         EXPECT_EQ(c.step, step_of(419));
         EXPECT_EQ(c.echo_send, 16);
         EXPECT_EQ(c.flags, 0u);
         EXPECT_EQ(c.loop_len, 2);  // one word: no loop
         EXPECT_EQ(c.end, 64);
         EXPECT_EQ(c.volume, 20);
       }},
      {"a period off the table plays its nearest note", busy_channel, {1, 430, 0, 0},
       [](const channel_state& c, const player_state&, const song_layout&) { EXPECT_EQ(c.period, 428); }},
      {"sample number without period switches without restarting", busy_channel, {2, 0, 0, 0},
       [](const channel_state& c, const player_state&, const song_layout& l) {
         EXPECT_EQ(c.data, l.sample_data[1]);
         EXPECT_EQ(c.length, 64);
         EXPECT_EQ(c.end, 64);
         EXPECT_EQ(c.volume, 20);
         EXPECT_EQ(c.glide_speed, 0);
         EXPECT_EQ(c.pos, 0x00450000u);
         EXPECT_EQ(c.step, 1234);
         EXPECT_EQ(c.period, 500);
         EXPECT_EQ(c.porta_target, 300);
         EXPECT_EQ(c.ramp, -1);
       }},
      {"command 3 with a note retargets only", busy_channel, {1, 428, 3, 0},
       [](const channel_state& c, const player_state&, const song_layout&) {
         EXPECT_EQ(c.porta_target, 428);
         EXPECT_EQ(c.sample, 0);
         EXPECT_EQ(c.flags, directive_glide | directive_filter);
         EXPECT_EQ(c.echo_send, 32);
         EXPECT_EQ(c.data, 0x5000u);
         EXPECT_EQ(c.pos, 0x00450000u);
         EXPECT_EQ(c.volume, 33);
         EXPECT_EQ(c.length, 1000);
       }},
  };
  run_cases(cases, std::size(cases));
}

TEST(Worknote, FinetuneAboveFifteenReadsItsLowBits) {
  song_player p(interpreter_song());
  *p.memory().at(p.layout().sample_headers[0] + 24) = 0x13;
  p.inside_call([&](call_context& call) {
    const uint8_t cell[4] = {0x01, 0xAC, 0x10, 0x00};  // sample 1, 428
    worknote(call, cell, &call.channels[0]);
    EXPECT_EQ(call.channels[0].period, 419);
  });
}

TEST(Worknote, LoopsOfMoreThanTwoBytesSetTheEnd) {
  const std::pair<uint16_t, uint16_t> rows[] = {{0, 64}, {1, 64}, {2, 64}, {3, 13}, {40, 50}};
  for (auto [loop_len, end] : rows) {
    SCOPED_TRACE(loop_len);
    song_player p(interpreter_song());
    uint8_t* h = p.memory().at(p.layout().sample_headers[1]);  // length 64
    h[26] = 10;
    h[27] = 0;
    h[28] = static_cast<uint8_t>(loop_len);
    h[29] = 0;
    p.inside_call([&](call_context& call) {
      const uint8_t cell[4] = {0x00, 0x00, 0x20, 0x00};  // sample 2, no period
      worknote(call, cell, &call.channels[0]);
      EXPECT_EQ(call.channels[0].loop_len, loop_len);
      EXPECT_EQ(call.channels[0].end, end);
    });
  }
}

TEST(Worknote, NoteTableEntryAboveFiftyNineReadsFiftyNine) {
  song_player p(interpreter_song());
  *p.memory().at(p.layout().note_table + 428) = 200;
  p.inside_call([&](call_context& call) {
    const uint8_t cell[4] = {0x01, 0xAC, 0x10, 0x00};
    worknote(call, cell, &call.channels[0]);
    EXPECT_EQ(call.channels[0].period, 56);  // row 0, note 59
  });
}

setup_fn with(std::function<void(channel_state&)> f) {
  return [f](channel_state& c, player_state& s) {
    busy_channel(c, s);
    f(c);
  };
}

TEST(Worknote, SlidesAndPortamento) {
  auto slide = [](int16_t s, int16_t param, int32_t gspeed, int32_t gtarget, uint16_t max, uint16_t min) {
    return [=](const channel_state& c, const player_state&, const song_layout&) {
      EXPECT_EQ(c.period_slide, s);
      EXPECT_EQ(c.slide_param, param);
      EXPECT_EQ(c.glide_speed, gspeed);
      EXPECT_EQ(c.glide_target, gtarget);
      EXPECT_EQ(c.period_max, max);
      EXPECT_EQ(c.period_min, min);
      EXPECT_EQ(c.period, 500);
    };
  };
  auto at = [](int32_t period, int32_t target, int16_t param) {
    return with([=](channel_state& c) {
      c.period = period;
      c.porta_target = target;
      c.slide_param = param;
      c.period_max = 1;
      c.period_min = 2;
    });
  };
  auto porta = [](int32_t period, int16_t s, int16_t param, uint16_t max, uint16_t min) {
    return [=](const channel_state& c, const player_state&, const song_layout&) {
      EXPECT_EQ(c.period, period);
      EXPECT_EQ(c.period_slide, s);
      EXPECT_EQ(c.slide_param, param);
      EXPECT_EQ(c.period_max, max);
      EXPECT_EQ(c.period_min, min);
      EXPECT_EQ(c.glide_target, step_of(428));
      EXPECT_EQ(c.glide_speed, param);
    };
  };
  const interpreter_case cases[] = {
      {"1 with 5", busy_channel, {0, 0, 1, 5}, slide(-5, -5, 5, 0x0FFFFFFF, 1814, 54)},
      {"1 with 0 repeats the remembered slide", with([](channel_state& c) { c.slide_param = -5; }), {0, 0, 1, 0},
       slide(-5, -5, 5, 0x0FFFFFFF, 1814, 54)},
      {"2 with 7", busy_channel, {0, 0, 2, 7}, slide(7, 7, 7, 128, 1814, 54)},
      {"2 with 0 reuses the memory, sign included", with([](channel_state& c) { c.slide_param = -5; }),
       {0, 0, 2, 0}, slide(-5, -5, -5, 128, 1814, 54)},
      {"3 at the target: no slide, parameter not kept", at(428, 428, 4), {0, 0, 3, 9}, porta(428, 0, 4, 1, 2)},
      {"3 from above", at(440, 428, 4), {0, 0, 3, 8}, porta(440, -8, 8, 1900, 428)},
      {"3 from below", at(400, 428, 4), {0, 0, 3, 8}, porta(400, 8, 8, 428, 10)},
      {"3 with 0 from above", at(440, 428, 6), {0, 0, 3, 0}, porta(440, -6, 6, 1900, 428)},
      {"3 with 0 from below", at(400, 428, 6), {0, 0, 3, 0}, porta(400, 6, 6, 428, 10)},
      // The memory is shared with command 1, whose slide is stored negative:
      // command 3 takes it as it stands, so the slide runs to the far bound.
      {"3 with 0 after command 1, from above", at(440, 428, -5), {0, 0, 3, 0}, porta(440, 5, -5, 1900, 428)},
      {"3 with 0 after command 1, from below", at(400, 428, -5), {0, 0, 3, 0}, porta(400, -5, -5, 428, 10)},
  };
  run_cases(cases, std::size(cases));
}

TEST(Worknote, ChannelCommands) {
  auto field = [](auto member, auto value) {
    return [=](const channel_state& c, const player_state&, const song_layout&) { EXPECT_EQ(c.*member, value); };
  };
  auto volume_from = [](int8_t v) { return with([=](channel_state& c) { c.volume = v; }); };
  const interpreter_case cases[] = {
      {"0 and 4 and 5 do nothing", busy_channel, {0, 0, 4, 0x55}, field(&channel_state::volume, int8_t{33})},
      {"6 sets the sweep speed", busy_channel, {0, 0, 6, 0x10}, field(&channel_state::sweep_speed, 1024)},
      {"7 sets the wave speed", busy_channel, {0, 0, 7, 0x80}, field(&channel_state::res_speed, 0x80 << 17)},
      {"7 sets the cutoff", busy_channel, {0, 0, 7, 0x80}, field(&channel_state::cutoff, 0x80)},
      {"9 sample offset", busy_channel, {0, 0, 9, 0x12}, field(&channel_state::pos, 0x12000000u)},
      {"9 offset after a note start", busy_channel, {1, 428, 9, 1}, field(&channel_state::pos, 0x01000000u)},
      {"A slides both ways", busy_channel, {0, 0, 10, 0x31}, field(&channel_state::vol_up, uint16_t{3})},
      {"A down part", busy_channel, {0, 0, 10, 0x31}, field(&channel_state::vol_down, uint16_t{1})},
      {"C without bound", busy_channel, {0, 0, 12, 100}, field(&channel_state::volume, int8_t{100})},
      {"C 0xC0 is a negative volume", busy_channel, {0, 0, 12, 0xC0}, field(&channel_state::volume, int8_t{-64})},
      {"C after a note start", busy_channel, {2, 428, 12, 5}, field(&channel_state::volume, int8_t{5})},
      {"E1 raises the pitch", busy_channel, {0, 0, 14, 0x13}, field(&channel_state::step, step_of(497))},
      {"E2 lowers the pitch", busy_channel, {0, 0, 14, 0x24}, field(&channel_state::period, 504)},
      {"EA clamps the sum at 64", volume_from(100), {0, 0, 14, 0xA1}, field(&channel_state::volume, int8_t{64})},
      {"EA adds", volume_from(60), {0, 0, 14, 0xA3}, field(&channel_state::volume, int8_t{63})},
      {"EB stops at 0", volume_from(3), {0, 0, 14, 0xB5}, field(&channel_state::volume, int8_t{0})},
      {"EB subtracts", volume_from(10), {0, 0, 14, 0xB5}, field(&channel_state::volume, int8_t{5})},
      {"E0 and the rest do nothing", busy_channel, {0, 0, 14, 0x5F}, field(&channel_state::period, 500)},
      {"E1 to zero gives step 0", with([](channel_state& c) { c.period = 3; }), {0, 0, 14, 0x13},
       field(&channel_state::step, 0)},
  };
  run_cases(cases, std::size(cases));
}

TEST(Worknote, SecondCursor) {
  auto cursor = [](int32_t stretch_step, uint32_t stretch_pos) {
    return [=](const channel_state& c, const player_state&, const song_layout&) {
      EXPECT_EQ(c.stretch_step, stretch_step);
      EXPECT_EQ(c.stretch_pos, stretch_pos);
      EXPECT_EQ(c.pos, 0x00450000u);
    };
  };
  auto idle = with([](channel_state& c) {
    c.stretch_step = 0;
    c.sample = 0;
    c.period = 428;
  });
  auto running = with([](channel_state& c) {
    c.sample = 0;
    c.period = 428;
  });
  auto last_sample = [](uint32_t period) {
    return with([=](channel_state& c) {
      c.stretch_step = 0;
      c.sample = 30;  // finetune 15
      c.period = static_cast<int32_t>(period);
    });
  };
  const interpreter_case cases[] = {
      {"255 without a stretch only moves the cursor to 0", idle, {0, 0, 8, 255}, cursor(0, 0)},
      {"255 keeps a running stretch", running, {0, 0, 8, 255}, cursor(99, 0)},
      {"a new stretch starts at the play position", idle, {0, 0, 8, 12}, cursor(step_of(428), 0x00450000u)},
      {"a running stretch keeps its cursor", running, {0, 0, 8, 24}, cursor(step_of(214), 0x10000u)},
      {"no note yet: cursor only", with([](channel_state& c) {
         c.stretch_step = 0;
         c.period = 0;
       }),
       {0, 0, 8, 12}, cursor(0, 0x00450000u)},
      // Row 15, note 59: 114 / 2.
      {"the last period of the table", last_sample(428), {0, 0, 8, 47}, cursor(step_of(57), 0x00450000u)},
      {"beyond the table acts as command 0", last_sample(428), {0, 0, 8, 48}, cursor(0, 0x10000u)},
      {"any other command ends the stretch", running, {0, 0, 0, 0}, cursor(0, 0x10000u)},
  };
  run_cases(cases, std::size(cases));
}

TEST(Worknote, SongCommands) {
  auto position = [](uint16_t order, uint16_t row) {
    return [=](const channel_state&, const player_state& s, const song_layout&) {
      EXPECT_EQ(s.order_pos, order);
      EXPECT_EQ(s.row_offset, row);
    };
  };
  auto from = [](uint16_t order, uint16_t row) {
    return [=](channel_state& c, player_state& s) {
      busy_channel(c, s);
      s.order_pos = order;
      s.row_offset = row;
    };
  };
  auto timing = [](int32_t speed, int32_t count, int32_t tempo, int32_t tick_len) {
    return [=](const channel_state&, const player_state& s, const song_layout&) {
      EXPECT_EQ(s.speed, speed);
      EXPECT_EQ(s.tick_count, count);
      EXPECT_EQ(s.tempo, tempo);
      EXPECT_EQ(s.tick_len, tick_len);
    };
  };
  auto steady = [](channel_state& c, player_state& s) {
    busy_channel(c, s);
    s.speed = 6;
    s.tick_count = 6;
    s.tempo = 125;
    s.tick_len = 225792;
  };
  // The song has length 3.
  const interpreter_case cases[] = {
      {"B jumps", from(1, 40), {0, 0, 11, 2}, position(2, 0)},
      {"B beyond the song length plays that entry", from(1, 40), {0, 0, 11, 100}, position(100, 0)},
      {"B above 127 jumps to 0", from(1, 40), {0, 0, 11, 200}, position(0, 0)},
      {"D 0x10 breaks to row 16", from(0, 40), {0, 0, 13, 0x10}, position(1, 64)},
      {"D at the last position wraps", from(2, 40), {0, 0, 13, 5}, position(0, 20)},
      {"D above row 63 breaks to row 0", from(0, 40), {0, 0, 13, 64}, position(1, 0)},
      {"F 0 stops the rows", steady, {0, 0, 15, 0}, timing(0, 0, 125, 225792)},
      {"F 31 is a speed", steady, {0, 0, 15, 31}, timing(31, 31, 125, 225792)},
      {"F 32 is a tempo", steady, {0, 0, 15, 32}, timing(6, 6, 32, 882000)},
      {"F 255", steady, {0, 0, 15, 255}, timing(6, 6, 255, 44100 * 6400 / 2550)},
  };
  run_cases(cases, std::size(cases));
}

TEST(Effect, OneTick) {
  struct row {
    const char* what;
    std::function<void(channel_state&)> setup;
    std::vector<std::function<void(const channel_state&)>> after_each_tick;
  };
  auto volume_is = [](int8_t v, uint16_t up, uint16_t down) {
    return [=](const channel_state& c) {
      EXPECT_EQ(c.volume, v);
      EXPECT_EQ(c.vol_up, up);
      EXPECT_EQ(c.vol_down, down);
    };
  };
  auto period_is = [](int32_t period, int16_t s) {
    return [=](const channel_state& c) {
      EXPECT_EQ(c.period, period);
      EXPECT_EQ(c.period_slide, s);
      EXPECT_EQ(c.step, step_of(period));
    };
  };
  const row rows[] = {
      {"up from 64 stops at 63", [](channel_state& c) { c.volume = 64; c.vol_up = 1; }, {volume_is(63, 0, 0)}},
      {"up by 2 from 60", [](channel_state& c) { c.volume = 60; c.vol_up = 2; },
       {volume_is(62, 2, 0), volume_is(63, 0, 0), volume_is(63, 0, 0)}},
      {"up 3 then down 1 each tick", [](channel_state& c) { c.volume = 10; c.vol_up = 3; c.vol_down = 1; },
       {volume_is(12, 3, 1), volume_is(14, 3, 1)}},
      {"down 5 from 2", [](channel_state& c) { c.volume = 2; c.vol_down = 5; }, {volume_is(0, 0, 0)}},
      {"slide 1 down to its bound 54", [](channel_state& c) {
         c.period = 60; c.period_slide = -4; c.period_max = 1814; c.period_min = 54;
       }, {period_is(56, -4), period_is(54, 0), period_is(54, 0)}},
      {"portamento stops on its target", [](channel_state& c) {
         c.period = 440; c.period_slide = -8; c.period_max = 1900; c.period_min = 428;
       }, {period_is(432, -8), period_is(428, 0)}},
      {"slide up stops at the upper bound", [](channel_state& c) {
         c.period = 1810; c.period_slide = 3; c.period_max = 1814; c.period_min = 54;
       }, {period_is(1813, 3), period_is(1814, 0)}},
      {"both bounds at once: the lower wins", [](channel_state& c) {
         c.period = 100; c.period_slide = 10; c.period_max = 105; c.period_min = 200;
       }, {period_is(200, 0)}},
      {"S directive: no period slide", [](channel_state& c) {
         c.flags = directive_glide; c.period = 400; c.step = 77; c.period_slide = -8; c.period_max = 1900; c.period_min = 10;
       }, {[](const channel_state& c) { EXPECT_EQ(c.period, 400); EXPECT_EQ(c.step, 77); EXPECT_EQ(c.period_slide, -8); }}},
      {"a slide onto period 0 keeps the step", [](channel_state& c) {
         c.period = 5; c.step = 77; c.period_slide = -5; c.period_max = 1900; c.period_min = 0;
       }, {[](const channel_state& c) { EXPECT_EQ(c.period, 0); EXPECT_EQ(c.step, 77); }}},
      {"second cursor", [](channel_state& c) {
         c.stretch_step = 100; c.stretch_pos = 0x30000; c.pos = 0x90000; c.last_out = -55; c.ramp = 3;
       }, {[](const channel_state& c) {
         EXPECT_EQ(c.pos, 0x30000u); EXPECT_EQ(c.ramp, 255); EXPECT_EQ(c.ramp_from, -55);
       }}},
      {"no cursor: pos untouched", [](channel_state& c) { c.stretch_pos = 0x30000; c.pos = 0x90000; },
       {[](const channel_state& c) { EXPECT_EQ(c.pos, 0x90000u); EXPECT_EQ(c.ramp, 0); }}},
  };
  player_state state{};
  state.step_base = static_cast<uint32_t>(base);
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    channel_state c{};
    r.setup(c);
    for (const auto& check : r.after_each_tick) {
      effect(&c, &state);
      check(c);
    }
  }
}

}  // namespace
