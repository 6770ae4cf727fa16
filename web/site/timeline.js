// A song's plan as its walk saw it: the frame at which every row is read,
// and from it where the song is at a frame, where a row plays, and the
// order positions in the order they play. Pure: the page and its tests use
// it alike.

export class Timeline {
  // rows: [frame, order, row, ...] in play order; total: the plan's frames.
  constructor(rows, total) {
    this.rows = rows;
    this.total = total;
    this.count = rows.length / 3;
    // Where each order position's run in the plan starts: [{ order, frame }].
    this.runs = [];
    for (let i = 0; i < this.count; i++) {
      const order = rows[3 * i + 1];
      if (i === 0 || rows[3 * i - 2] !== order) this.runs.push({ order, frame: i === 0 ? 0 : rows[3 * i] });
    }
  }

  // The index of the last row read at or before frame, -1 before the first.
  indexAt(frame) {
    let lo = 0;
    let hi = this.count - 1;
    let found = -1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (this.rows[3 * mid] <= frame) {
        found = mid;
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    return found;
  }

  // The order position and row sounding at frame.
  at(frame) {
    const i = Math.max(0, this.indexAt(frame));
    if (this.count === 0) return { order: 0, row: 0 };
    return { order: this.rows[3 * i + 1], row: this.rows[3 * i + 2] };
  }

  // The frame at which order position order's row row is read: its first
  // time at or after frame near, else its first time, else the start of that
  // position's first run; null when the plan never plays the position.
  frameOf(order, row, near = 0) {
    let first = null;
    let run = null;
    for (let i = 0; i < this.count; i++) {
      if (this.rows[3 * i + 1] !== order) continue;
      const frame = i === 0 ? 0 : this.rows[3 * i];
      run ??= frame;
      if (this.rows[3 * i + 2] !== row) continue;
      if (frame >= near) return frame;
      first ??= frame;
    }
    return first ?? run;
  }

  runIndex(frame) {
    let i = 0;
    while (i + 1 < this.runs.length && this.runs[i + 1].frame <= frame) i++;
    return i;
  }

  // The start of the next run of an order position after the one playing at
  // frame; at the last, the frame itself (the song never ends by a move).
  next(frame) {
    const i = this.runIndex(frame);
    return i + 1 < this.runs.length ? this.runs[i + 1].frame : frame;
  }

  // The start of the run before the one playing at frame (the first run's
  // start from within the first).
  previous(frame) {
    const i = this.runIndex(frame);
    return this.runs[Math.max(0, i - 1)]?.frame ?? 0;
  }
}
