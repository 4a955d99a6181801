'use strict';
// The seven page files as files: what the page server and its policy rely on.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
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

// The policy a page must run under, written out here: the configured one, then
// script-src with the hashes of the two page scripts (cup.js first).
function expectedPolicy() {
  const hash = (file) => `'sha256-${crypto.createHash('sha256').update(fs.readFileSync(path.join(UI_DIR, file))).digest('base64')}'`;
  return "default-src 'self'; img-src 'self' https: http: data: blob:; media-src 'self' https: http: blob: data:; "
    + "style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: http://ipc.localhost; "
    + `script-src 'self' ${hash('cup.js')} ${hash('main.js')}`;
}

test('the pages come as the program serves them, under its policy, which refuses inline script', async (t) => {
  const server = await startServer();
  t.after(() => server.close());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  for (const page of ['index.html', 'cup.html']) {
    const res = await fetch(`${server.origin}/${page}`);
    assert.equal(res.headers.get('content-security-policy'), expectedPolicy(), page);
    assert.equal(res.headers.get('content-type'), 'text/html', page);
    assert.equal(await res.text(), read(page), page);
  }
  const script = await fetch(`${server.origin}/main.js`);
  assert.equal(script.headers.get('content-security-policy'), null);
  assert.equal(script.headers.get('content-type'), 'text/javascript');
  assert.equal(await script.text(), read('main.js'));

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
