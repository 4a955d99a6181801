'use strict';
// The main page's endless decorative loops: they run in the shown view while
// the window has the focus, and rest otherwise.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');

const { launchBrowser, openPage, startServer } = require('./harness');
const { snapshot } = require('./fixtures');

let browser;
let server;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

// Every endless loop of the page, by the element that runs it.
const LOOPS = [
  ['.g1', null],
  ['.g2', null],
  ['.cta', '::before'],
  ['.cta-steam i', null],
  ['.mini-mug', null],
  ['.mini-mug .steam path', null],
  ['.verify-icon', null],
  ['.verify-wait .conn-dot', null],
];
// The loops that stand in the home view or outside every view.
const HOME = new Set(['.g1', '.g2', '.cta', '.cta-steam i']);

const states = (p) => p.eval((loops) => loops.map(([sel, pseudo]) => {
  const el = document.querySelector(sel);
  return getComputedStyle(el, pseudo).animationPlayState;
}), LOOPS);

// What the browser reports when the window gains or loses the focus, or is
// hidden or shown: the new state and the one event of that change.
const setWindow = (p, { focused, hidden, event }) => p.eval(([f, h, e]) => {
  document.hasFocus = () => f;
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
  (e === 'visibilitychange' ? document : window).dispatchEvent(new Event(e));
}, [focused, hidden, event]);

test('loops run only in the shown view of a focused, visible window', async (t) => {
  const p = await open(t);
  await p.until(() => !!document.querySelector('#view-home.active'), undefined, 'the home view');

  const home = (sel) => HOME.has(sel);
  const none = () => false;
  const cases = [
    { event: 'focus', focused: true, hidden: false, running: home },
    { event: 'blur', focused: false, hidden: false, running: none },
    { event: 'focus', focused: true, hidden: false, running: home },
    { event: 'visibilitychange', focused: true, hidden: true, running: none },
    { event: 'visibilitychange', focused: true, hidden: false, running: home },
  ];
  for (const c of cases) {
    await setWindow(p, c);
    const expected = LOOPS.map(([sel]) => (c.running(sel) ? 'running' : 'paused'));
    assert.deepEqual(await states(p), expected, `after ${c.event}: focused ${c.focused}, hidden ${c.hidden}`);
  }
});

function open(t) {
  return openPage(t, browser, server, 'index.html', { answers: { get_state: { value: snapshot() } } });
}
