/*
 * Compares the rows a tracker plays with those the handheld plays, and finds how long the two stay
 * in step and which row parts them. Walks become timelines of rows with start times, which are
 * compared index by index up to the first difference in place, in time or in where they end. The
 * cause is asked of parting_cause for the row that led to the difference, often an earlier one
 * than where it shows. A measure without a first_parting means in step to the end, and
 * in_step_text words it so.
 */
#include "song_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "song_check.h"

namespace {

// How far apart two starts may be and still be in step.
double tolerance(const timeline_row& row) { return std::max(row.tick_seconds, 0.003 * row.start_seconds) + 1e-9; }

// The time a row of a timeline lasts.
double row_seconds(const song_timeline& t, size_t i) {
  // The last row has no successor, so it lasts until the end of the whole timeline.
  return (i + 1 < t.rows.size() ? t.rows[i + 1].start_seconds : t.seconds) - t.rows[i].start_seconds;
}

// Rounds to tenths before splitting, so that a carry reaches the minutes: 59.96 seconds become 600
// tenths and print as 1:00.0, not 0:60.0.
std::string short_minutes(double seconds) {
  char text[32];
  const auto tenths = static_cast<long long>(std::llround(seconds * 10));
  std::snprintf(text, sizeof text, "%lld:%02lld.%lld", tenths / 600, tenths / 10 % 60, tenths % 10);
  return text;
}

// The tracker's end, in words, when the handheld goes on past it.
std::string tracker_end_cause(const song_timeline& tracker) {
  switch (tracker.end) {
    case walk_end::stopped:
      return "F00: a tracker stops the song here; the engine stays on the row (speed 0)";
    case walk_end::endless_loop:
      return "a pattern loop that never ends in a tracker";
    case walk_end::capped:
      return "the cap ends the tracker's reading";
    case walk_end::song_end:
      break;
  }
  return "a tracker comes back to a row it has played (the song starts over); the handheld goes on";
}

// The handheld's end, in words, when the tracker goes on past it.
std::string handheld_end_cause(const song_timeline& handheld) {
  switch (handheld.end) {
    case walk_end::stopped:
      return "F00: the engine stays on this row for good (speed 0), where a render ends";
    case walk_end::capped:
      return "the cap ends the handheld's render";
    case walk_end::endless_loop:
    case walk_end::song_end:
      break;
  }
  return "the handheld comes back to an order position it has played, where a render ends; a tracker plays on";
}

}  // namespace

song_timeline timeline_of(const song_walk& walk) {
  song_timeline t;
  t.seconds = walk.seconds;
  t.end = walk.end;
  t.rows.reserve(walk.rows.size());
  for (const walked_row& r : walk.rows) {
    // The values are given by position, so they must follow the field order of timeline_row. The
    // tick comes from the row's own tempo and later sets how large a gap is allowed there.
    t.rows.push_back({r.order, r.pattern, r.row, r.start_seconds, tick_seconds(r.tempo)});
  }
  return t;
}

in_step_measure measure_in_step(const song_timeline& tracker, const song_walk& handheld_walk, const song_file& song,
                                const tracker_rules& rules) {
  const song_timeline handheld = timeline_of(handheld_walk);
  in_step_measure m;
  m.tracker_seconds = tracker.seconds;
  // Runs to the longer count, so that a timeline that ends early is met inside the loop, at the
  // first index it lacks.
  const size_t n = std::max(tracker.rows.size(), handheld.rows.size());
  for (size_t i = 0; i < n; ++i) {
    const bool tracker_on = i < tracker.rows.size();
    const bool handheld_on = i < handheld.rows.size();
    if (tracker_on && handheld_on) {
      const timeline_row& t = tracker.rows[i];
      const timeline_row& h = handheld.rows[i];
      // The order position is left out: the same pattern and row reached through another position
      // still counts as the same place.
      const bool same_place = t.pattern == h.pattern && t.row == h.row;
      // The gap allowed is the larger of one tick and 0.3 % of the time elapsed. With a tick of
      // 0.02 s the share takes over after about 6.7 s, and at 100 s a gap of 0.3 s still passes.
      if (same_place && std::fabs(t.start_seconds - h.start_seconds) <= tolerance(t)) continue;
      parting p;
      p.seconds = std::min(t.start_seconds, h.start_seconds);
      p.tracker = t;
      p.handheld = h;
      if (!same_place) {
        // Where to go next is decided by the row before, so that one is blamed; at index 0 there
        // is none and the row itself stands in.
        p.cause_row = i > 0 ? tracker.rows[i - 1] : t;
        p.cause = parting_cause(song, rules, p.cause_row.order, p.cause_row.row, true);
        if (p.cause.empty()) p.cause = "the row that follows it differs here and in a tracker";
      } else {
        // The first row that lasts otherwise.
        size_t j = 0;
        while (j + 1 < i && std::fabs(row_seconds(tracker, j) - row_seconds(handheld, j)) < 1e-9) ++j;
        // Small differences add up before they exceed the tolerance, so row i merely shows the
        // drift. If rows 0 to 2 last equally long and row 3 does not, row 3 is blamed even when
        // the gap is first too large at row 9.
        p.cause_row = tracker.rows[j];
        p.cause = parting_cause(song, rules, p.cause_row.order, p.cause_row.row, false);
        // The time in step ends where the drift began, which can be well before row i.
        p.seconds = tracker.rows[j].start_seconds;
      }
      m.seconds = p.seconds;
      m.first_parting = p;
      return m;
    }
    // One of them has ended: the last row both played steered them apart,
    // or the end's own rule did.
    parting p;
    std::string steered;
    if (i > 0) {
      // Index i - 1 exists in both timelines and was the same place in both, since the loop got
      // past it.
      const timeline_row& last = tracker.rows[i - 1];
      steered = parting_cause(song, rules, last.order, last.row, true);
    }
    if (tracker_on) {
      p.tracker = tracker.rows[i];
      // The time in step ends with the timeline that stopped first, here the handheld's and in the
      // other branch the tracker's.
      p.seconds = handheld.seconds;
      p.cause_row = handheld.rows.empty() ? tracker.rows[i] : handheld.rows.back();
      p.cause = handheld_end_cause(handheld);
    } else {
      p.handheld = handheld.rows[i];
      p.seconds = tracker.seconds;
      p.cause_row = tracker.rows.empty() ? handheld.rows[i] : tracker.rows.back();
      p.cause = tracker_end_cause(tracker);
    }
    // A command in the last shared row explains more than the general words about an end, so it
    // replaces them when there is one.
    if (!steered.empty()) {
      p.cause_row = tracker.rows[i - 1];
      p.cause = steered;
    }
    m.seconds = p.seconds;
    m.first_parting = p;
    return m;
  }
  // The same rows throughout: in step to the end when both end together.
  const timeline_row last = tracker.rows.empty() ? timeline_row{} : tracker.rows.back();
  // A made-up row at the tracker's end, with the last row's tick, lets tolerance() judge the two
  // ends as it judges two starts.
  timeline_row end = last;
  end.start_seconds = tracker.seconds;
  if (std::fabs(tracker.seconds - handheld.seconds) <= tolerance(end)) {
    m.seconds = tracker.seconds;
    return m;
  }
  parting p;
  p.seconds = std::min(tracker.seconds, handheld.seconds);
  p.cause_row = last;
  // Every start agreed, so what differs is how long the last row lasts; hence the question about
  // time, not about place.
  p.cause = parting_cause(song, rules, last.order, last.row, false);
  m.seconds = p.seconds;
  m.first_parting = p;
  return m;
}

// Needs walks.song to be set, which check_song_bytes tests before it calls this.
in_step_measure measure_in_step(const song_walks& walks) {
  return measure_in_step(timeline_of(walks.tracker), walks.handheld, *walks.song, rules_of(walks));
}

std::string in_step_text(const in_step_measure& m) {
  if (!m.first_parting) return "in step with the tracker to the end (" + short_minutes(m.tracker_seconds) + ")";
  const parting& p = *m.first_parting;
  char where[96];
  std::snprintf(where, sizeof where, "at order %u row %u", p.cause_row.order, p.cause_row.row);
  // Reads, for example, "in step with the tracker for 0:03.8 of 1:25.5; at order 2 row 16, " and
  // then the cause. The place is that of the row blamed, which need not be where the two were
  // first seen apart.
  return "in step with the tracker for " + short_minutes(m.seconds) + " of " + short_minutes(m.tracker_seconds) +
         "; " + where + ", " + p.cause;
}
