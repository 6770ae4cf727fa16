// The song's 31 samples: name, length, loop, volume, finetune, the
// directives and echo level its name sets, and a drawing of its waveform
// with the loop marked. A click on one (or Enter on it) plays it alone.

const WIDTH = 240;
const HEIGHT = 36;

// A signed finetune as trackers show it: 0..7, then -8..-1.
function finetuneText(f) {
  return String(f < 8 ? f : f - 16);
}

function draw(canvas, sample) {
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, WIDTH, HEIGHT);
  const { data, length, loopStart, loopLength } = sample;
  if (length === 0) return;
  if (loopLength > 0) {
    g.fillStyle = 'rgba(242, 184, 75, 0.18)';
    const x0 = (loopStart / length) * WIDTH;
    g.fillRect(x0, 0, Math.max(1, (loopLength / length) * WIDTH), HEIGHT);
  }
  g.strokeStyle = '#8fd3ff';
  g.beginPath();
  for (let x = 0; x < WIDTH; x++) {
    const from = Math.floor((x / WIDTH) * length);
    const to = Math.max(from + 1, Math.floor(((x + 1) / WIDTH) * length));
    let lo = 127;
    let hi = -128;
    for (let i = from; i < to && i < length; i++) {
      lo = Math.min(lo, data[i]);
      hi = Math.max(hi, data[i]);
    }
    g.moveTo(x + 0.5, HEIGHT / 2 - (hi / 128) * (HEIGHT / 2));
    g.lineTo(x + 0.5, HEIGHT / 2 - (lo / 128) * (HEIGHT / 2) + 1);
  }
  g.stroke();
}

// list: the <ol> to fill; samples: Song.samples(); onPlay(index).
export function showSamples(list, samples, onPlay) {
  list.replaceChildren();
  for (const s of samples) {
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.className = s.length === 0 ? 'sample empty' : 'sample';
    button.disabled = s.length === 0;
    const loop = s.loopLength > 0 ? `loop ${s.loopStart}+${s.loopLength}` : 'no loop';
    const directives = s.directives ? `directives ${s.directives}` : '';
    const echo = s.echo ? `echo ${s.echo}` : '';
    button.setAttribute('aria-label', `Play sample ${s.number}${s.name ? `, ${s.name}` : ''}`);
    button.innerHTML = '<span class="number"></span><span class="name"></span><canvas aria-hidden="true"></canvas>' +
      '<span class="facts"></span>';
    button.querySelector('.number').textContent = String(s.number).padStart(2, '0');
    button.querySelector('.name').textContent = s.name || '(no name)';
    button.querySelector('.facts').textContent = s.length === 0 ? 'empty' :
      [`${s.length} bytes`, loop, `volume ${s.volume}`, `finetune ${finetuneText(s.finetune)}`, directives, echo]
        .filter(Boolean).join(' · ');
    const canvas = button.querySelector('canvas');
    canvas.width = WIDTH;
    canvas.height = HEIGHT;
    draw(canvas, s);
    button.addEventListener('click', () => onPlay(s.number - 1));
    item.append(button);
    list.append(item);
  }
}
