// The timeline under the picture: the run's programs as chapters, the position shown
// (frame, numbered as in a capture, and machine time), seeking by click or drag, a link
// to the moment shown and its picture as a PNG file (docs/web.md, "Moments").
//
// The machine has no snapshot: a seek goes on in the same run to a frame ahead of it
// (dp_seek_ahead) or starts the run again (dp_start_at), quietly on virtual time up to
// the frame asked for, and the run goes on from there on the page's clock with its
// sound. The chapters come from one quick run of the whole package, unheard,
// made again only when the run changes (a new tune). window.demopackTimeline is the
// timeline's test interface.
'use strict';

(function () {
  const TICKS_PER_SECOND = 25175000;
  const page = window.demopackPage;
  const params = new URLSearchParams(location.search);

  const root = document.getElementById('timeline');
  root.setAttribute('role', 'group');
  root.setAttribute('aria-label', 'Timeline');
  root.innerHTML =
    '<div class="tl-bar">' +
      '<div class="tl-names"></div>' +
      '<div class="tl-track" role="slider" aria-label="Position in the run" tabindex="0" ' +
        'aria-valuemin="1" aria-valuemax="1" aria-valuenow="1">' +
        '<div class="tl-head"></div></div>' +
    '</div>' +
    '<span class="tl-position" aria-live="off"></span>' +
    '<span class="tl-actions">' +
      '<button class="tl-link" type="button" disabled title="The address of this moment">Copy link</button>' +
      '<span class="tl-saves">' +
        '<button class="tl-save" type="button" disabled title="This frame as a PNG file">Save picture</button>' +
        '<button class="tl-inputs" type="button" disabled ' +
          'title="The keys and skips given so far, as a file demopack run --input replays">Save inputs</button>' +
      '</span>' +
    '</span>';
  const names = root.querySelector('.tl-names');
  const track = root.querySelector('.tl-track');
  const head = root.querySelector('.tl-head');
  const position = root.querySelector('.tl-position');
  const linkButton = root.querySelector('.tl-link');
  const saveButton = root.querySelector('.tl-save');
  const inputsButton = root.querySelector('.tl-inputs');

  let survey = null;        // { frames, endTicks, chapters: [{ name, frame, ticks }] }
  let surveyedFor = null;   // the run it was made for
  let dragging = null;      // the frame under the pointer while a drag goes on
  let pendingFrame = 0;     // a seek made before the first start, shown as a still
  let seeking = null;       // { frame, began, arrivedMs, shownMs }
  let lastSeek = null;
  let readyResolve;
  const ready = new Promise((resolve) => { readyResolve = resolve; });

  // "mm:ss.s" of machine time.
  function clockText(ticks) {
    const tenths = Math.floor(Math.max(0, ticks) * 10 / TICKS_PER_SECOND);
    const minutes = Math.floor(tenths / 600);
    const seconds = (tenths % 600) / 10;
    return String(minutes).padStart(2, '0') + ':' + seconds.toFixed(1).padStart(4, '0');
  }

  function runKey() {
    return page.commands + '\u0000' + page.tunePath + '\u0000' + page.tunesTaken;
  }

  // A C string for the machine's side (the caller frees it).
  function cString(text) {
    const module = page.module;
    const bytes = new TextEncoder().encode(text);
    const pointer = module._malloc(bytes.length + 1);
    module.HEAPU8.set(bytes, pointer);
    module.HEAPU8[pointer + bytes.length] = 0;
    return pointer;
  }
  function withRun(call) {
    const commands = cString(page.commands);
    const tune = cString(page.tunePath);
    try {
      return call(commands, tune);
    } finally {
      page.module._free(commands);
      page.module._free(tune);
    }
  }

  // One quick unheard run of the whole package: its chapters and its length.
  function learnRun() {
    const module = page.module;
    const began = performance.now();
    const frames = withRun((commands, tune) => module._dp_survey(commands, tune));
    const chapters = [];
    for (let i = 0; i < module._dp_chapter_count(); i++) {
      chapters.push({ name: module.UTF8ToString(module._dp_chapter_name(i)),
        frame: module._dp_chapter_frame(i), ticks: module._dp_chapter_ticks(i) });
    }
    survey = { frames, endTicks: module._dp_survey_end_ticks(), chapters,
      ms: performance.now() - began, serial: (survey ? survey.serial : 0) + 1 };
    surveyedFor = runKey();
    drawChapters();
    const refusal = module.UTF8ToString(module._dp_survey_refusal());
    if (refusal !== '' && (page.state === 'waiting' || page.state === 'loading')) {
      page.refuse(refusalInWords(refusal, module.UTF8ToString(module._dp_survey_unknown())));
    }
  }

  // Why ?run= cannot run, for a visitor of the page: a word that names no program comes
  // with the programs the page can run and how to ask for them.
  function refusalInWords(refusal, unknown) {
    if (unknown === '') return refusal;
    const programs = page.module.UTF8ToString(page.module._dp_programs()).split(',');
    const listed = programs.slice(0, -1).join(', ') + ' and ' + programs.at(-1);
    return 'There is no program called "' + unknown + '" on this machine. The page can run ' +
      listed + ', one or several in turn (?run=NAME or ?run=NAME,NAME); without ?run= it runs ' +
      'the whole package.';
  }

  function drawChapters() {
    drawn = '';
    names.textContent = '';
    track.querySelectorAll('.tl-chapter').forEach((node) => node.remove());
    const frames = survey ? survey.frames : 0;
    root.classList.toggle('tl-empty', frames < 2);
    track.setAttribute('aria-valuemin', '1');
    track.setAttribute('aria-valuemax', String(Math.max(1, frames)));
    if (frames < 1) return;
    survey.chapters.forEach((chapter, i) => {
      const next = i + 1 < survey.chapters.length ? survey.chapters[i + 1].frame : frames + 1;
      const left = fraction(chapter.frame);
      const width = fraction(next) - left;
      const segment = document.createElement('div');
      segment.className = 'tl-chapter';
      segment.style.left = (100 * left) + '%';
      segment.style.width = (100 * width) + '%';
      track.insertBefore(segment, head);
      const label = document.createElement('button');
      label.type = 'button';
      label.className = 'tl-name';
      label.textContent = chapter.name;
      label.title = chapter.name + ' from frame ' + chapter.frame + ' (' + clockText(chapter.ticks) + ')';
      label.setAttribute('aria-label', label.title);
      label.dataset.frame = String(chapter.frame);
      label.dataset.share = String(width);
      label.dataset.name = chapter.name;
      label.addEventListener('click', () => seek(chapter.frame));
      names.appendChild(label);
    });
    placeNames();
  }

  // The chapter names over their chapters, each a target of at least 24 x 24 px: the
  // whole name where it fits between the name before and the next chapter (moved left
  // a little for it, if need be), else its first letter (the whole name is the
  // button's label and tooltip); none past the bar's end or over the one before.
  const kTargetPx = 24;
  function placeNames() {
    const width = names.clientWidth;
    if (width === 0) return;
    let taken = 0;
    const labels = [...names.children];
    labels.forEach((label, i) => {
      const at = fraction(Number(label.dataset.frame)) * width;
      const end = i + 1 < labels.length ? fraction(Number(labels[i + 1].dataset.frame)) * width : width;
      label.style.width = '';
      label.textContent = label.dataset.name;
      let own = Math.max(kTargetPx, label.scrollWidth);
      let left = Math.max(taken, Math.min(at, end - own));
      if (left + own > end + 0.5) {
        label.textContent = label.dataset.name.slice(0, 1);
        own = Math.max(kTargetPx, label.scrollWidth);
        left = Math.max(taken, Math.min(at, width - own));
      }
      label.style.left = left + 'px';
      label.style.width = own + 'px';
      taken = left + own;
    });
  }
  new ResizeObserver(() => placeNames()).observe(names);
  let trackWidth = 0;
  new ResizeObserver(() => {
    trackWidth = track.clientWidth;
    drawn = '';
    update();
  }).observe(track);

  // Frame n's place on the track, 0 (frame 1) to 1 (past the last frame).
  function fraction(frame) {
    const frames = survey ? survey.frames : 0;
    return frames < 1 ? 0 : Math.min(1, Math.max(0, (frame - 1) / frames));
  }
  function frameAtX(clientX) {
    const box = track.getBoundingClientRect();
    const frames = survey ? survey.frames : 1;
    const x = Math.min(1, Math.max(0, (clientX - box.left) / Math.max(1, box.width)));
    return Math.min(frames, Math.max(1, 1 + Math.floor(x * frames)));
  }
  function chapterOf(frame) {
    if (!survey) return null;
    let found = null;
    for (const chapter of survey.chapters) if (chapter.frame <= frame) found = chapter;
    return found;
  }

  // The frame on the canvas and its machine time, as the machine's side has them.
  function shown() {
    const module = page.module;
    if (!module) return { frame: 0, ticks: -1 };
    return { frame: module._dp_shown_number(), ticks: module._dp_shown_at() };
  }

  // --- Seeking -----------------------------------------------------------------------

  // Goes to frame `frame` (1 is the first frame shown) of the current run: before the
  // first start, the canvas shows it and the start plays from it; afterwards the run
  // starts again from it (and a paused run plays on from there).
  function seek(frame) {
    const module = page.module;
    if (!module || !survey || survey.frames < 1) return false;
    wake();
    const target = Math.min(survey.frames, Math.max(1, Math.round(Number(frame) || 1)));
    if (page.state === 'loading' || page.state === 'waiting') {
      showStill(target);
      return true;
    }
    seeking = { frame: target, began: performance.now(), arrivedMs: null, shownMs: null,
      ahead: false };
    // Ahead of the frames the run has made, and on the way a run from its start takes,
    // it goes on there; anywhere else it starts again.
    if ((page.state === 'running' || page.state === 'paused') && module._dp_seek_ahead(target)) {
      seeking.ahead = true;
      page.goOnAhead();
    } else {
      module._dp_start_at(target);
      page.restart();
    }
    return true;
  }

  function showStill(frame) {
    const module = page.module;
    const began = performance.now();
    const got = withRun((commands, tune) => module._dp_still(commands, tune, frame));
    if (got === 0) return;
    pendingFrame = got;
    module._dp_start_at(got);  // the first start plays from here
    page.show(-1);
    lastSeek = { frame: got, still: true, arrivedMs: performance.now() - began,
      shownMs: performance.now() - began };
    page.say('Frame ' + got + ' (' + clockText(module._dp_shown_at()) + ').\n' +
      'Click or press a key to play from here.');
    update();
  }

  // The machine tells when a run reaches the frame it is seen from.
  window.Module.demopackArrived = (frame) => {
    if (seeking && seeking.frame === frame && seeking.arrivedMs === null) {
      seeking.arrivedMs = performance.now() - seeking.began;
    }
  };

  // --- The link and the picture -------------------------------------------------------

  function currentFrame() {
    if (dragging !== null) return dragging;
    const { frame } = shown();
    return frame > 0 ? frame : pendingFrame;
  }

  // The address of the moment shown: this page with its run= and clock= and at=FRAME.
  function link() {
    if (leftTimeline()) return '';
    const query = new URLSearchParams(location.search);
    query.set('at', String(Math.max(1, currentFrame())));
    return location.origin + location.pathname + '?' + query.toString();
  }

  function copyLink() {
    const text = link();
    if (text === '') {
      page.status('After a skip the run has left the timeline: this moment has no link. ' +
        'A seek or Restart goes back to the timeline.');
      return text;
    }
    const done = () => page.status('Link to frame ' + currentFrame() + ' copied: ' + text);
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(text).then(done, () => page.status('Link: ' + text));
    } else {
      page.status('Link: ' + text);
    }
    return text;
  }

  const crcTable = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c >>> 0;
    }
    return table;
  })();
  function crc32(bytes) {
    let c = 0xFFFFFFFF;
    for (let i = 0; i < bytes.length; i++) c = crcTable[(c ^ bytes[i]) & 0xFF] ^ (c >>> 8);
    return (c ^ 0xFFFFFFFF) >>> 0;
  }
  function pngChunk(type, data) {
    const chunk = new Uint8Array(12 + data.length);
    const view = new DataView(chunk.buffer);
    view.setUint32(0, data.length);
    for (let i = 0; i < 4; i++) chunk[4 + i] = type.charCodeAt(i);
    chunk.set(data, 8);
    view.setUint32(8 + data.length, crc32(chunk.subarray(4, 8 + data.length)));
    return chunk;
  }

  // The picture on the canvas as an 8-bit indexed PNG file: its palette indices and the
  // DAC widened to 8 bits, as `demopack record FILE.png` writes a frame (the same pixels
  // and palette; the compressed bytes may differ). Null before the first picture.
  async function picturePng() {
    const module = page.module;
    if (!module || shown().frame === 0) return null;
    const width = module._dp_picture_width();
    const height = module._dp_picture_height();
    const indices = module.HEAPU8.slice(module._dp_shown_indices(),
      module._dp_shown_indices() + width * height);
    const palettePointer = module._dp_shown_palette();
    const palette = module.HEAPU8.slice(palettePointer, palettePointer + 768);
    const rows = new Uint8Array((width + 1) * height);
    for (let y = 0; y < height; y++) rows.set(indices.subarray(y * width, (y + 1) * width), y * (width + 1) + 1);
    const compressed = new Uint8Array(await new Response(
      new Blob([rows]).stream().pipeThrough(new CompressionStream('deflate'))).arrayBuffer());
    const header = new Uint8Array(13);
    const view = new DataView(header.buffer);
    view.setUint32(0, width);
    view.setUint32(4, height);
    header.set([8, 3, 0, 0, 0], 8);  // 8 bits, indexed, deflate, no filter method, no interlace
    const parts = [new Uint8Array([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]),
      pngChunk('IHDR', header), pngChunk('PLTE', palette), pngChunk('IDAT', compressed),
      pngChunk('IEND', new Uint8Array(0))];
    const file = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
    let at = 0;
    for (const part of parts) {
      file.set(part, at);
      at += part.length;
    }
    return file;
  }

  let offTimelinePictures = 0;
  async function savePicture() {
    const frame = shown().frame;
    const off = leftTimeline();
    const bytes = await picturePng();
    if (!bytes) return '';
    // Off the timeline a frame has no number of the run's: the picture is counted instead.
    const name = off ? 'demopack-picture-' + String(++offTimelinePictures).padStart(4, '0') + '.png'
      : 'demopack-frame-' + String(frame).padStart(5, '0') + '.png';
    const anchor = document.createElement('a');
    anchor.href = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
    anchor.download = name;
    document.body.appendChild(anchor);
    anchor.click();
    anchor.remove();
    setTimeout(() => URL.revokeObjectURL(anchor.href), 10000);
    page.status('Saved ' + name);
    return name;
  }

  // --- Drawing and the pointer --------------------------------------------------------

  // True once the run took a turn a run from its start does not take (a skip, a key
  // given to a key wait): the frames shown are no longer the timeline's, so the page
  // says so rather than show a position, a link or a frame number that would lie.
  function leftTimeline() {
    return page.module ? page.module._dp_turned() === 1 : false;
  }

  // Touches the page only when what it shows changed (it runs at every animation frame).
  let drawn = '';
  function update() {
    const frames = survey ? survey.frames : 0;
    const now = shown();
    const off = leftTimeline() && dragging === null;
    const frame = dragging !== null ? dragging : now.frame > 0 ? now.frame : pendingFrame;
    const key = [frames, frame, now.frame, now.ticks, dragging !== null, survey && survey.serial, off].join();
    if (key === drawn) return;
    drawn = key;
    // Moved, not laid out: the head is a layer of its own, so the 10 Hz position costs
    // the compositor only.
    head.style.transform = 'translateX(' + (fraction(frame) * trackWidth) + 'px)';
    head.hidden = frame < 1 || off;
    track.setAttribute('aria-valuenow', String(Math.max(1, frame)));
    let text = '';
    let spoken = '';
    if (off) {
      text = 'off the timeline';
      spoken = 'The run has left the timeline (after a skip); a seek goes back to it';
    } else if (frame > 0) {
      const chapter = chapterOf(frame);
      const ticks = dragging !== null ? null : now.frame > 0 ? now.ticks : null;
      text = 'frame ' + frame + (ticks !== null ? ' · ' + clockText(ticks) : '');
      spoken = (chapter ? chapter.name + ', ' : '') + text + ' of ' + frames;
    } else if (frames > 0) {
      text = page.count(frames, 'frame') + ' · ' + clockText(survey.endTicks);
      spoken = text;
    }
    if (position.textContent !== text) position.textContent = text;
    track.setAttribute('aria-valuetext', spoken);
    linkButton.disabled = frame < 1 || off;
    linkButton.title = off ? 'No link: after a skip the run has left the timeline' : 'The address of this moment';
    saveButton.disabled = now.frame < 1;
    inputsButton.disabled = !page.module || page.module._dp_frames_started() < 1;
  }

  // Kept checkpoints (docs/web.md, "Checkpoints"): while a run is there, a slice of a
  // few milliseconds at each animation frame builds the parked runs a seek that starts
  // again is served from; once they are all built this costs nothing.
  const CHECKPOINT_SLICE_MS = 4;
  // True while there is more to build.
  function buildCheckpoints(module) {
    if (!survey || survey.frames < 2 || params.get('checkpoints') === 'off') return false;
    if (page.state !== 'running' && page.state !== 'paused' && page.state !== 'ended') return false;
    return module._dp_checkpoint_work(CHECKPOINT_SLICE_MS, survey.frames) !== 0;
  }
  function checkpoints() {
    const module = page.module;
    const list = [];
    if (!module) return list;
    for (let i = 0; i < module._dp_checkpoint_count(); i++) {
      list.push({ frame: module._dp_checkpoint_frame(i), at: module._dp_checkpoint_at(i) });
    }
    return list;
  }

  // The loop runs at every animation frame while something moves: a run playing, a
  // seek on its way, a drag, checkpoints to build. While it plays, the position is drawn
  // ten times a second (every frame would lay out the bar at 70 Hz for a number nobody
  // reads that fast). With nothing moving (paused, ended, out of sight) it looks again
  // only every quarter of a second, so a still page costs next to nothing; a seek or a
  // touch of the track wakes it at once.
  const kDrawEveryMs = 100;
  const kIdleLookMs = 250;
  let lastDrawn = -Infinity;
  let asleep = null;  // the timer of a sleeping loop
  function wake() {
    if (asleep === null) return;
    clearTimeout(asleep);
    asleep = null;
    requestAnimationFrame(tick);
  }
  function tick() {
    asleep = null;
    const module = page.module;
    let busy = false;
    if (module) {
      if (surveyedFor !== null && surveyedFor !== runKey()) {
        pendingFrame = 0;
        learnRun();
      }
      if (seeking) {
        const { frame } = shown();
        if (seeking.arrivedMs !== null && frame === seeking.frame &&
            module._dp_shown_at() === module._dp_origin_ticks()) {
          seeking.shownMs = performance.now() - seeking.began;
          seeking.capture = window.demopackTimeline.shownCapture();  // what came first
          seeking.checkpoint = seeking.ahead ? 0 : module._dp_served_from();
          lastSeek = seeking;
          seeking = null;
        }
      }
      const now = performance.now();
      const playing = page.state === 'running';
      if (!playing || seeking || dragging !== null || now - lastDrawn >= kDrawEveryMs) {
        update();
        lastDrawn = now;
      }
      // (Not while a seek is on its way to its frame, for a second at most.)
      let building = false;
      if (!seeking || now - seeking.began > 1000) building = buildCheckpoints(module);
      busy = playing || building || seeking !== null || dragging !== null;
    } else {
      busy = true;
    }
    if (busy) {
      requestAnimationFrame(tick);
    } else {
      asleep = setTimeout(() => { asleep = null; requestAnimationFrame(tick); }, kIdleLookMs);
    }
  }

  track.addEventListener('pointerdown', (event) => {
    if (!survey || event.button !== 0) return;
    dragging = frameAtX(event.clientX);
    wake();
    track.setPointerCapture(event.pointerId);
    update();
    event.preventDefault();
  });
  track.addEventListener('pointermove', (event) => {
    if (dragging === null) return;
    dragging = frameAtX(event.clientX);
    update();
  });
  const endDrag = (event, go) => {
    if (dragging === null) return;
    const frame = frameAtX(event.clientX);
    dragging = null;
    if (go) seek(frame);
    update();
  };
  track.addEventListener('pointerup', (event) => endDrag(event, true));
  track.addEventListener('pointercancel', (event) => endDrag(event, false));
  // With the track focused, the arrows go 5 s back or ahead, Home and End to the first
  // and last frame and Ctrl with an arrow to the previous or next program (the window's
  // keys, package/front_end_commands.cpp); these keys stay with the timeline (not the
  // machine).
  const kStepFrames = 350;
  track.addEventListener('keydown', (event) => {
    if (!survey || event.altKey || event.metaKey) return;
    const from = currentFrame() || 1;
    const to = event.ctrlKey
      ? { ArrowLeft: page.module._dp_program_back(from), ArrowRight: page.module._dp_program_on(from) || undefined }[event.key]
      : { ArrowLeft: from - kStepFrames, ArrowRight: from + kStepFrames, Home: 1, End: survey.frames }[event.key];
    if (to === undefined) return;
    event.preventDefault();
    event.stopPropagation();
    if (!event.repeat) seek(to);
  });
  linkButton.addEventListener('click', copyLink);
  saveButton.addEventListener('click', savePicture);
  inputsButton.addEventListener('click', () => page.saveInputs());

  page.ready.then(() => {
    learnRun();
    const at = Number(params.get('at'));
    if (params.has('at')) {
      if (Number.isInteger(at) && at >= 1) {
        showStill(Math.min(at, survey.frames));
      } else {
        page.status('at=' + params.get('at') + ' is no frame number (1 is the first frame); ' +
          'the run starts from its beginning.');
      }
    }
    update();
    requestAnimationFrame(tick);
    readyResolve();
  });

  window.demopackTimeline = {
    ready,
    // { frames, endTicks, chapters: [{ name, frame, ticks }], ms, serial }: serial
    // counts the runs learnt since the page opened.
    survey() { return survey && { ...survey, chapters: survey.chapters.map((c) => ({ ...c })) }; },
    seek,
    // The last seek: { frame, began, arrivedMs, shownMs, capture, ahead, checkpoint } (ms
    // after the seek began: the run at the frame, and the canvas showing it; the first
    // picture shown after it, as shownCapture gives it; ahead: the run went on to it
    // rather than starting again; checkpoint: the frame of the kept checkpoint it went
    // on from, 0 when it started from the beginning); still: true before a start.
    lastSeek() { return lastSeek && { ...lastSeek }; },
    seeking() { return seeking !== null; },
    // The kept checkpoints: [{ frame, at }], at the frames their runs made so far (-1:
    // not begun; at === frame: built), and how often they were dropped.
    checkpoints,
    checkpointDrops() { return page.module ? page.module._dp_checkpoint_drops() : 0; },
    position() {
      update();
      return position.textContent;
    },
    link,
    copyLink,
    // base64 of the PNG file "save picture" writes.
    async picturePng() {
      const bytes = await picturePng();
      if (!bytes) return null;
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      }
      return btoa(text);
    },
    savePicture,
    // The frame on the canvas as a capture holds it (768 DAC bytes, then the frame
    // buffer), base64; null before the first picture.
    shownCapture() {
      const module = page.module;
      const pointer = module ? module._dp_shown_capture() : 0;
      if (!pointer) return null;
      let text = '';
      const bytes = module.HEAPU8.subarray(pointer, pointer + 64768);
      for (let i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      }
      return btoa(text);
    },
    shownFrame() { return shown().frame; },
    originSample() { return page.module ? page.module._dp_origin_sample() : 0; },
  };
})();
