// The audio output's end of the sound: plays the card's 16-bit stereo samples that the
// page posts, in order, and reports how many sample frames it has played so that the
// page can keep the machine a little ahead. Before the first samples, and whenever the
// machine falls behind, it plays silence (and counts nothing as played); silence after
// the run's first samples is counted too, so that a gap in the sound can be seen.
class CardSound extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = [];      // Int16Array chunks, interleaved left/right
    this.offset = 0;      // sample index into queue[0]
    this.played = 0;      // sample frames of the machine's sound played so far
    this.silent = 0;      // sample frames of silence since the run's first samples
    this.started = false; // the run's first samples have come
    this.blocks = 0;
    this.port.onmessage = (event) => {
      const message = event.data;
      if (message.samples) {
        this.queue.push(message.samples);
        this.started = true;
      } else if (message.reset) {
        this.queue = [];
        this.offset = 0;
        this.played = 0;
        this.silent = 0;
        this.started = false;
      }
    };
  }

  process(inputs, outputs) {
    const left = outputs[0][0];
    const right = outputs[0][1] || outputs[0][0];
    for (let i = 0; i < left.length; i++) {
      const chunk = this.queue[0];
      if (!chunk) {
        left[i] = 0;
        right[i] = 0;
        if (this.started) this.silent++;
        continue;
      }
      left[i] = chunk[this.offset] / 32768;
      right[i] = chunk[this.offset + 1] / 32768;
      this.offset += 2;
      this.played++;
      if (this.offset >= chunk.length) {
        this.queue.shift();
        this.offset = 0;
      }
    }
    if (++this.blocks % 16 === 0) {
      let queued = -this.offset;
      for (const chunk of this.queue) queued += chunk.length;
      this.port.postMessage({ played: this.played, queued: queued / 2, silent: this.silent,
        at: currentFrame + left.length });
    }
    return true;
  }
}

registerProcessor('card-sound', CardSound);
