'use strict';
// Shared harness for the page tests: the program's page server, headless
// Chromium, and a fake of the shell's page bridge.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const UI_DIR = path.join(ROOT, 'ui');
const ARTIFACTS = path.join(ROOT, 'build', 'artifacts', 'pages');
const CHROMIUM = process.env.TIFFELO_CHROMIUM || '/usr/bin/chromium';

// The program's page server: the embedded pages, served by the program's own
// rules and security policy (tests/pages/page_server_main.cpp, built by CMake).
const PAGE_SERVER = process.env.TIFFELO_PAGE_SERVER || path.join(ROOT, 'build', 'bin', 'tiffelo_page_server');

async function startServer() {
  if (!fs.existsSync(PAGE_SERVER)) {
    throw new Error(`no page server at ${PAGE_SERVER}: build first (scripts/build)`);
  }
  const child = spawn(PAGE_SERVER, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`the page server ended with ${code}`)));
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/^port (\d+)\n/);
      if (m) resolve(Number(m[1]));
    });
  });
  child.removeAllListeners('exit');
  const ended = new Promise((resolve) => { child.once('exit', resolve); });
  return {
    origin: `http://127.0.0.1:${port}`,
    // Closing its input ends it.
    close: () => { child.stdin.end(); return ended; },
  };
}

// Playwright gives every launch a fresh temporary profile.
async function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-quic',
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
}

// Runs in the page before its own script: the fake bridge, and spies on sound and policy.
function pageInit(config) {
  const fake = {
    calls: [],
    listeners: {},
    answers: config.answers || {},
    held: {},
    sounds: [],
    problems: [],
  };
  window.__fake = fake;

  const settle = (spec) => (spec && 'error' in spec
    ? Promise.reject(spec.error)
    : Promise.resolve(spec && 'value' in spec ? JSON.parse(JSON.stringify(spec.value)) : null));

  const invoke = (cmd, args) => {
    fake.calls.push({ cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
    const spec = fake.answers[cmd];
    if (spec && spec.hold) {
      return new Promise((resolve, reject) => {
        (fake.held[cmd] = fake.held[cmd] || []).push({ resolve, reject });
      });
    }
    return settle(spec);
  };

  fake.release = (cmd, spec) => {
    const waiter = (fake.held[cmd] || []).shift();
    if (!waiter) throw new Error(`no held call of ${cmd}`);
    settle(spec).then(waiter.resolve, waiter.reject);
  };

  fake.emit = (name, payload) => {
    for (const cb of fake.listeners[name] || []) cb({ event: name, id: 1, payload });
  };

  window.__SHELL__ = {
    core: { invoke },
    event: {
      listen(name, cb) {
        fake.calls.push({ cmd: 'plugin:event|listen', args: { event: name } });
        (fake.listeners[name] = fake.listeners[name] || []).push(cb);
        return Promise.resolve(() => {});
      },
    },
    window: {
      getCurrentWindow() {
        return {
          label: config.label,
          minimize: () => invoke('plugin:window|minimize', { label: config.label }),
          hide: () => invoke('plugin:window|hide', { label: config.label }),
        };
      },
    },
  };

  document.addEventListener('securitypolicyviolation', (e) => {
    fake.problems.push(`policy: ${e.violatedDirective} ${e.blockedURI}`);
  });

  // Sound spies: media playback passes through, oscillators are recorded.
  const realPlay = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function play() {
    const entry = { kind: 'media', src: this.src, volume: this.volume, outcome: 'pending' };
    fake.sounds.push(entry);
    const p = realPlay.call(this);
    p.then(() => { entry.outcome = 'played'; }, () => { entry.outcome = 'rejected'; });
    return p;
  };
  const realPause = HTMLMediaElement.prototype.pause;
  HTMLMediaElement.prototype.pause = function pause() {
    fake.sounds.push({ kind: 'pause', src: this.src });
    return realPause.call(this);
  };
  fake.audioContexts = [];
  const RealAudioContext = window.AudioContext;
  window.AudioContext = class extends RealAudioContext {
    constructor(...args) {
      super(...args);
      this.rests = 0;
      fake.audioContexts.push(this);
    }

    suspend() {
      this.rests += 1;
      return super.suspend();
    }
  };
  const realStart = OscillatorNode.prototype.start;
  OscillatorNode.prototype.start = function start(when) {
    fake.sounds.push({ kind: 'note', freq: this.frequency.value, when });
    return realStart.call(this, when);
  };
  const realRamp = AudioParam.prototype.linearRampToValueAtTime;
  AudioParam.prototype.linearRampToValueAtTime = function ramp(value, when) {
    fake.sounds.push({ kind: 'peak', value });
    return realRamp.call(this, value, when);
  };
}

class PageUnderTest {
  constructor(context, page, origin) {
    this.context = context;
    this.page = page;
    this.origin = origin;
    this.problems = [];
    page.on('console', (msg) => {
      if (msg.type() === 'error') this.problems.push(`console: ${msg.text()}`);
    });
    page.on('pageerror', (err) => this.problems.push(`page error: ${err.message}`));
    page.on('request', (req) => {
      const url = req.url();
      if (!url.startsWith(origin) && !url.startsWith('data:')) this.problems.push(`request: ${url}`);
    });
  }

  calls(cmd) {
    return this.page.evaluate((c) => window.__fake.calls.filter((x) => !c || x.cmd === c), cmd);
  }

  commands() {
    return this.page.evaluate(() => window.__fake.calls.map((x) => x.cmd)
      .filter((c) => !c.startsWith('plugin:event|')));
  }

  answer(cmd, spec) {
    return this.page.evaluate(([c, s]) => { window.__fake.answers[c] = s; }, [cmd, spec]);
  }

  release(cmd, spec) {
    return this.page.evaluate(([c, s]) => window.__fake.release(c, s), [cmd, spec]);
  }

  emit(name, payload = null) {
    return this.page.evaluate(([n, p]) => window.__fake.emit(n, p), [name, payload]);
  }

  server(msg) {
    return this.emit('tiffel://server', msg);
  }

  sounds() {
    return this.page.evaluate(() => window.__fake.sounds);
  }

  text(sel) {
    return this.page.locator(sel).innerText();
  }

  eval(fn, arg) {
    return this.page.evaluate(fn, arg);
  }

  // Polls from node, so it works while the page's clock is paused.
  async until(fn, arg, what = 'condition') {
    const end = Date.now() + 10000;
    for (;;) {
      if (await this.page.evaluate(fn, arg)) return;
      if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  async shot(name, { backdrop = false, animations = 'disabled' } = {}) {
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    if (backdrop) {
      // The window is transparent; paint a desktop behind it for the picture only.
      await this.page.evaluate(() => {
        document.documentElement.style.background = 'linear-gradient(160deg, #3c5a78, #1d2b3a)';
      });
    }
    await this.page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`), animations });
  }

  async assertClean() {
    const inPage = await this.page.evaluate(() => window.__fake.problems);
    assert.deepEqual([...this.problems, ...inPage], [], 'the page logged errors or broke its policy');
  }
}

// Holds the page's animation frames: window.__frames.step() runs the callbacks
// queued so far as one frame and answers how many ran.
function holdFrames() {
  const queued = [];
  window.requestAnimationFrame = (cb) => queued.push(cb);
  window.__frames = {
    step() {
      const frame = queued.splice(0);
      for (const cb of frame) cb(performance.now());
      return frame.length;
    },
  };
}

// Opens one page in a fresh browser context. `clock` installs the page's fake clock,
// paused at that time (ms since the epoch); `storage` pre-fills local storage;
// `holdFrames` runs animation frames only when the test steps them.
async function openPage(t, browser, server, file, opts = {}) {
  const viewport = file === 'cup.html' ? { width: 380, height: 520 } : { width: 460, height: 720 };
  const context = await browser.newContext({ viewport, serviceWorkers: 'block' });
  t.after(() => context.close());
  const page = await context.newPage();
  if (opts.clock !== undefined) {
    await page.clock.install({ time: opts.clock - 60000 });
    await page.clock.pauseAt(opts.clock);
  }
  if (opts.storage) {
    await page.addInitScript((entries) => {
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, opts.storage);
  }
  if (opts.holdFrames) await page.addInitScript(holdFrames);
  await page.addInitScript(pageInit, { answers: opts.answers || {}, label: file === 'cup.html' ? 'cup' : 'main' });
  const p = new PageUnderTest(context, page, server.origin);
  await page.goto(`${server.origin}/${file}`);
  await p.until(() => window.__fake.calls.some((c) => c.cmd === 'get_state'), undefined, 'get_state');
  return p;
}

module.exports = { UI_DIR, ARTIFACTS, startServer, launchBrowser, openPage };
