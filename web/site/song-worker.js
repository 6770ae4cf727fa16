// The page's work that takes long, away from the page's thread and the audio
// thread: a walk over a song's whole plan that keeps its seek points, the
// states that seeks hand the audio worklet, the check, the whole-song render
// of a download and the lengths of the list. Jobs are done one at a time in
// the order they come; each answer carries its job's id.
//
// In: { module } once, then { id, job, ... }:
//   walk   { bytes, songOptions, muted, every }  -> { plan: { main, tail }, rows }
//   seek   { frame }                             -> { state, frame } (after a walk)
//   check  { bytes, songOptions, muted }         -> { report }
//   render { bytes, songOptions, muted }         -> { values }
//   length { bytes, songOptions }                -> { frames } or { error }

import { Engine } from './engine.js';

let engine = null;
let walked = null; // the song of the last walk, its seek points in it

function walk({ bytes, songOptions, muted, every }) {
  walked?.close();
  walked = null;
  const opened = engine.open(bytes, songOptions);
  if (opened.error) return { error: opened.error };
  walked = opened.song;
  if (muted) walked.setMuted(muted);
  const rows = walked.walk(every);
  return { plan: { main: walked.mainFrames, tail: walked.totalFrames - walked.mainFrames }, rows };
}

function seek({ frame }) {
  const state = walked?.stateAt(frame);
  return state ? { state, frame } : { error: 'no walk to seek in' };
}

function render({ bytes, songOptions, muted }) {
  const opened = engine.open(bytes, songOptions);
  if (opened.error) return { error: opened.error };
  const s = opened.song;
  if (muted) s.setMuted(muted);
  s.findPlan();
  const values = new Int16Array(2 * s.totalFrames);
  for (let at = 0; at < values.length;) {
    const part = s.render(16384);
    if (part.length === 0) break;
    values.set(part, at);
    at += part.length;
  }
  s.close();
  return { values };
}

function length({ bytes, songOptions }) {
  const opened = engine.open(bytes, songOptions);
  if (opened.error) return { error: opened.error };
  opened.song.findPlan();
  const frames = opened.song.totalFrames;
  opened.song.close();
  return { frames };
}

const jobs = {
  walk, seek, render, length,
  check: ({ bytes, songOptions, muted }) => ({ report: engine.check(bytes, songOptions, muted) }),
};

self.onmessage = (e) => {
  const m = e.data;
  if (m.module) {
    engine = new Engine(m.module);
    return;
  }
  const answer = { id: m.id, ...jobs[m.job](m) };
  const transfer = [answer.rows, answer.state, answer.values].filter(Boolean).map((a) => a.buffer);
  self.postMessage(answer, transfer);
};
