// The pattern of the current order position as a tracker shows it: 64 rows,
// one column per channel, each cell note, sample and command; the row that
// sounds is highlighted and kept in the middle. Above the columns, each
// channel's name (a click mutes it, S solos it) and its level meter.

const METER_FULL = 32; // a meter value drawn as a full bar (a loud song reaches 20 to 30)
const METER_FALL = 0.8; // what is left of a bar at the next status, when the level drops

export class PatternView {
  // song: a Song of engine.js; on: { onMute(c), onSolo(c) }.
  constructor(table, heads, song, on) {
    this.table = table;
    this.song = song;
    this.pattern = -1;
    this.order = -1;
    this.row = -1;
    this.marks = new Map(); // "pattern:row:channel" -> the finding's words
    heads.replaceChildren();
    heads.style.setProperty('--channels', song.channels);
    table.style.setProperty('--channels', song.channels);
    const spacer = document.createElement('div');
    spacer.className = 'spacer';
    heads.append(spacer);
    this.heads = [];
    for (let c = 0; c < song.channels; c++) {
      const head = document.createElement('div');
      head.className = 'channel';
      head.innerHTML = `<button class="mute" title="Mute channel ${c + 1} (key ${c + 1})">Channel ${c + 1}</button>` +
        `<button class="solo" title="Solo channel ${c + 1} (Shift+${c + 1})">S</button><div class="meter"><div></div></div>`;
      head.querySelector('.mute').addEventListener('click', (e) => { e.currentTarget.blur(); on.onMute(c); });
      head.querySelector('.solo').addEventListener('click', (e) => { e.currentTarget.blur(); on.onSolo(c); });
      heads.append(head);
      this.heads.push({ head, bar: head.querySelector('.meter > div') });
    }
    this.show(0, 0, []);
  }

  // Cells a finding names: [{ pattern, row, channel (from 0), text }].
  mark(cells) {
    this.marks.clear();
    for (const cell of cells) this.marks.set(`${cell.pattern}:${cell.row}:${cell.channel}`, cell.text);
    this.pattern = -1; // drawn anew
  }

  drawPattern(pattern) {
    const rows = [];
    for (let r = 0; r < 64; r++) {
      const line = document.createElement('div');
      line.className = r % 4 === 0 ? 'row beat' : 'row';
      line.dataset.row = r;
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
        line.append(span);
      }
      rows.push(line);
    }
    this.table.replaceChildren(...rows);
    this.pattern = pattern;
    this.row = -1;
    this.mask = -1;
  }

  // Shows order position order at row, and the channels' meters.
  show(order, row, meters) {
    const pattern = this.song.patternAt(order);
    if (pattern !== this.pattern) this.drawPattern(pattern);
    this.order = order;
    if (row !== this.row) {
      this.table.querySelector('.row.now')?.classList.remove('now');
      const line = this.table.children[row];
      if (line) {
        line.classList.add('now');
        this.table.scrollTop = line.offsetTop - this.table.clientHeight / 2 + line.offsetHeight / 2;
      }
      this.row = row;
    }
    for (let c = 0; c < this.heads.length; c++) {
      const h = this.heads[c];
      h.level = Math.max(Math.min(1, (meters[c] ?? 0) / METER_FULL), (h.level ?? 0) * METER_FALL);
      h.bar.style.width = `${Math.round(100 * Math.sqrt(h.level))}%`;
    }
  }

  // Draws attention to a cell of the row shown: a finding's.
  flash(row, channel) {
    this.table.querySelector('.row.shown')?.classList.remove('shown');
    this.table.querySelector('.cell.shown')?.classList.remove('shown');
    const line = this.table.children[row];
    line?.classList.add('shown');
    line?.children[channel + 1]?.classList.add('shown');
  }

  setMuted(mask) {
    if (mask === this.mask) return;
    this.mask = mask;
    this.heads.forEach(({ head }, c) => head.classList.toggle('muted', ((mask >>> c) & 1) === 1));
    for (const line of this.table.children) {
      for (let c = 0; c < this.heads.length; c++) line.children[c + 1]?.classList.toggle('muted', ((mask >>> c) & 1) === 1);
    }
  }
}
