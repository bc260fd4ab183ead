// The page around the machine: starts it on the first click or key, gives it the
// visitor's keys and tune, plays its sound through an AudioWorklet and shows, at each
// animation frame, the newest picture the machine had made by the time the listener
// hears (docs/web.md). window.demopack is the page's test interface.
'use strict';

(function () {
  const SAMPLE_RATE = 48000;            // the card's rate
  const TICKS_PER_SECOND = 25175000;    // the machine's dot clock
  const LEAD_FRAMES = 4800;             // the machine runs 0.1 s of sound ahead

  const params = new URLSearchParams(location.search);
  const virtualClock = params.get('clock') === 'virtual';
  // Command lines as the native command takes them (the shell reads names in any case;
  // what ECHO prints keeps its own).
  const runList = (params.get('run') || '').split(',')
    .map((line) => line.trim()).filter((line) => line !== '');

  const el = (id) => document.getElementById(id);
  const canvas = el('display');
  const context2d = canvas.getContext('2d', { alpha: false, willReadFrequently: true });
  const notice = el('notice');
  const statusLine = el('status');

  let state = 'loading';     // loading, waiting, running, paused, ended, failed
  let module = null;         // the Emscripten module once it is ready
  let sound = null;          // { context, node, gain, left, right, early } when audio runs
  let soundRun = 0;          // the run whose sound the worklet plays now
  let heardReport = { played: 0, at: 0, held: true };  // the worklet's last report
  let fadeFrames = 240;      // the card's fade (the machine's side says how long)
  let pausedByHiding = false;  // paused because the page went out of sight
  let statusBeforeHiding = '';
  let fileWhileLoading = null; // a tune chosen before the machine was there
  let framesSent = 0;        // sample frames handed to the worklet this run
  let quietClock = null;     // { origin, pausedAt } when there is no audio output
  let wakeMachine = null;    // resolves the machine's current wait
  let holding = false;       // held at a frame for a test
  let heldWaiters = [];
  let running = null;        // the promise of the current run
  let tunePath = '';
  let tuneName = '';
  let tunesTaken = 0;        // a new tune makes a new run (for the timeline)
  let startedAt = 0;
  let firstFrameMs = null;
  let runInfo = null;        // what the last finished run reported
  let finishedWaiters = [];
  const frameIntervals = [];
  let lastAnimationFrame = 0;
  let showClock = null;      // for tests: the audio output's clock when the page last chose
  let readyResolve;
  const ready = new Promise((resolve) => { readyResolve = resolve; });
  let startWanted = false;   // a click or key came while the machine was loading
  let soundStarting = null;  // the audio output, started in the visitor's first gesture

  // Numbers and counts in the page's words: "1 frame", "4,476 frames".
  function count(number, one, many = one + 's') {
    return number.toLocaleString('en-US') + ' ' + (number === 1 ? one : many);
  }
  // What the page runs, for its messages: "The package", "MEM", "RECFILL and LOGOSHOW".
  function whatRuns() {
    if (runList.length === 0) return 'The package';
    if (runList.length === 1) return runList[0];
    return runList.slice(0, -1).join(', ') + ' and ' + runList.at(-1);
  }

  function say(text) {
    notice.textContent = text;
    notice.hidden = text === '';
  }
  function status(text) { statusLine.textContent = text; }

  // Opened from disk (file://), the browser will not let the page fetch the machine's
  // .wasm: say at once how to serve the folder instead of loading for ever.
  function saidItMustBeServed() {
    if (location.protocol !== 'file:') return false;
    state = 'failed';
    say('This page must be served by a web server, not opened as a file.\n' +
        'In its folder run:  python3 -m http.server\n' +
        'then open  http://localhost:8000/  (any static file server will do).');
    return true;
  }

  // --- The machine's side ------------------------------------------------------------

  window.Module = {
    noInitialRun: true,
    print: () => {},
    printErr: (text) => console.warn(text),
    onAbort(what) {
      state = 'failed';
      console.warn('demopack: ' + what);
      say('The machine could not be loaded from this folder.\nThe page needs all its files: ' +
          'index.html, page.css, page.js, sound-worklet.js, demopack.js, demopack.wasm.');
    },
    onRuntimeInitialized() {
      module = window.Module;
      state = 'waiting';
      fadeFrames = module._dp_fade_frames();
      offerFormats();
      say(virtualClock ? 'Click to run the package on virtual time.'
                       : 'Click or press a key to start.\nBrowsers play sound only after a click or a key.');
      readyResolve();
      // A click or key made while loading starts the run as soon as the timeline has
      // learnt it (its handlers of `ready` come first).
      if (startWanted) ready.then(() => start());
      if (fileWhileLoading) {
        const file = fileWhileLoading;
        fileWhileLoading = null;
        takeTuneFile(file);
      }
    },
    // The machine waits here until the page lets it go on.
    demopackWait() {
      return new Promise((resolve) => {
        wakeMachine = resolve;
        if (virtualClock && !holding) wakeChannel.port2.postMessage(0);
      });
    },
    // A test asked the run to hold at this frame: show it and wait for release().
    demopackHeld(number) {
      holding = true;
      requestAnimationFrame(() => {
        show(-1);
        const waiters = heldWaiters;
        heldWaiters = [];
        waiters.forEach((resolve) => resolve(number));
      });
    },
    demopackSound(pointer, count) {
      if (!sound) return;
      const samples = module.HEAP16.slice(pointer >> 1, (pointer >> 1) + count);
      framesSent += count / 2;
      if (sound.node) {
        sound.node.port.postMessage({ samples, run: soundRun }, [samples.buffer]);
      } else {
        sound.early.push(samples);  // the node starts with them
      }
    },
    demopackError(message) {
      state = 'failed';
      say(message);
      status(message);
    },
  };

  // On virtual time the machine is let go again as soon as the page had its turn.
  const wakeChannel = new MessageChannel();
  wakeChannel.port1.onmessage = () => wake();

  function wake() {
    const resolve = wakeMachine;
    wakeMachine = null;
    if (resolve) resolve();
  }

  // Sample frames of the machine's sound the listener has reached: what the worklet
  // has played, less what is still on its way to the loudspeaker.
  function heardFrames() {
    if (sound) {
      const onTheWay = (sound.context.outputLatency || sound.context.baseLatency || 0) * SAMPLE_RATE;
      return Math.max(0, playedFrames() - onTheWay);
    }
    return playedFrames();
  }
  // Sample frames the worklet has taken from the machine's sound.
  function playedFrames() {
    if (sound) {
      // Held by a pause, or not yet playing this run's sound: it stands where it is.
      const standing = heardReport.held || heardReport.played === 0;
      const since = standing ? 0 : Math.max(0, sound.context.currentTime * SAMPLE_RATE - heardReport.at);
      return Math.min(framesSent, heardReport.played + since);
    }
    if (!quietClock) return 0;
    const now = quietClock.pausedAt !== null ? quietClock.pausedAt : performance.now();
    return (now - quietClock.origin) * SAMPLE_RATE / 1000;
  }

  function show(ticks) {
    const pointer = module._dp_picture(ticks);
    if (pointer === 0) return;
    const width = module._dp_picture_width();
    const height = module._dp_picture_height();
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    const pixels = new Uint8ClampedArray(module.HEAPU8.buffer, pointer, width * height * 4);
    context2d.putImageData(new ImageData(pixels, width, height), 0, 0);
    if (firstFrameMs === null) firstFrameMs = performance.now() - startedAt;
  }

  function animationFrame(now) {
    if (lastAnimationFrame !== 0 && state === 'running') {
      frameIntervals.push(now - lastAnimationFrame);
      if (frameIntervals.length > 4000) frameIntervals.shift();
    }
    lastAnimationFrame = now;
    if (module && running) {
      if (virtualClock) {
        show(-1);
      } else {
        showClock = sound && { audioFrame: sound.context.currentTime * SAMPLE_RATE,
          latencyFrames: (sound.context.outputLatency || sound.context.baseLatency || 0) *
            SAMPLE_RATE };
        show(Math.floor(heardFrames() * TICKS_PER_SECOND / SAMPLE_RATE));
        if (state === 'running') {
          module._dp_set_sound_target(playedFrames() + LEAD_FRAMES);
          wake();
        }
        if (showClock) showClock.audioFrameAfter = sound.context.currentTime * SAMPLE_RATE;
      }
    }
    if (running && state !== 'paused') {
      requestAnimationFrame(animationFrame);
    } else {
      animating = false;
      lastAnimationFrame = 0;
    }
  }
  // Animation frames run only while a run does and is not paused: an idle or paused
  // page costs nothing.
  let animating = false;
  function animate() {
    if (animating) return;
    animating = true;
    requestAnimationFrame(animationFrame);
  }

  // --- Sound ----------------------------------------------------------------------------

  // Starts the audio output; must run inside the visitor's click or key. The worklet's
  // node comes later, with the run's first sound (startNode).
  function startSound() {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context || !window.AudioWorkletNode) {
      return Promise.reject(new Error('this browser has no AudioWorklet'));
    }
    const context = new Context({ sampleRate: SAMPLE_RATE, latencyHint: 'playback' });
    const resumed = context.resume();
    return context.audioWorklet.addModule('sound-worklet.js').then(() => resumed).then(() => {
      const gain = context.createGain();
      gain.connect(context.destination);
      sound = { context, node: null, gain, left: null, right: null, early: [] };
      applyVolume();
      if (context.state !== 'running') throw new Error('the browser kept the audio output stopped');
      // For tests: a look at what goes to the loudspeaker, from its first sample on.
      if (window.demopackSoundHook) return window.demopackSoundHook(context, gain);
      return undefined;
    }).catch((error) => {
      sound = null;
      context.close().catch(() => {});
      throw error;
    });
  }

  // The worklet's node, made once the machine has its first sound ready: the node's
  // first block plays it, so a start never begins with a moment of sound and a gap.
  function startNode() {
    if (!sound || sound.node) return;
    const early = sound.early;
    sound.early = [];
    const node = new AudioWorkletNode(sound.context, 'card-sound', {
      numberOfInputs: 0, outputChannelCount: [2],
      processorOptions: { samples: early, fade: fadeFrames, run: soundRun } });
    node.port.onmessage = (event) => {
      if (event.data.run !== soundRun) return;  // the sound of a run given way to
      heardReport = event.data;
      if (event.data.held) suspendIfPaused();
    };
    node.connect(sound.gain);
    sound.node = node;
    if (sound.left) listenToSides();
  }

  // The next run's sound: the worklet fades out what the last one left (the card's
  // fade) and plays the new run's from its first sample.
  function nextSoundRun() {
    soundRun += 1;
    framesSent = 0;
    heardReport = { played: 0, at: sound ? sound.context.currentTime * SAMPLE_RATE : 0, held: true };
    if (sound && sound.node) sound.node.port.postMessage({ next: soundRun });
    if (sound) sound.early = [];
  }

  // A pause has faded out: the audio output stops too, so a paused page costs nothing.
  function suspendIfPaused() {
    if (state === 'paused' && sound && sound.context.state === 'running') sound.context.suspend();
  }

  // Volume and mute glide over a few milliseconds, so that they do not click either.
  function applyVolume() {
    if (!sound) return;
    const muted = el('mute').getAttribute('aria-pressed') === 'true';
    const value = muted ? 0 : el('volume').value / 100;
    sound.gain.gain.setTargetAtTime(value, sound.context.currentTime, 0.004);
  }

  // For tests: the levels of the two sides, measured from the first time they are
  // asked for (until then the audio graph has no analysers to feed).
  function listenToSides() {
    if (!sound.left) {
      sound.left = sound.context.createAnalyser();
      sound.right = sound.context.createAnalyser();
    }
    if (!sound.node) return;
    const splitter = sound.context.createChannelSplitter(2);
    sound.node.connect(splitter);
    splitter.connect(sound.left, 0);
    splitter.connect(sound.right, 1);
  }

  function level(analyser) {
    const data = new Float32Array(analyser.fftSize);
    analyser.getFloatTimeDomainData(data);
    let sum = 0;
    for (const v of data) sum += v * v;
    return Math.sqrt(sum / data.length);
  }

  // --- Runs -----------------------------------------------------------------------------

  let runSerial = 0;
  async function launch() {
    const serial = ++runSerial;
    if (running) {
      module._dp_request_stop();
      wake();
      await running;
      if (serial !== runSerial) return;  // a later restart starts the next run
    }
    nextSoundRun();
    if (!sound && !virtualClock) quietClock = { origin: performance.now(), pausedAt: null };
    state = 'running';
    say('');
    el('play').textContent = 'Pause';
    const began = performance.now();
    // On real time the run's first sound comes with its whole lead: a first frame's
    // sound alone could run out before the rest reaches the worklet.
    running = module.ccall('dp_run', 'number', ['number', 'string', 'string', 'number'],
      [virtualClock ? 1 : 0, runList.join('\n'), tunePath, LEAD_FRAMES], { async: true });
    startNode();  // the run's first sound is ready now
    animate();
    const code = await running;
    running = null;
    if (serial !== runSerial) return;  // a restart took over
    const wallSeconds = (performance.now() - began) / 1000;
    runInfo = {
      code,
      frames: module._dp_frames_started(),
      machineSeconds: module._dp_machine_ticks() / TICKS_PER_SECOND,
      wallSeconds,
    };
    show(-1);
    if (code >= 0 && state !== 'failed') {
      state = 'ended';
      el('play').textContent = 'Play again';
      status(whatRuns() + (runList.length > 1 ? ' have' : ' has') + ' ended (return code ' + code +
        '). Play again runs ' + (runList.length > 1 ? 'them' : 'it') + ' from the start.');
    }
    const waiters = finishedWaiters;
    finishedWaiters = [];
    waiters.forEach((resolve) => resolve(runInfo));
  }

  // The audio output starts inside the visitor's first click or key, even one made
  // while the machine still loads (browsers allow sound only from one).
  function beginSound() {
    if (!soundStarting) {
      soundStarting = virtualClock ? Promise.resolve()
        : startSound().catch((error) => {
          status('No sound: ' + error.message + '. ' + whatRuns() + ' runs silent.');
        });
    }
    return soundStarting;
  }

  let starting = null;
  function start() {
    if (starting) return starting;
    if (state === 'loading') {
      // Kept: the run starts as soon as the machine is ready.
      if (!startWanted) {
        startWanted = true;
        beginSound();
        say('Starting as soon as the machine has loaded\u2026');
      }
      return ready.then(() => starting || Promise.resolve());
    }
    if (state !== 'waiting') return Promise.resolve();
    startedAt = performance.now();
    const soundReady = beginSound();
    ['play', 'restart', 'mute', 'key'].forEach((id) => { el(id).disabled = false; });
    if (tuneName) status('Playing with ' + tuneName);
    starting = soundReady.then(() => { launch(); });
    return starting;
  }

  // The run cannot be run as asked (a ?run= line naming no program, a missing batch
  // file, a character the code page lacks): said at once, before any click.
  function refuse(message) {
    state = 'failed';
    say(message);
    status(message);
    el('play').disabled = true;
    document.body.classList.add('refused');  // nothing to seek: the timeline goes
    // An audio output started by a gesture while loading has nothing to play.
    if (soundStarting) {
      soundStarting.then(() => {
        if (sound) sound.context.close().catch(() => {});
        sound = null;
      });
    }
  }

  // A pause fades the sound out (the worklet says when it has, and the audio output
  // stops then), and the picture stands; going on fades the sound in where it stood.
  function togglePause() {
    if (state === 'running') {
      state = 'paused';
      if (module) module._dp_pause(1);
      if (sound && sound.node) {
        sound.node.port.postMessage({ pause: true });
      } else if (sound) {
        sound.context.suspend();
      }
      if (quietClock) quietClock.pausedAt = performance.now();
      el('play').textContent = 'Play';
    } else if (state === 'paused') {
      state = 'running';
      if (module) module._dp_pause(0);
      pausedByHiding = false;
      if (sound) {
        sound.context.resume();
        if (sound.node) sound.node.port.postMessage({ resume: true });
      }
      if (quietClock && quietClock.pausedAt !== null) {
        quietClock.origin += performance.now() - quietClock.pausedAt;
        quietClock.pausedAt = null;
      }
      el('play').textContent = 'Pause';
      animate();
    } else if (state === 'ended') {
      restart();
    } else if (state === 'waiting' || state === 'loading') {
      start();
    }
  }

  // Out of sight, the page pauses (picture and sound, with the fade) and takes no time
  // of the processor; back in sight it plays on from where it stood.
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) {
      if (state !== 'running' || virtualClock) return;
      statusBeforeHiding = statusLine.textContent;
      togglePause();
      pausedByHiding = true;
      status('Paused while the page is out of sight; it plays on when you come back.');
    } else if (pausedByHiding && state === 'paused') {
      togglePause();
      status(statusBeforeHiding);
    }
  });

  function restart() {
    if (state === 'paused') togglePause();
    if (state === 'running' || state === 'ended' || state === 'failed') {
      status(tuneName ? 'Playing with ' + tuneName : '');
      launch();
    }
  }

  // A C string for the machine's side (free it after use). Exported functions are
  // called directly: ccall would take them for part of the machine's waiting run.
  function cString(text) {
    const bytes = new TextEncoder().encode(text);
    const pointer = module._malloc(bytes.length + 1);
    module.HEAPU8.set(bytes, pointer);
    module.HEAPU8[pointer + bytes.length] = 0;
    return pointer;
  }

  // The visitor's own tune: checked by the driver's own loader first, so a file that is
  // no tune is refused with the message `--tune` gives and the run goes on.
  function takeTune(name, bytes) {
    const pointer = module._malloc(Math.max(1, bytes.length));
    if (pointer === 0) {
      const refusal = 'out of memory reading ' + name;
      status(refusal);
      return refusal;
    }
    module.HEAPU8.set(bytes, pointer);
    const namePointer = cString(name);
    const refusal = module.UTF8ToString(module._dp_check_tune(pointer, bytes.length, namePointer));
    module._free(namePointer);
    module._free(pointer);
    if (refusal !== '') {
      status(refusal);
      return refusal;
    }
    for (const folder of ['/demopack', '/demopack/tune']) {
      try { module.FS.mkdir(folder); } catch (e) { /* already there */ }
    }
    module.FS.writeFile('/demopack/tune/TUNE.MOD', bytes);
    tunePath = '/demopack/tune/TUNE.MOD';
    tuneName = name;
    tunesTaken += 1;
    if (state === 'waiting') {
      // Sound may start only on a click or a key; a dropped file is neither.
      say('Click or press a key to start with ' + name + '.');
      status(name + ' is ready');
    } else {
      status('Playing with ' + name);
      restart();
    }
    return '';
  }

  // A dropped or chosen file: its size is checked before it is read, so a file over the
  // driver's limit is refused without taking its size in memory; every failure on the
  // way (a file that cannot be read, too little memory) is said on the status line.
  function takeTuneFile(file) {
    const refuse = (refusal) => {
      status(refusal);
      return refusal;
    };
    if (!module) {
      // Taken, and judged, as soon as the machine is there.
      fileWhileLoading = file;
      return Promise.resolve(refuse(file.name + ' is taken once the machine has loaded.'));
    }
    const name = file.name;
    const namePointer = cString(name);
    const bySize = module.UTF8ToString(module._dp_check_tune(0, file.size, namePointer));
    module._free(namePointer);
    if (bySize !== '') return Promise.resolve(refuse(bySize));
    const failed = (error) => refuse(error instanceof RangeError || /memory/i.test(String(error))
      ? 'out of memory reading ' + name : 'cannot read ' + name);
    let reading;
    try {
      reading = file.arrayBuffer();
    } catch (error) {
      return Promise.resolve(failed(error));
    }
    return reading.then((buffer) => takeTune(name, new Uint8Array(buffer))).catch(failed);
  }

  // The formats the driver plays, as the machine's side lists them: the file picker
  // offers them all, and the picker's label names the common ones.
  let tuneExtensions = [];
  function offerFormats() {
    tuneExtensions = module.UTF8ToString(module._dp_tune_extensions()).split(',')
      .filter((extension) => /^[a-z0-9]+$/.test(extension));
    if (tuneExtensions.length === 0) return;
    el('tune').accept = tuneExtensions.map((extension) => '.' + extension).join(',');
    el('tune-label').title = 'Any tune the machine plays: ' +
      tuneExtensions.map((extension) => extension.toUpperCase()).join(', ');
  }

  // --- Keys and controls ------------------------------------------------------------------

  // Keys go to the machine's side as the browser's key code: it looks them up in the
  // front-end command table, then in the machine's key table (docs/web.md). A command
  // comes back for the page to carry out.
  let shots = 0;
  function stepVolume(steps) {
    const slider = el('volume');
    slider.value = String(Math.min(100, Math.max(0, Number(slider.value) + 10 * steps)));
    if (el('mute').getAttribute('aria-pressed') === 'true') {
      el('mute').setAttribute('aria-pressed', 'false');
      el('mute').textContent = 'Mute';
    }
    applyVolume();
    status('Volume ' + slider.value + ' %');
  }
  function toggleMute() {
    const muted = el('mute').getAttribute('aria-pressed') !== 'true';
    el('mute').setAttribute('aria-pressed', String(muted));
    el('mute').textContent = muted ? 'Unmute' : 'Mute';
    applyVolume();
  }
  function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen();
    } else if (el('stage').requestFullscreen) {
      el('stage').requestFullscreen().catch((error) => status('No full screen: ' + error.message));
    }
  }
  function screenshot() {
    canvas.toBlob((blob) => {
      if (!blob) return;
      shots += 1;
      const link = document.createElement('a');
      link.href = URL.createObjectURL(blob);
      link.download = 'demopack-' + String(shots).padStart(4, '0') + '.png';
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 10000);
      status('Screenshot ' + link.download);
    }, 'image/png');
  }
  // The run's input log (what reached the machine, each input with its frame, up to
  // where the run is): `demopack run --input` replays it, frame for frame.
  let inputLogs = 0;
  // Its second line says how to replay it: the programs the page runs and the tune.
  function inputLog() {
    const log = module ? module.UTF8ToString(module._dp_input_log()) : '';
    if (!log) return '';
    const word = (text) => (/[\s"]/.test(text) ? '"' + text.replace(/"/g, '') + '"' : text);
    const replay = ['# replay: demopack run --input FILE', ...(tuneName ? ['--tune', word(tuneName)] : []),
      ...runList.map(word)].join(' ');
    const header = log.indexOf('\n') + 1;
    return log.slice(0, header) + replay + '\n' + log.slice(header);
  }
  function saveInputs() {
    const text = inputLog();
    if (!text) return '';
    inputLogs += 1;
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
    link.download = 'demopack-inputs-' + String(inputLogs).padStart(4, '0') + '.txt';
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    status('Saved ' + link.download + ': demopack run --input ' + link.download + ' replays this run');
    return link.download;
  }
  const commands = {
    pause() { if (state === 'running' || state === 'paused') togglePause(); },
    skip() {
      if (!running) return;
      module._dp_skip();
      status('Skipped to the next program. The run has left the timeline: ' +
        'a seek or Restart goes back to it.');
    },
    'volume-up'() { stepVolume(1); },
    'volume-down'() { stepVolume(-1); },
    mute() { toggleMute(); },
    screenshot,
    'full-screen': toggleFullscreen,
  };

  // Where keys go: with the display focused (a click on it gives it the focus) every
  // key is the machine's, Tab too, and Shift+Escape gives the focus back to the
  // controls; with nothing focused the machine gets every key but Tab, which moves
  // to the controls as on any page; on a control (a button, the timeline, the tune
  // picker) only the page's command keys work, and its own keys (Enter, Space, the
  // arrows, Tab) are the control's.
  function keysForMachine(event) {
    const target = event.target;
    if (target === canvas) return true;
    if (target !== document.body && target !== document.documentElement) return false;
    return event.key !== 'Tab';
  }

  document.addEventListener('keydown', (event) => {
    if (event.target instanceof HTMLInputElement) return;
    const held = event.ctrlKey || event.altKey || event.metaKey;
    if (state === 'waiting' || state === 'loading') {
      // The first key starts the page (one that a control or the browser uses is
      // theirs: Tab moves on, Enter on a button presses it).
      if (!held && (keysForMachine(event) || event.target === notice)) {
        start();
        event.preventDefault();
      }
      return;
    }
    if (event.target === canvas && event.key === 'Escape' && event.shiftKey && !held) {
      event.preventDefault();
      el('play').focus();
      return;
    }
    if (!module || event.repeat) return;
    const modifiers = (event.shiftKey ? 1 : 0) | (event.ctrlKey ? 2 : 0) | (event.altKey ? 4 : 0) |
      (event.metaKey ? 8 : 0) | (event.getModifierState('CapsLock') ? 16 : 0);
    const code = cString(event.code);
    const taken = module._dp_key(code, modifiers, running && keysForMachine(event) ? 1 : 0);
    module._free(code);
    if (taken === 0) return;
    event.preventDefault();
    if (taken >= 2) {
      const action = commands[module.UTF8ToString(module._dp_command_id(taken - 2))];
      if (action) action();
    }
  });
  // A key press for the machine from a phone or a tablet, which have no keyboard:
  // Enter, which ends BRIO's "press a key" and the shell's PAUSE.
  const kEnterKey = 0x1C0D;
  el('key').addEventListener('click', () => {
    if (state === 'waiting') {
      start();
    } else if (module && running) {
      module._dp_push_key(kEnterKey);
      status('Key pressed (Enter)');
    }
  });
  // A click on the picture (or the notice over it) gives the display the keyboard.
  const startFromPicture = () => {
    canvas.focus({ preventScroll: true });
    start();
  };
  canvas.addEventListener('click', startFromPicture);
  notice.addEventListener('click', startFromPicture);
  el('play').addEventListener('click', togglePause);
  el('restart').addEventListener('click', restart);
  el('mute').addEventListener('click', toggleMute);
  el('volume').addEventListener('input', applyVolume);
  el('fullscreen').addEventListener('click', toggleFullscreen);
  el('tune').addEventListener('change', (event) => {
    const file = event.target.files[0];
    event.target.value = '';
    if (file) takeTuneFile(file);
  });
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    const file = event.dataTransfer.files[0];
    if (file) takeTuneFile(file);
  });

  // --- Loading ------------------------------------------------------------------------------

  if (saidItMustBeServed()) {
    // Nothing to load: the notice says what to do.
  } else if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
    state = 'failed';
    say('This browser cannot run WebAssembly, which the machine needs.\n' +
        'Please open the page in a current Firefox, Chrome, Edge or Safari.');
  } else {
    const script = document.createElement('script');
    script.src = 'demopack.js';
    script.onerror = () => {
      state = 'failed';
      say('The machine (demopack.js) could not be loaded from this folder.');
    };
    document.body.appendChild(script);
  }

  // --- The test interface (docs/web.md) -------------------------------------------------------

  function base64(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  // A seek ahead in the same run (the timeline's): the run goes on from a later frame,
  // and the sound and the page's clock start again from it as at a launch.
  function goOnAhead() {
    if (state === 'paused') togglePause();
    nextSoundRun();
    if (quietClock) quietClock = { origin: performance.now(), pausedAt: null };
    module._dp_set_sound_target(LEAD_FRAMES);
    wake();
  }

  // What the timeline (timeline.js) works with.
  window.demopackPage = {
    ready,
    get module() { return module; },
    get state() { return state; },
    get commands() { return runList.join('\n'); },
    get tunePath() { return tunePath; },
    get tunesTaken() { return tunesTaken; },
    start,
    restart,
    goOnAhead,
    show,
    say,
    status,
    refuse,
    count,
    whatRuns,
    saveInputs,
  };

  window.demopack = {
    ready,
    virtualClock,
    get state() { return state; },
    get notice() { return notice.hidden ? '' : notice.textContent; },
    get status() { return statusLine.textContent; },
    // Runs started since the page opened (a restart, a seek that starts again, a tune).
    get runsStarted() { return runSerial; },
    start,
    restart,
    togglePause,
    // Resolves with { code, frames, machineSeconds, wallSeconds } when the run ends.
    finished() {
      if (state === 'ended' || state === 'failed') return Promise.resolve(runInfo);
      return new Promise((resolve) => finishedWaiters.push(resolve));
    },
    pickFrames(numbers) {
      const list = cString(numbers.join(','));
      module._dp_pick_frames(list);
      module._free(list);
    },
    recordSound(frames) { module._dp_record_sound(frames); },
    // The next run holds when it shows frame `number` (counted from 1); held() resolves
    // once the canvas shows it, release() lets the run go on.
    holdAt(number) { module._dp_hold_at(number); },
    held() { return new Promise((resolve) => heldWaiters.push(resolve)); },
    release() { holding = false; wake(); },
    // [{ number, bytes }]: bytes is base64 of 768 DAC bytes and 64,000 pixels.
    pickedFrames() {
      const frames = [];
      for (let i = 0; i < module._dp_picked_count(); i++) {
        const pointer = module._dp_picked_bytes(i);
        frames.push({ number: module._dp_picked_number(i),
          bytes: base64(module.HEAPU8.subarray(pointer, pointer + 64768)) });
      }
      return frames;
    },
    // base64 of the recorded 16-bit little-endian stereo samples.
    recordedSound() {
      const pointer = module._dp_recorded_sound();
      const count = module._dp_recorded_samples();
      return base64(module.HEAPU8.subarray(pointer, pointer + 2 * count));
    },
    // The worklet's own figures of the sound it played (its last report).
    soundReport() { return { ...heardReport }; },
    // RMS of what the audio graph receives, left and right, now.
    soundLevels() {
      if (!sound) return null;
      if (!sound.left) listenToSides();
      return { left: level(sound.left), right: level(sound.right) };
    },
    // The visitor's tune, as the file input takes it; resolves with the refusal or ''.
    takeTune(name, bytes) { return Promise.resolve(takeTune(name, Uint8Array.from(bytes))); },
    stats() {
      return {
        firstFrameMs,
        framesStarted: module ? module._dp_frames_started() : 0,
        machineSeconds: module ? module._dp_machine_ticks() / TICKS_PER_SECOND : 0,
        heardSeconds: heardFrames() / SAMPLE_RATE,
        soundFramesSent: framesSent,
        frameIntervals: frameIntervals.slice(),
      };
    },
    clearStats() { frameIntervals.length = 0; },
    // The page's real-time clock as it stands: the machine time of the frame on the
    // canvas (-1 before the first) and of the frames kept (oldest first), all in ticks;
    // the worklet's own last report ({ played, queued, silent, at }: sample frames
    // played, waiting to be played, of silence since the run's first samples, and the
    // output's frame of the report);
    // the output's frame before and after the page last chose the picture and the lead
    // ({ audioFrame, audioFrameAfter, latencyFrames }, the latency in sample frames too);
    // the sample frames handed to the worklet this run.
    clock() {
      const kept = [];
      for (let i = 0; i < module._dp_kept_count(); i++) kept.push(module._dp_kept_at(i));
      return {
        shownAt: module._dp_shown_at(),
        kept,
        report: { ...heardReport },
        atShow: showClock && { ...showClock },
        sent: framesSent,
      };
    },
    // The run's input log as the Save inputs button saves it.
    inputLog,
    // Takes the keys given to the machine since the last call (BIOS words, oldest first).
    takeKeys() {
      const keys = [];
      for (let key = module._dp_take_key(); key !== 0; key = module._dp_take_key()) keys.push(key);
      return keys;
    },
  };
})();
