// The plan's timeline as the page seeks by it (no browser): where a frame
// is, where a row plays, and the order positions' runs for ← and →, on a
// plan that plays positions 0, 1, 0 again (a jump back) and 3, and never 2.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Timeline } from '../site/timeline.js';

// [frame, order, row]: position 0 rows 0-1, position 1 rows 0-1, position 0
// row 1 again, position 3 rows 0-1; the plan is 1000 frames.
const rows = Uint32Array.from([
  1, 0, 0, 100, 0, 1,
  200, 1, 0, 300, 1, 1,
  400, 0, 1,
  500, 3, 0, 600, 3, 1,
]);
const t = new Timeline(rows, 1000);

test('where a frame is: the last row read at or before it', () => {
  for (const [frame, order, row] of [[0, 0, 0], [99, 0, 0], [100, 0, 1], [450, 0, 1], [999, 3, 1]]) {
    assert.deepEqual(t.at(frame), { order, row }, `frame ${frame}`);
  }
});

test('where a row plays: its first time from here on, else its first, else its position\'s start', () => {
  const cases = [
    [[0, 1, 0], 100], [[0, 1, 150], 400], [[0, 1, 450], 100], // a row played twice
    [[0, 0, 0], 0], // the first row plays from the plan's start
    [[3, 40, 0], 500], // a row the plan never reads: its position's first run
    [[2, 0, 0], null], // a position the plan never plays
  ];
  for (const [[order, row, near], frame] of cases) assert.equal(t.frameOf(order, row, near), frame, `${order}:${row} near ${near}`);
});

test('→ and ← by runs of order positions; → at the last stays, ← at the first goes to its start', () => {
  assert.deepEqual(t.runs, [{ order: 0, frame: 0 }, { order: 1, frame: 200 }, { order: 0, frame: 400 }, { order: 3, frame: 500 }]);
  const cases = [[0, 200, 0], [250, 400, 0], [420, 500, 200], [550, 550, 400], [999, 999, 400]];
  for (const [frame, next, previous] of cases) {
    assert.equal(t.next(frame), next, `→ from ${frame}`);
    assert.equal(t.previous(frame), previous, `← from ${frame}`);
  }
});
