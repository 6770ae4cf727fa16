// The audio worklet that plays the tracker's reading: the blocks of 16-bit
// stereo values the tracker worker renders ahead, as they come. A new
// generation (a seek) replaces the old one's blocks as soon as its first
// block is here; until then the old one keeps sounding.
// Messages in (node port): { port } to the tracker worker, { clear:
// generation }: silence, every block before that generation dropped.
// Generations only grow: a block of an older one than the newest seen is
// dropped.
// Messages out: { status: { order, row, seconds, generation, levels } } a
// few times a second while it sounds (levels: each channel's, 0 to 1, as
// the block playing left them), { ended } after the last block.

const STATUS_EVERY = 8;

class TrackerPlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = [];
    this.block = null;
    this.at = 0;
    this.generation = 0;
    this.quanta = 0;
    this.port.onmessage = (e) => {
      if (e.data.port) {
        this.worker = e.data.port;
        this.worker.onmessage = (w) => this.arrive(w.data);
      }
      if ('clear' in e.data) {
        this.generation = e.data.clear;
        this.block = null;
        this.queue = [];
      }
    };
  }

  arrive(block) {
    if (block.generation < this.generation) return;
    this.generation = block.generation;
    if (this.block && this.block.generation !== block.generation) this.block = null;
    this.queue = this.queue.filter((b) => b.generation === block.generation);
    this.queue.push(block);
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    let i = 0;
    while (i < left.length) {
      if (!this.block || this.at >= this.block.block.length) {
        if (this.block) this.finish(this.block);
        this.block = this.queue.shift() ?? null;
        this.at = 0;
        if (!this.block) break;
      }
      const values = this.block.block;
      for (; i < left.length && this.at < values.length; i++, this.at += 2) {
        left[i] = values[this.at] / 32768;
        right[i] = values[this.at + 1] / 32768;
      }
    }
    if (this.block && ++this.quanta % STATUS_EVERY === 0) {
      const { order, row, seconds, generation, levels } = this.block;
      this.port.postMessage({ status: { order, row, seconds: seconds + this.at / 2 / sampleRate, generation, levels } });
    }
    return true;
  }

  finish(block) {
    this.worker?.postMessage({ consumed: block.generation });
    if (block.last) this.port.postMessage({ ended: true });
  }
}

registerProcessor('tracker-player', TrackerPlayer);
