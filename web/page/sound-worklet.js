// The audio output's end of the sound: plays the card's 16-bit stereo samples that the
// page posts, in order, and reports how many sample frames of the current run it has
// played so that the page can keep the machine a little ahead. Before a run's first
// samples, and whenever the machine falls behind, it plays silence (and counts nothing
// as played); silence after the run's first samples is counted too, so that a gap in
// the sound can be seen.
//
// Nothing it plays starts or stops in one sample. The first samples of the first run
// come with the node itself (processorOptions), so its first block is the machine's
// sound. When the machine falls behind (a page stalled by a busy processor) and the
// queue runs dry, the last sample fades out with the card's fade instead of dropping to
// silence in one sample, and the sound fades in again when it comes back; each such gap
// is reported (where it began, in sample frames played, and how many there were), so a
// gap can be told from a fault of the page. When a run gives way to the next (a restart, a new tune, a seek) the old run's
// sound still queued plays on for the card's own fade (a raised cosine over `fade`
// sample frames, as the card fades a voice that stops), and the rest of it is dropped;
// the next run's samples wait behind it. A pause fades out the same way and then holds
// where it stands (counting nothing, so the page's clock stands too); going on fades in.
class CardSound extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const given = (options && options.processorOptions) || {};
    this.fade = Math.max(1, given.fade || 240);
    this.run = given.run || 0;       // the run whose sound the queue holds
    this.queue = [];      // Int16Array chunks, interleaved left/right
    this.offset = 0;      // sample index into queue[0]
    this.played = 0;      // sample frames of the run's sound played so far
    this.silent = 0;      // sample frames of silence since the run's first samples
    this.started = false; // the run's first samples have come
    this.old = null;      // { queue, offset, left }: a run given way to, fading out
    this.pausing = 0;     // frames of the pause's fade still to play (0: none)
    this.held = false;    // paused, after the fade
    this.rising = 0;      // frames of the fade in after a pause still to play
    this.unreported = 0;  // sample frames played since the last report
    this.reportNow = true;
    this.dry = false;     // the queue ran dry: a gap since `gaps.at(-1)`
    this.last = [0, 0];   // the last sample played, the start of a gap's fade
    this.drying = 0;      // frames of the gap's fade out still to play
    this.gaps = [];       // sample frames played when each gap began (the last 32)
    this.gapCount = 0;
    for (const samples of given.samples || []) this.take(samples);
    this.port.onmessage = (event) => {
      const message = event.data;
      if (message.samples) {
        if (message.run === undefined || message.run === this.run) this.take(message.samples);
      } else if (message.next !== undefined) {
        this.giveWay(message.next, message.cut === true);
      } else if (message.pause) {
        if (!this.held && this.pausing === 0) this.pausing = this.fade - Math.min(this.rising, this.fade - 1);
        this.rising = 0;
      } else if (message.resume) {
        if (this.held || this.pausing > 0) {
          this.rising = this.held ? this.fade : this.fade - this.pausing;
          this.held = false;
          this.pausing = 0;
          this.reportNow = true;
        }
      }
    };
  }

  take(samples) {
    this.queue.push(samples);
    this.started = true;
  }

  // The queue's sound from here on belongs to run `next`; what the old run left fades
  // out first (or, with `cut`, is dropped at once: nothing of it was heard yet).
  giveWay(next, cut) {
    // The old sound fades from the gain it plays at now (a pause or its end may be
    // fading it already), so that the fade starts where the sound stands.
    const now = this.held ? 0 : this.pausing > 0 ? this.fadeGain(this.fade - this.pausing + 1)
      : this.rising > 0 ? this.fadeGain(this.rising) : 1;
    if (!cut && now > 0 && this.queue.length > 0) {
      this.old = { queue: this.queue, offset: this.offset, left: this.fade, scale: now };
    } else {
      this.old = null;
    }
    this.queue = [];
    this.offset = 0;
    this.played = 0;
    this.silent = 0;
    this.started = false;
    this.run = next;
    this.dry = false;
    this.drying = 0;
    this.gaps = [];
    this.gapCount = 0;
    this.held = false;
    this.pausing = 0;
    this.rising = 0;
    this.reportNow = true;
  }

  // The gain of the card's fade at step `step` (1 .. fade) of it.
  fadeGain(step) {
    return 0.5 * (1 + Math.cos(Math.PI * step / (this.fade + 1)));
  }

  process(inputs, outputs) {
    const left = outputs[0][0];
    const right = outputs[0][1] || outputs[0][0];
    for (let i = 0; i < left.length; i++) {
      let l = 0;
      let r = 0;
      const old = this.old;
      if (old) {
        const chunk = old.queue[0];
        if (chunk && old.left > 0) {
          const gain = old.scale * this.fadeGain(this.fade - old.left + 1);
          l = gain * chunk[old.offset] / 32768;
          r = gain * chunk[old.offset + 1] / 32768;
          old.offset += 2;
          if (old.offset >= chunk.length) {
            old.queue.shift();
            old.offset = 0;
          }
          old.left--;
        }
        if (old.left === 0 || !old.queue[0]) this.old = null;
        left[i] = l;
        right[i] = r;
        continue;
      }
      if (this.held) {
        left[i] = 0;
        right[i] = 0;
        continue;
      }
      const chunk = this.queue[0];
      if (!chunk) {
        let l = 0;
        let r = 0;
        if (this.started) {
          this.silent++;
          if (!this.dry) {
            this.dry = true;
            this.drying = this.fade;
            this.gapCount++;
            this.gaps.push(this.played);
            if (this.gaps.length > 32) this.gaps.shift();
            this.reportNow = true;
          }
          if (this.drying > 0) {
            const gain = this.fadeGain(this.fade - this.drying + 1);
            l = gain * this.last[0];
            r = gain * this.last[1];
            this.drying--;
          }
        }
        left[i] = l;
        right[i] = r;
        // A pause while the queue is dry holds once the gap's fade is over (it would
        // otherwise wait for sound that the paused page does not make).
        if (this.pausing > 0 && this.drying === 0) {
          this.pausing = 0;
          this.held = true;
          this.reportNow = true;
        }
        continue;
      }
      if (this.dry) {
        // Back from a gap: fade in from the gain the gap's fade out had come down to
        // (from nothing once it is over), so that a short gap does not jump either; a
        // pause's fade, if one is under way, goes on.
        this.dry = false;
        if (this.pausing === 0) this.rising = this.fade - this.drying;
        this.drying = 0;
      }
      let gain = 1;
      if (this.pausing > 0) {
        gain = this.fadeGain(this.fade - this.pausing + 1);
        this.pausing--;
        if (this.pausing === 0) {
          this.held = true;
          this.reportNow = true;
        }
      } else if (this.rising > 0) {
        gain = this.fadeGain(this.rising);
        this.rising--;
      }
      left[i] = gain * chunk[this.offset] / 32768;
      right[i] = gain * chunk[this.offset + 1] / 32768;
      this.last[0] = left[i];
      this.last[1] = right[i];
      this.offset += 2;
      this.played++;
      if (this.offset >= chunk.length) {
        this.queue.shift();
        this.offset = 0;
      }
    }
    // A report every 2,048 sample frames (16 blocks of the usual 128), and at once when
    // something changed.
    this.unreported += left.length;
    if (this.unreported >= 2048 || this.reportNow) {
      this.unreported = 0;
      this.reportNow = false;
      let queued = -this.offset;
      for (const chunk of this.queue) queued += chunk.length;
      this.port.postMessage({ played: this.played, queued: queued / 2, silent: this.silent,
        gaps: this.gaps.slice(), gapCount: this.gapCount,
        at: currentFrame + left.length, run: this.run, held: this.held });
    }
    return true;
  }
}

registerProcessor('card-sound', CardSound);
