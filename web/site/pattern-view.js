// The pattern of the current order position as a tracker shows it: 64 rows,
// one column per channel, each cell note, sample and command; the row that
// sounds is highlighted and kept in the middle. The channels' heads (name:
// a click mutes it; S solos it; a level meter) sit in the same grid as the
// rows, in the same scrolling box, so that each stays over its column
// however wide the song is. A click on a row plays from it. Rows where the
// two readings have parted are marked.

export const METER_FULL = 32; // a meter value drawn as a full bar (a loud song reaches 20 to 30)
const METER_FALL = 0.8; // what is left of a bar at the next status, when the level drops

export class PatternView {
  // box: the scrolling element; song: a Song of engine.js; on: { onMute(c),
  // onSolo(c), onRow(order, row) }.
  constructor(box, song, on) {
    this.box = box;
    this.song = song;
    this.on = on;
    this.pattern = -1;
    this.order = -1;
    this.row = -1;
    this.mask = -1;
    this.marks = new Map(); // "pattern:row:channel" -> the finding's words
    this.parted = null; // { order, row } where the readings part
    box.replaceChildren();
    box.style.setProperty('--channels', song.channels);
    const heads = document.createElement('div');
    heads.className = 'heads';
    heads.append(Object.assign(document.createElement('div'), { className: 'spacer' }));
    this.heads = [];
    for (let c = 0; c < song.channels; c++) {
      const head = document.createElement('div');
      head.className = 'channel';
      head.innerHTML = `<button class="mute" aria-pressed="false" aria-label="Mute channel ${c + 1}" title="Mute channel ${c + 1} (key ${c + 1})"><span class="word">Channel </span>${c + 1}</button>` +
        `<button class="solo" aria-pressed="false" aria-label="Solo channel ${c + 1}" title="Solo channel ${c + 1} (Shift+${c + 1})">S</button>` +
        '<div class="meter" aria-hidden="true"><div></div></div>';
      head.querySelector('.mute').addEventListener('click', () => on.onMute(c));
      head.querySelector('.solo').addEventListener('click', () => on.onSolo(c));
      heads.append(head);
      this.heads.push({ head, bar: head.querySelector('.meter > div'), mute: head.querySelector('.mute'), solo: head.querySelector('.solo') });
    }
    this.rows = document.createElement('div');
    this.rows.className = 'rows';
    this.rows.addEventListener('click', (e) => {
      const line = e.target.closest('.row');
      if (line) on.onRow(this.order, Number(line.dataset.row));
    });
    box.append(heads, this.rows);
    this.show(0, 0, []);
  }

  // Cells a finding names: [{ pattern, row, channel (from 0), text }].
  mark(cells) {
    this.marks.clear();
    for (const cell of cells) this.marks.set(`${cell.pattern}:${cell.row}:${cell.channel}`, cell.text);
    this.pattern = -1; // drawn anew
  }

  // The row from which the two readings part (or null).
  markParting(position) {
    this.parted = position;
    this.pattern = -1;
  }

  drawPattern(pattern) {
    const rows = [];
    for (let r = 0; r < 64; r++) {
      const line = document.createElement('div');
      line.className = r % 4 === 0 ? 'row beat' : 'row';
      line.dataset.row = r;
      line.title = `Play from row ${r}`;
      if (this.parted && this.parted.order === this.order && this.parted.row === r) {
        line.classList.add('parting');
        line.title = 'The handheld and the tracker part here';
      }
      const number = document.createElement('span');
      number.className = 'number';
      number.textContent = String(r).padStart(2, '0');
      line.append(number);
      for (let c = 0; c < this.song.channels; c++) {
        const cell = this.song.cell(pattern, r, c);
        const span = document.createElement('span');
        span.className = cell.empty ? 'cell empty' : 'cell';
        span.innerHTML = '<i class="note"></i> <i class="sample"></i> <i class="command"></i>';
        span.children[0].textContent = cell.note;
        span.children[1].textContent = cell.sample;
        span.children[2].textContent = cell.command;
        const mark = this.marks.get(`${pattern}:${r}:${c}`);
        if (mark) {
          span.classList.add('marked');
          span.title = mark;
        }
        if ((this.mask >>> c) & 1) span.classList.add('muted');
        line.append(span);
      }
      rows.push(line);
    }
    this.rows.replaceChildren(...rows);
    this.pattern = pattern;
    this.row = -1;
    this.cursor = null;
  }

  // Shows order position order at row, and the channels' meters.
  show(order, row, meters) {
    const pattern = this.song.patternAt(order);
    const newOrder = order !== this.order;
    this.order = order;
    if (pattern !== this.pattern || (newOrder && this.parted)) this.drawPattern(pattern);
    if (row !== this.row) {
      this.rows.querySelector('.row.now')?.classList.remove('now');
      const line = this.rows.children[row];
      if (line) {
        line.classList.add('now');
        const heads = this.box.firstChild.offsetHeight;
        this.box.scrollTop = line.offsetTop - heads - (this.box.clientHeight - heads) / 2 + line.offsetHeight / 2;
      }
      this.row = row;
    }
    for (let c = 0; c < this.heads.length; c++) {
      const h = this.heads[c];
      h.level = Math.max(Math.min(1, (meters[c] ?? 0) / METER_FULL), (h.level ?? 0) * METER_FALL);
      h.bar.style.width = `${Math.round(100 * Math.sqrt(h.level))}%`;
    }
  }

  // Every meter at zero at once: nothing sounds.
  quiet() {
    for (const h of this.heads) {
      h.level = 0;
      h.bar.style.width = '0%';
    }
  }

  // The row a keyboard user has chosen in the pattern (↑ and ↓ move it,
  // Enter plays from it): it starts at the row that sounds.
  moveCursor(step) {
    const from = this.cursor ?? this.row;
    this.cursor = Math.max(0, Math.min(63, from + step));
    this.rows.querySelector('.row.cursor')?.classList.remove('cursor');
    const line = this.rows.children[this.cursor];
    line?.classList.add('cursor');
    line?.scrollIntoView({ block: 'nearest' });
    return this.cursor;
  }

  // Draws attention to a cell of the row shown: a finding's.
  flash(row, channel) {
    this.rows.querySelector('.row.shown')?.classList.remove('shown');
    this.rows.querySelector('.cell.shown')?.classList.remove('shown');
    const line = this.rows.children[row];
    line?.classList.add('shown');
    line?.children[channel + 1]?.classList.add('shown');
  }

  // mask: the channels muted; solo: the channel soloed, or -1.
  setMuted(mask, solo = -1) {
    if (mask === this.mask && solo === this.solo) return;
    this.mask = mask;
    this.solo = solo;
    this.heads.forEach(({ head, mute, solo: s }, c) => {
      const muted = ((mask >>> c) & 1) === 1;
      head.classList.toggle('muted', muted);
      mute.setAttribute('aria-pressed', String(muted));
      s.setAttribute('aria-pressed', String(c === solo));
    });
    for (const line of this.rows.children) {
      for (let c = 0; c < this.heads.length; c++) line.children[c + 1]?.classList.toggle('muted', ((mask >>> c) & 1) === 1);
    }
  }
}
