// A whole render of a song through the audio worklet in an
// OfflineAudioContext at the song's rate: the same plan and the same values
// as `modhost render`, as 16-bit interleaved stereo.

import { Engine } from './engine.js';

// module: the compiled page.wasm; bytes: the song file; songOptions as for
// Engine.open; muted: a channel mask (channel 1 = bit 0).
// Gives { values: Int16Array } or { error }.
export async function renderOffline(module, bytes, songOptions = {}, muted = 0) {
  const rate = songOptions.rate ?? 44100;
  const probe = new Engine(module).open(bytes, { ...songOptions, rate });
  if (probe.error) return { error: probe.error };
  probe.song.findPlan();
  const frames = probe.song.totalFrames;
  const plan = { main: probe.song.mainFrames, tail: frames - probe.song.mainFrames };
  probe.song.close();
  if (frames === 0) return { values: new Int16Array(0) };

  const context = new OfflineAudioContext({ numberOfChannels: 2, length: frames, sampleRate: rate });
  await context.audioWorklet.addModule(new URL('player-worklet.js', import.meta.url));
  const node = new AudioWorkletNode(context, 'song-player', {
    numberOfInputs: 0,
    outputChannelCount: [2],
    processorOptions: { module, bytes: bytes.slice().buffer, songOptions: { ...songOptions, rate }, muted, plan },
  });
  let failure = null;
  node.port.onmessage = (e) => {
    if (e.data.error) failure = e.data.error;
  };
  node.connect(context.destination);
  const buffer = await context.startRendering();
  if (failure) return { error: failure };
  const left = buffer.getChannelData(0);
  const right = buffer.getChannelData(1);
  const values = new Int16Array(2 * frames);
  for (let i = 0; i < frames; i++) {
    values[2 * i] = Math.round(left[i] * 32768);
    values[2 * i + 1] = Math.round(right[i] * 32768);
  }
  return { values };
}
