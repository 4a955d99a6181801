'use strict';
// The seven page files as files: what the page server and its policy rely on.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');

const { UI_DIR, launchBrowser, openPage, startServer } = require('./harness');

const read = (name) => fs.readFileSync(path.join(UI_DIR, name), 'utf8');

const PAGES = [
  { html: 'index.html', css: 'main.css', js: 'main.js', title: 'Tiffelo' },
  { html: 'cup.html', css: 'cup.css', js: 'cup.js', title: 'Tiffelo!' },
];

test('ui/ holds exactly the seven page files', () => {
  assert.deepEqual(fs.readdirSync(UI_DIR).sort(),
    ['base.css', 'cup.css', 'cup.html', 'cup.js', 'index.html', 'main.css', 'main.js']);
});

test('each page links its sheets and ends with its one external script, with nothing inline', () => {
  for (const page of PAGES) {
    const html = read(page.html);
    assert.match(html, /^<!DOCTYPE html>\s*<html lang="nl">/, page.html);
    assert.match(html, /<meta charset="utf-8">/, page.html);
    assert.match(html, new RegExp(`<title>${page.title.replace('!', '\\!')}</title>`), page.html);
    assert.deepEqual([...html.matchAll(/<link rel="stylesheet" href="([^"]+)">/g)].map((m) => m[1]), ['base.css', page.css], page.html);
    assert.deepEqual([...html.matchAll(/<script\b[^>]*>/g)].map((m) => m[0]), [`<script src="${page.js}">`], page.html);
    assert.match(html, new RegExp(`<script src="${page.js}"></script>\\s*</body>\\s*</html>\\s*$`), page.html);
    assert.doesNotMatch(html, /<style\b/i, page.html);
    assert.doesNotMatch(html, /\sstyle\s*=/i, page.html);
    assert.doesNotMatch(html, /\son[a-z]+\s*=/i, page.html);
    assert.doesNotMatch(html, /javascript:/i, page.html);
    assert.match(read(page.js), /^'use strict';\n/, page.js);
  }
  // Only the main page's title bar and title drag the window.
  assert.equal([...read('index.html').matchAll(/data-shell-drag-region/g)].length, 2);
  assert.doesNotMatch(read('cup.html'), /data-shell-drag-region/);
});

test('the server field offers the default server of the core', () => {
  const settings = fs.readFileSync(path.join(UI_DIR, '..', 'src', 'core', 'settings.hpp'), 'utf8');
  const host = settings.match(/default_server_host = "([^"]+)"/)[1];
  assert.match(read('index.html'), new RegExp(`<input id="server" placeholder="https://${host.replace(/\./g, '\\.')}">`));
});

test('every element a script looks up by id stands in its page', () => {
  const built = new Set(['pref', 'yes', 'no', 'ok']);
  for (const page of PAGES) {
    const html = read(page.html);
    const ids = new Set([...html.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]));
    const wanted = [...read(page.js).matchAll(/\$\('#([a-z0-9-]+)/g)].map((m) => m[1]);
    const missing = wanted.filter((id) => !ids.has(id) && !(page.js === 'cup.js' && built.has(id)));
    assert.deepEqual(missing, [], page.js);
  }
});

test('every font stack ends in a generic family', () => {
  for (const sheet of ['base.css', 'main.css', 'cup.css']) {
    const rules = read(sheet).replace(/@font-face\s*\{[^}]*\}/g, '');
    for (const [decl] of rules.matchAll(/font(?:-family)?:[^;]*"[^;]*;/g)) {
      assert.match(decl, /(sans-serif|serif|monospace|system-ui);$/, `${sheet}: ${decl}`);
    }
  }
});

test('the served policy refuses inline script, and the harness reports it', async (t) => {
  const server = await startServer();
  t.after(() => server.close());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const res = await fetch(`${server.origin}/cup.html`);
  const policy = res.headers.get('content-security-policy');
  assert.match(policy, /script-src 'self' 'sha256-[A-Za-z0-9+/]{43}=' 'sha256-[A-Za-z0-9+/]{43}='$/);
  assert.match(policy, /style-src 'self' 'unsafe-inline';/);

  const p = await openPage(t, browser, server, 'index.html', { answers: { get_state: { value: null } } });
  await p.assertClean();
  const ran = await p.eval(() => {
    const s = document.createElement('script');
    s.textContent = 'window.inlineRan = true';
    document.body.append(s);
    return window.inlineRan === true;
  });
  assert.equal(ran, false);
  await p.until(() => window.__fake.problems.length > 0, undefined, 'policy report');
  await assert.rejects(p.assertClean());
});
