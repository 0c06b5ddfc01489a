// The station's board: the state from the station's event stream, drawn as a header and a tile per
// port. Everything a device or a person gave the station (serial numbers, names, file names) is
// set as text, never as markup.
'use strict';

(() => {
  const GONE_AFTER_MS = 3500;  // heartbeats come every second: three missed, and the station is gone
  const RECONNECT_MS = 1000;
  const SYMBOLS = {waiting: '…', flashing: '▶', rebooting: '↻', passed: '✔', failed: '✖', set_aside: '⊘'};

  const $ = (id) => document.getElementById(id);
  const texts = {};
  let stream = null;
  let heardAt = 0;
  let started = null;  // which run of the station the page shows
  let counted = null;  // the counts a sound was last decided on
  let tiles = [];      // [{element, state}] in the state's order
  let columns = 0;     // of the grid, as last laid out
  let sound = null;    // the Web Audio context, made when the operator first turns sound on
  let soundOn = false;

  function say(key, values = {}) {
    const text = texts[key];
    if (text === undefined) return null;
    return text.replace(/\{(\w+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));
  }

  function relabel() {
    for (const element of document.querySelectorAll('[data-text]')) {
      const text = say(element.dataset.text);
      if (text !== null) element.textContent = text;
    }
  }

  function setGone(gone) {
    document.body.classList.toggle('gone', gone);
    $('gone').hidden = !gone;
    if (gone) {
      document.body.classList.remove('connecting');
      $('connecting').hidden = true;
    }
  }

  function heard() {
    heardAt = Date.now();
    setGone(false);
  }

  function connect() {
    if (stream) stream.close();
    stream = new EventSource('/events');
    stream.addEventListener('hello', (event) => {
      heard();
      Object.assign(texts, JSON.parse(event.data).texts);
      relabel();
      sayLine();
    });
    stream.addEventListener('state', (event) => {
      heard();
      draw(JSON.parse(event.data));
    });
    stream.addEventListener('heartbeat', heard);
    stream.addEventListener('gone', () => setGone(true));
    stream.onerror = () => {
      if (heardAt) setGone(true);
      // A refused stream (too many viewers, a station on its way down) is not tried again by the
      // browser: the page does.
      if (stream.readyState === EventSource.CLOSED) setTimeout(connect, RECONNECT_MS);
    };
  }

  function watch() {
    if (heardAt && Date.now() - heardAt > GONE_AFTER_MS) {
      setGone(true);
      // A stream that says nothing may hang on a connection that is gone: a new one.
      if (Date.now() - heardAt > GONE_AFTER_MS + RECONNECT_MS) {
        heardAt = Date.now() - GONE_AFTER_MS;
        connect();
      }
    }
    const now = performance.now();
    for (const tile of tiles) showElapsed(tile, now);
  }

  function clock(ms) {
    const seconds = Math.floor(ms / 1000);
    const s = String(seconds % 60).padStart(2, '0');
    if (seconds >= 3600) return `${Math.floor(seconds / 3600)}:${String(Math.floor(seconds / 60) % 60).padStart(2, '0')}:${s}`;
    return `${Math.floor(seconds / 60)}:${s}`;
  }

  function showElapsed(tile, now) {
    const port = tile.state;
    let text = '';
    if (port.elapsed_ms !== null) {
      const running = port.state === 'flashing' || port.state === 'rebooting';
      const live = running && !document.body.classList.contains('gone');
      text = clock(port.elapsed_ms + (live ? now - tile.at : 0));
    }
    const element = tile.element.querySelector('.elapsed');
    if (element.textContent !== text) element.textContent = text;
  }

  let line = {state: 'running', why: ''};
  function sayLine() {
    const box = $('line');
    box.className = `line ${line.state}`;
    $('line-state').textContent = say(line.state) ?? line.state;
    $('line-why').hidden = !line.why;
    $('line-why').className = line.state;
    $('line-why').textContent = line.why;
  }

  function drawHeader(state) {
    const station = state.station;
    $('station').textContent = station.name;
    document.title = station.name;
    document.documentElement.lang = station.language;
    const images = $('images');
    const items = [];
    if (station.release) {
      items.push([say('release', {version: station.release.version, key: station.release.key}) ??
                  `${station.release.version} ${station.release.key}`, '']);
    } else {
      for (const image of station.images) items.push([image.file, image.sha256.slice(0, 12)]);
    }
    images.replaceChildren(...items.map(([name, hash]) => {
      const item = document.createElement('li');
      const file = document.createElement('span');
      file.className = 'file';
      file.textContent = name;
      item.append(file);
      if (hash) {
        const digits = document.createElement('span');
        digits.className = 'hash';
        digits.textContent = hash;
        item.append(' ', digits);
      }
      return item;
    }));
    const counts = state.counts;
    $('units').textContent = counts.units;
    $('passed').textContent = counts.passed;
    $('failed').textContent = counts.failed;
    $('yield').textContent = counts.first_pass_yield === null ? '–' : `${(counts.first_pass_yield * 100).toFixed(1)} %`;
    $('rate').textContent = counts.units_per_hour === null ? '–' : counts.units_per_hour.toFixed(1);
    $('batch-box').hidden = state.batch === null;
    if (state.batch) {
      $('batch').textContent = say('batch', {passed: state.batch.passed, size: state.batch.size}) ??
                               `${state.batch.passed} / ${state.batch.size}`;
    }
    line = state.line;
    sayLine();
  }

  // The grid whose tiles come out largest on this screen, tiles being wider than tall.
  function layOut() {
    const main = $('tiles');
    const count = Math.max(tiles.length, 1);
    const width = main.clientWidth, height = main.clientHeight;
    let best = 1, size = 0;
    for (let columns = 1; columns <= count; ++columns) {
      const rows = Math.ceil(count / columns);
      const fits = Math.min(width / columns / 1.5, height / rows);
      if (fits > size) [best, size] = [columns, fits];
    }
    main.style.setProperty('--columns', best);
    main.style.setProperty('--rows', Math.ceil(count / best));
  }

  // The words as large as the tile lets them be whole: smaller steps until nothing is cut off.
  const SHRINK = [1, 0.86, 0.74, 0.64, 0.55];
  function fit(words) {
    for (const shrink of SHRINK) {
      words.style.setProperty('--shrink', shrink);
      if (words.scrollHeight <= words.clientHeight + 1) return;
    }
  }

  function drawTiles(ports) {
    const main = $('tiles');
    const same = tiles.length === ports.length && tiles.every((tile, i) => tile.state.port === ports[i].port);
    if (!same) {
      const template = $('tile-template');
      tiles = ports.map(() => ({element: template.content.firstElementChild.cloneNode(true)}));
      main.replaceChildren(...tiles.map((tile) => tile.element));
      layOut();
    }
    const now = performance.now();
    ports.forEach((port, i) => {
      const tile = tiles[i];
      tile.state = port;
      tile.at = now;
      const element = tile.element;
      element.className = `tile ${port.state}`;
      element.dataset.port = port.port;
      element.querySelector('.name').textContent = port.name;
      element.querySelector('.symbol').textContent = SYMBOLS[port.state] ?? '';
      // A failure's words lead with the state, large, and end with its reason, smaller.
      const words = element.querySelector('.words');
      const failed = port.state === 'failed' && port.why && port.words.endsWith(port.why);
      const head = document.createElement('span');
      // A number keeps its unit on its line ("180 s", "45 %").
      head.textContent = (failed ? port.words.slice(0, port.words.length - port.why.length) : port.words)
          .replace(/(\d) (?=(?:%|s|sn)(?:$|[\s),.]))/g, '$1\u00a0');
      if (words.textContent !== head.textContent + (failed ? port.why : '') || tile.columns !== columns) {
        words.replaceChildren(head);
        if (failed) {
          const reason = document.createElement('span');
          reason.className = 'reason';
          reason.textContent = port.why;
          words.append(reason);
        }
        tile.columns = columns;
        fit(words);
      }
      element.querySelector('.why').textContent = port.state === 'set_aside' ? port.why : '';
      element.querySelector('.fill').style.width = port.percent === null ? '0' : `${port.percent}%`;
      element.querySelector('.serial').textContent = port.serial ?? '';
      showElapsed(tile, now);
    });
  }

  function draw(state) {
    if (state.station.started !== started) {
      started = state.station.started;  // a new run of the station: its counts start anew
      counted = null;
    }
    document.body.classList.remove('connecting');
    $('connecting').hidden = true;
    drawHeader(state);
    drawTiles(state.ports);
    if (counted) {
      if (state.counts.failed > counted.failed) chime('fail');
      else if (state.counts.passed > counted.passed) chime('pass');
    }
    counted = state.counts;
  }

  // A pass rises in two bright notes; a failure falls in two low, harsh ones.
  function chime(kind) {
    const button = $('sound');
    if (!soundOn || !sound) return;
    button.dataset.played = String(Number(button.dataset.played ?? 0) + 1);
    button.dataset.last = kind;
    const notes = kind === 'pass' ? [[880, 0], [1320, 0.16]] : [[330, 0], [220, 0.22]];
    const at = sound.currentTime;
    for (const [frequency, offset] of notes) {
      const oscillator = sound.createOscillator();
      const gain = sound.createGain();
      oscillator.type = kind === 'pass' ? 'sine' : 'square';
      oscillator.frequency.value = frequency;
      gain.gain.setValueAtTime(0.0001, at + offset);
      gain.gain.exponentialRampToValueAtTime(0.25, at + offset + 0.01);
      gain.gain.exponentialRampToValueAtTime(0.0001, at + offset + 0.2);
      oscillator.connect(gain).connect(sound.destination);
      oscillator.start(at + offset);
      oscillator.stop(at + offset + 0.22);
    }
  }

  function toggleSound() {
    const button = $('sound');
    const on = button.getAttribute('aria-pressed') !== 'true';
    if (on && !sound) {
      try {
        sound = new AudioContext();
      } catch (error) {
        return;  // no sound here
      }
    }
    if (sound) (on ? sound.resume() : sound.suspend()).catch(() => {});
    soundOn = on;
    button.setAttribute('aria-pressed', String(on));
    button.dataset.text = on ? 'sound_on' : 'sound_off';
    button.textContent = say(button.dataset.text) ?? (on ? 'Sound on' : 'Sound off');
  }

  document.addEventListener('DOMContentLoaded', () => {
    $('sound').addEventListener('click', toggleSound);
    window.addEventListener('resize', () => {
      layOut();
      for (const tile of tiles) fit(tile.element.querySelector('.words'));
    });
    connect();
    setInterval(watch, 250);
  });
})();
