// A 16-bit stereo PCM WAV file of interleaved values: the RIFF header, the
// format chunk and the data chunk, little-endian.
export function wavFile(values, rate, channels = 2) {
  const data = values.length * 2;
  const out = new DataView(new ArrayBuffer(44 + data));
  const text = (at, s) => [...s].forEach((ch, i) => out.setUint8(at + i, ch.charCodeAt(0)));
  text(0, 'RIFF');
  out.setUint32(4, 36 + data, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  out.setUint32(16, 16, true);
  out.setUint16(20, 1, true); // PCM
  out.setUint16(22, channels, true);
  out.setUint32(24, rate, true);
  out.setUint32(28, rate * channels * 2, true);
  out.setUint16(32, channels * 2, true);
  out.setUint16(34, 16, true);
  text(36, 'data');
  out.setUint32(40, data, true);
  for (let i = 0; i < values.length; i++) out.setInt16(44 + 2 * i, values[i], true);
  return new Blob([out.buffer], { type: 'audio/wav' });
}
