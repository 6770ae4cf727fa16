// A song worker (song-worker.js) as promises: run(job, fields) answers with
// the worker's reply to that job.

export class Jobs {
  constructor(module) {
    this.worker = new Worker(new URL('song-worker.js', import.meta.url), { type: 'module' });
    this.worker.postMessage({ module });
    this.waiting = new Map();
    this.id = 0;
    this.worker.onmessage = (e) => {
      const resolve = this.waiting.get(e.data.id);
      this.waiting.delete(e.data.id);
      resolve?.(e.data);
    };
  }

  run(job, fields = {}) {
    const id = ++this.id;
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      this.worker.postMessage({ id, job, ...fields });
    });
  }
}
