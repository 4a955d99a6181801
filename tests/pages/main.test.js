'use strict';
// The main window's page in headless Chromium, driven through a fake shell bridge.

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');

const { launchBrowser, openPage, startServer } = require('./harness');
const { LOGO, ME, ORG, fresh, snapshot } = require('./fixtures');

// Tests that count time run the page's clock from this start, paused.
const START = Date.UTC(2026, 0, 5, 9);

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

const open = (t, opts) => openPage(t, browser, server, 'index.html', opts);
const activeView = (p) => p.eval(() => [...document.querySelectorAll('.view.active')].map((v) => v.id).join(','));
const hasClass = (p, sel, cls) => p.eval(([s, c]) => document.querySelector(s).classList.contains(c), [sel, cls]);
const value = (p, sel) => p.page.locator(sel).inputValue();
const focused = (p) => p.eval(() => document.activeElement && document.activeElement.id);
const settle = (p) => p.eval(() => new Promise((r) => { setTimeout(r, 0); }));

// A paused clock holds the page's frames too; the first view comes in on the
// second frame.
const firstFrames = (p) => p.page.clock.runFor(50);

async function waitView(p, id) {
  await p.until((v) => !!document.querySelector(`#${v}.active`), id, `view ${id}`);
}

describe('joining', () => {
  test('the code field formats what is typed', async (t) => {
    const p = await open(t, { answers: { get_state: { value: fresh() } } });
    await waitView(p, 'view-code');
    const cases = [
      ['abc1234', 'ABC-1234'],
      ['abc', 'ABC'],
      ['abcd', 'ABC-D'],
      ['abc12345', 'ABC-1234'],
      ['aé-b1', 'AB1'],
      ['ßa', 'SSA'],
      ['ab-c-12', 'ABC-12'],
    ];
    for (const [typed, shown] of cases) {
      await p.page.fill('#code', typed);
      assert.equal(await value(p, '#code'), shown, `typed ${typed}`);
    }
    await p.assertClean();
  });

  test('before the first snapshot no view shows and an empty server field looks nothing up', async (t) => {
    const p = await open(t, { answers: { get_state: { hold: true } } });
    assert.equal(await activeView(p), '');
    assert.equal(await p.eval(() => getComputedStyle(document.querySelector('.titlebar')).display), 'flex');
    await p.page.fill('#code', 'abc1234', { force: true });
    await p.eval(() => document.querySelector('#code-form').requestSubmit());
    await settle(p);
    assert.deepEqual(await p.calls('lookup_org'), []);
    await p.release('get_state', { value: fresh() });
    await waitView(p, 'view-code');
    await p.assertClean();
  });

  test('look-up failure, success, chips and registration into the verify view', async (t) => {
    const p = await open(t, { answers: { get_state: { value: fresh() } } });
    await waitView(p, 'view-code');
    assert.equal(await p.text('#version'), 'v0.1.6');
    assert.equal(await p.eval(() => document.querySelector('#server').placeholder), 'https://tiffel.example.test');
    assert.equal(await p.eval(() => document.querySelector('.titlebar').hasAttribute('data-shell-drag-region')), true);
    await p.until(() => document.activeElement.id === 'code', undefined, 'focus on the code field');
    await p.shot('main-code');

    // A failed look-up shows the core's text unchanged and replays the shake each time.
    await p.eval(() => {
      window.shakes = 0;
      document.querySelector('#code').addEventListener('animationstart', (e) => {
        if (e.animationName === 'shake') window.shakes += 1;
      });
    });
    const failure = 'Server gaf fout 502 Bad Gateway <proxy> & "co"';
    await p.answer('lookup_org', { error: failure });
    await p.page.fill('#code', 'xyz9');
    await p.page.click('#code-btn');
    await p.until(() => window.shakes === 1, undefined, 'first shake');
    assert.equal(await p.text('#code-error'), failure);
    assert.equal(await hasClass(p, '#code', 'shake'), true);
    await p.page.press('#code', 'Enter');
    await p.until(() => window.shakes === 2, undefined, 'second shake');
    assert.deepEqual((await p.calls('lookup_org')).map((c) => c.args),
      [{ serverUrl: 'https://tiffel.example.test', code: 'XYZ-9' }, { serverUrl: 'https://tiffel.example.test', code: 'XYZ-9' }]);
    assert.equal(await activeView(p), 'view-code');
    await p.shot('main-code-error');

    // Typing clears the error; a typed server address wins, trimmed; the button is busy meanwhile.
    await p.page.fill('#code', 'kbc2024');
    assert.equal(await p.text('#code-error'), '');
    await p.page.click('summary');
    await p.page.fill('#server', '  http://127.0.0.1:9999/  ');
    await p.answer('lookup_org', { hold: true });
    await p.page.click('#code-btn');
    await p.until(() => document.querySelector('#code-btn').disabled, undefined, 'busy button');
    assert.equal(await p.text('#code-btn'), 'Even geduld…');
    await p.release('lookup_org', { value: ORG });
    await waitView(p, 'view-profile');
    assert.equal(await p.text('#code-btn'), 'Zoeken');
    assert.equal(await p.eval(() => document.querySelector('#code-btn').disabled), false);
    assert.deepEqual((await p.calls('lookup_org')).at(-1).args, { serverUrl: 'http://127.0.0.1:9999/', code: 'KBC-2024' });
    assert.equal(await p.text('#found-name'), 'Koffiebar & Co');
    assert.deepEqual(await p.eval(() => [...document.querySelectorAll('#found-logo img')].map((i) => [i.getAttribute('src'), i.alt])),
      [[ORG.logo_url, '']]);
    await p.until(() => document.activeElement.id === 'p-name', undefined, 'focus on the name field');

    // Chips fill their own field and submit nothing.
    assert.deepEqual(await p.eval(() => [...document.querySelectorAll('[data-for="p-pref"] .chip')].map((c) => c.textContent)),
      ['Zwart', 'Met melk', 'Cappuccino', 'Latte macchiato', 'Espresso', 'Flat white', 'Thee', 'Heet water']);
    await p.page.click('[data-for="p-pref"] .chip:text-is("Flat white")');
    assert.equal(await value(p, '#p-pref'), 'Flat white');
    assert.equal(await focused(p), 'p-pref');

    // The browser's own checks keep an incomplete form from being sent.
    await p.page.fill('#p-name', 'Mila Jansen');
    await p.page.fill('#p-email', 'geen-adres');
    await p.page.click('#profile-btn');
    assert.deepEqual(await p.calls('register'), []);
    await p.page.fill('#p-email', 'mila@koffiebar.nl');
    await p.shot('main-profile');

    await p.answer('register', { error: 'Dit e-mailadres hoort bij een andere organisatie' });
    await p.page.click('#profile-btn');
    await p.until(() => document.querySelector('#profile-error').textContent !== '', undefined, 'register error');
    assert.equal(await p.text('#profile-error'), 'Dit e-mailadres hoort bij een andere organisatie');
    assert.equal(await activeView(p), 'view-profile');

    const registered = snapshot({}, { connected: false, unverified: true, me: { ...ME, email_verified: false } });
    await p.answer('register', { value: registered });
    await p.page.press('#p-name', 'Enter');
    await waitView(p, 'view-verify');
    assert.deepEqual((await p.calls('register')).at(-1).args, {
      serverUrl: 'http://127.0.0.1:9999/', code: 'KBC-2024', name: 'Mila Jansen', email: 'mila@koffiebar.nl', preference: 'Flat white',
    });
    assert.equal(await p.text('#verify-email'), 'mila@koffiebar.nl');
    assert.equal(await p.text('#profile-error'), '');
    await p.shot('main-verify');

    // Signing out elsewhere brings back the code view; the typed code stays.
    await p.emit('tiffel://status', fresh());
    await waitView(p, 'view-code');
    assert.equal(await value(p, '#code'), 'KBC-2024');
    await p.assertClean();
  });

  test('the default code is looked up once, unchanged, and only into an empty field', async (t) => {
    const p = await open(t, {
      answers: {
        get_state: { value: fresh({ default_code: 'XYZ-12345678' }) },
        lookup_org: { error: 'Deze organisatiecode kennen we niet' },
      },
    });
    await p.until(() => window.__fake.calls.some((c) => c.cmd === 'lookup_org'), undefined, 'automatic look-up');
    assert.deepEqual((await p.calls('lookup_org')).map((c) => c.args), [{ serverUrl: 'https://tiffel.example.test', code: 'XYZ-12345678' }]);
    await p.until(() => document.querySelector('#code-error').textContent !== '', undefined, 'error line');
    assert.equal(await p.text('#code-error'), 'Deze organisatiecode kennen we niet');
    assert.equal(await hasClass(p, '#code', 'shake'), true);
    assert.equal(await value(p, '#code'), 'XYZ-12345678');

    // Neither later snapshots nor an emptied field bring a second automatic attempt.
    await p.emit('tiffel://status', fresh({ default_code: 'XYZ-12345678' }));
    await p.page.fill('#code', '');
    await p.emit('tiffel://status', fresh({ default_code: 'OTHER-1' }));
    await settle(p);
    assert.equal((await p.calls('lookup_org')).length, 1);

    // A field that already holds text is left alone.
    const q = await open(t, { answers: { get_state: { value: fresh() } } });
    await waitView(q, 'view-code');
    await q.page.fill('#code', 'abc');
    await q.emit('tiffel://status', fresh({ default_code: 'KBC-2024' }));
    await settle(q);
    assert.deepEqual(await q.calls('lookup_org'), []);
    assert.equal(await value(q, '#code'), 'ABC');

    // A success leads on to the profile view.
    const r = await open(t, { answers: { get_state: { value: fresh({ default_code: 'KBC-2024' }) }, lookup_org: { value: ORG } } });
    await waitView(r, 'view-profile');
    // Snapshots while the profile view is up leave it there and look nothing up.
    await r.emit('tiffel://status', fresh({ default_code: 'OTHER-2' }));
    await settle(r);
    assert.equal(await activeView(r), 'view-profile');
    assert.equal((await r.calls('lookup_org')).length, 1);
    await p.assertClean();
    await q.assertClean();
    await r.assertClean();
  });
});

describe('verification', () => {
  test('unverified shows the verify view; resend and restart through the double confirm', async (t) => {
    const unverified = snapshot({}, { connected: false, unverified: true, me: { ...ME, email_verified: false } });
    const p = await open(t, { clock: START, answers: { get_state: { value: unverified } } });
    await firstFrames(p);
    await waitView(p, 'view-verify');
    assert.equal(await p.text('#verify-email'), 'mila@koffiebar.nl');

    await p.answer('resend_verification', { error: 'Kan https://tiffel.example.test niet bereiken' });
    await p.page.click('#verify-resend');
    await p.until(() => document.querySelector('#verify-error').textContent !== '', undefined, 'resend error');
    assert.equal(await p.text('#verify-error'), 'Kan https://tiffel.example.test niet bereiken');
    await p.answer('resend_verification', { value: null });
    await p.page.click('#verify-resend');
    await p.until(() => document.querySelector('#verify-error').textContent.startsWith('Verstuurd'), undefined, 'resend ok');
    assert.equal(await p.text('#verify-error'), 'Verstuurd. Kijk in je mail (en in je spam).');
    assert.equal(await p.text('#verify-resend'), 'Mail opnieuw sturen');

    await p.page.click('#verify-restart');
    assert.equal(await p.text('#verify-restart'), 'Zeker weten? Klik nog een keer');
    assert.deepEqual(await p.calls('sign_out'), []);
    await p.page.clock.runFor(3100);
    assert.equal(await p.text('#verify-restart'), 'Opnieuw beginnen met een ander adres');
    await p.page.click('#verify-restart');
    await p.page.click('#verify-restart');
    assert.equal((await p.calls('sign_out')).length, 1);

    // Without a known user the address reads as a phrase.
    await p.emit('tiffel://status', snapshot({}, { unverified: true, me: null }));
    assert.equal(await p.text('#verify-email'), 'je e-mailadres');
    await p.assertClean();
  });

  test('pending shows its message on the home view until it ends; later errors stay', async (t) => {
    const p = await open(t, { answers: { get_state: { value: snapshot({}, { connected: false, pending: true }) } } });
    await waitView(p, 'view-home');
    const pendingText = 'Dit e-mailadres was al aangemeld. Klik op de link in de mail die we net stuurden om dit apparaat te koppelen.';
    assert.equal(await p.text('#home-conn span'), 'Wacht op bevestiging');
    assert.equal(await p.text('#home-error'), pendingText);
    // The long message grows its line instead of running under the card below
    // it, in whatever font draws it: its text stays within the line.
    assert.equal(await p.eval(() => {
      const el = document.querySelector('#home-error');
      const range = document.createRange();
      range.selectNodeContents(el);
      const text = range.getBoundingClientRect();
      const line = el.getBoundingClientRect();
      const card = document.querySelector('#home-error + .card').getBoundingClientRect();
      return text.height > 0 && text.bottom <= line.bottom + 0.5 && line.bottom <= card.top;
    }), true);
    assert.equal(await p.eval(() => document.querySelector('#cta').disabled), true);
    await p.shot('main-pending');

    await p.emit('tiffel://status', snapshot({}, { connected: true, pending: false }));
    assert.equal(await p.text('#home-error'), '');
    await p.server({ type: 'error', message: 'Server zegt <nee>' });
    await p.emit('tiffel://status', snapshot());
    assert.equal(await p.text('#home-error'), 'Server zegt <nee>');
    await p.assertClean();
  });
});

describe('home', () => {
  test('the first frame shows the surface alone; the view comes in from the next one', async (t) => {
    const p = await open(t, { answers: { get_state: { value: snapshot() } }, holdFrames: true });
    await settle(p);
    await p.emit('tiffel://status', snapshot());
    assert.equal(await activeView(p), '', 'snapshot and status have come, no frame yet');
    assert.ok(await p.eval(() => window.__frames.step()) > 0, 'the page waits for its first frame');
    assert.equal(await activeView(p), '', 'the first frame');
    await p.eval(() => window.__frames.step());
    await waitView(p, 'view-home');
    await p.assertClean();
  });

  test('a hidden page gets no frames and renders at once, every motion finished', async (t) => {
    const online = ['Anna de Vries', 'bram'];
    const p = await open(t, { answers: { get_state: { hold: true } }, holdFrames: true });
    await p.eval(() => Object.defineProperty(document, 'hidden', { configurable: true, get: () => true }));
    // Motion that is still to play, or playing: none may be left when the window opens.
    const motion = () => p.eval(() => document.getAnimations()
      .filter((a) => a.effect.getComputedTiming().endTime !== Infinity && a.playState !== 'finished')
      .map((a) => `${a.effect.target.id || a.effect.target.className} ${a.animationName || a.transitionProperty}`));

    await p.release('get_state', { value: snapshot({}, { online, unverified: true }) });
    await settle(p);
    assert.equal(await activeView(p), 'view-verify', 'rendered without a frame');
    assert.deepEqual(await motion(), []);
    // A status while hidden changes the view at once too, avatars and all.
    await p.emit('tiffel://status', snapshot({}, { online }));
    assert.equal(await activeView(p), 'view-home');
    assert.deepEqual(await p.eval(() => [...document.querySelectorAll('#online .avatar')].map((a) => a.textContent)), ['AD', 'B']);
    assert.deepEqual(await motion(), []);

    // Shown: the frames leave the finished view as it is.
    await p.eval(() => Object.defineProperty(document, 'hidden', { configurable: true, get: () => false }));
    await p.eval(() => window.__frames.step());
    await p.eval(() => window.__frames.step());
    assert.equal(await activeView(p), 'view-home');
    assert.deepEqual(await motion(), []);
    await p.assertClean();
  });

  test('statuses with the same colleagues keep the avatars and replay their pop only where it is seen', async (t) => {
    const online = ['Anna de Vries', 'bram'];
    const p = await open(t, { answers: { get_state: { value: snapshot({}, { online }) } } });
    await waitView(p, 'view-home');
    // The pops' states in the same task as the status that replays them: a
    // pop lasts 0.4 s, less than a loaded machine may take between two calls.
    const popsAfter = (status) => p.eval((s) => {
      window.__fake.emit('tiffel://status', s);
      return [...document.querySelectorAll('#online .avatar')]
        .map((a) => a.getAnimations().map((x) => x.playState).join());
    }, status);
    const popsDone = () => p.until(() => [...document.querySelectorAll('#online .avatar')]
      .every((a) => a.getAnimations().length === 0 || a.getAnimations().every((x) => x.playState === 'finished')),
    undefined, 'the pops to end');
    await p.eval(() => { window.__avatars = [...document.querySelectorAll('#online .avatar')]; });
    const same = () => p.eval(() => {
      const now = [...document.querySelectorAll('#online .avatar')];
      return now.length === window.__avatars.length && now.every((a, i) => a === window.__avatars[i]);
    });

    // A round: two snapshots each, the list unchanged.
    for (let i = 0; i < 10; i++) {
      await p.emit('tiffel://status', snapshot({}, { online, round: i % 2 ? null : { round_id: `r${i}` } }));
    }
    assert.equal(await same(), true, 'the same names rebuilt the list');
    assert.equal(await p.text('#online-count'), '2');

    // Shown: the pop plays again on the avatars it has.
    await popsDone();
    assert.deepEqual(await popsAfter(snapshot({}, { online })), ['running', 'running']);

    // Hidden: no replay.
    await popsDone();
    await p.eval(() => Object.defineProperty(document, 'hidden', { configurable: true, get: () => true }));
    assert.deepEqual((await popsAfter(snapshot({}, { online }))).filter((s) => s === 'running'), []);
    assert.equal(await same(), true);

    // New names rebuild the list, with the delays from the start.
    await p.emit('tiffel://status', snapshot({}, { online: [...online, 'Sanne'] }));
    assert.equal(await same(), false);
    assert.deepEqual(await p.eval(() => [...document.querySelectorAll('#online .avatar')]
      .map((a) => [a.dataset.name, a.style.animationDelay])), [['Anna de Vries', '0ms'], ['bram', '40ms'], ['Sanne', '80ms']]);
    assert.equal(await p.text('#online-count'), '3');
    await p.assertClean();
  });

  test('organisation, connection, online colleagues, me card and toggles follow the snapshot', async (t) => {
    const online = ['Anna de Vries', 'bram', '  ', 'Émile  Zola van Dijk', 'ab', 'Sanne', 'Joris'];
    const p = await open(t, { answers: { get_state: { value: snapshot({ muted: false, autostart: true }, { online }) } } });
    await waitView(p, 'view-home');
    assert.equal(await p.text('#home-org'), 'Koffiebar & Co');
    assert.equal(await p.eval(() => document.querySelector('#home-logo img').getAttribute('src')), ORG.logo_url);
    assert.equal(await hasClass(p, '#home-conn', 'connected'), true);
    assert.equal(await p.text('#home-conn span'), 'Verbonden');
    assert.equal(await p.text('#online-count'), '7');
    const avatars = await p.eval(() => [...document.querySelectorAll('#online .avatar')]
      .map((a) => [a.textContent, a.dataset.name, a.style.animationDelay]));
    assert.deepEqual(avatars, [
      ['AD', 'Anna de Vries', '0ms'], ['B', 'bram', '40ms'], ['?', '  ', '80ms'], ['ÉZ', 'Émile  Zola van Dijk', '120ms'],
      ['A', 'ab', '160ms'], ['S', 'Sanne', '200ms'], ['J', 'Joris', '240ms'],
    ]);
    // hue("ab") is 225: the gradient runs from hsl(225, 55%, 55%) to hsl(265, 60%, 38%).
    assert.equal(await p.eval(() => {
      const probe = document.createElement('div');
      probe.style.background = 'linear-gradient(135deg, hsl(225, 55%, 55%), hsl(265, 60%, 38%))';
      return document.querySelector('#online .avatar[data-name="ab"]').style.background === probe.style.background;
    }), true);
    assert.equal(await p.text('#me-name'), 'Mila Jansen');
    assert.equal(await p.text('#me-pref'), '☕ Cappuccino');
    assert.equal(await p.text('#me-avatar'), 'MJ');
    assert.equal(await p.eval(() => document.querySelector('#verify-row').hidden), true);
    assert.equal(await p.eval(() => document.querySelector('#t-sound').checked), true);
    assert.equal(await p.eval(() => document.querySelector('#t-auto').checked), true);
    assert.equal(await p.eval(() => document.querySelector('#intro').hidden), false);
    await p.shot('main-home');

    // Toggles: a click on the row flips the switch and tells the core.
    await p.page.click('.toggle:has(#t-sound)');
    assert.deepEqual((await p.calls('set_muted')).map((c) => c.args), [{ muted: true }]);
    await p.answer('set_autostart', { error: 'Opstarten is door je organisatie uitgezet' });
    await p.page.click('.toggle:has(#t-auto) b');
    assert.deepEqual((await p.calls('set_autostart')).map((c) => c.args), [{ enabled: false }]);
    await p.until(() => document.querySelector('#home-error').textContent !== '', undefined, 'autostart error');
    assert.equal(await p.text('#home-error'), 'Opstarten is door je organisatie uitgezet');
    await p.emit('tiffel://status', snapshot({ muted: true, autostart: true }, { online: [] }));
    assert.equal(await p.eval(() => document.querySelector('#t-auto').checked), true);
    assert.equal(await p.eval(() => document.querySelector('#t-sound').checked), false);
    assert.equal(await p.text('#online-count'), '0');
    assert.equal(await p.text('#online'), 'Nog niemand online');

    // Offline, no organisation and an unconfirmed address.
    await p.emit('tiffel://status', snapshot({}, { connected: false, org: null, me: { ...ME, email_verified: false } }));
    assert.equal(await hasClass(p, '#home-conn', 'connected'), false);
    assert.equal(await p.text('#home-conn span'), 'Verbinden…');
    assert.equal(await p.text('#home-org'), 'KBC-2024');
    assert.equal(await p.text('#home-logo'), '☕');
    assert.equal(await p.eval(() => document.querySelector('#verify-row').hidden), false);
    await p.page.click('#resend-btn');
    await p.until(() => document.querySelector('#resend-btn').textContent === 'Verstuurd ✓', undefined, 'resend label');

    // A snapshot without a user keeps the me card as it was.
    await p.emit('tiffel://status', snapshot({}, { me: null }));
    assert.equal(await p.text('#me-name'), 'Mila Jansen');
    await p.assertClean();
  });

  test('initials take the first whole character of the first two words, upper-cased', async (t) => {
    const cases = [
      ['Anna de Vries', 'AD'],
      ['bram', 'B'],
      ['  sanne   van  dijk ', 'SV'],
      ['émile zola', 'ÉZ'],
      ['e\u0301mile zola', 'E\u0301Z'],  // the accent as a combining mark
      ['😀 Smiley', '😀S'],
      ['jan 😀', 'J😀'],
      ['👩‍💻 dev', '👩‍💻D'],  // one emoji of three, joined
      ['🇳🇱 Joris', '🇳🇱J'],
      ['𝒜da Lovelace', '𝒜L'],  // a letter outside the Basic Multilingual Plane
      ['𐐨𐐯 𐐶', '𐐀𐐎'],  // Deseret: upper-cased outside it too
      ['   ', '?'],
      ['', '?'],
    ];
    const names = cases.map(([name]) => name);
    const p = await open(t, { answers: { get_state: { value: snapshot({}, { online: names, me: { ...ME, name: '😀 mila' } }) } } });
    await waitView(p, 'view-home');
    const shown = await p.eval(() => [...document.querySelectorAll('#online .avatar')].map((a) => [a.dataset.name, a.textContent]));
    assert.deepEqual(shown, cases);
    assert.equal(await p.text('#me-avatar'), '😀M');
    await p.assertClean();
  });

  test('a logo that cannot be loaded shows the cup sign until a later status brings it', async (t) => {
    const url = `${server.origin}/org-logo.svg`;
    const org = { ...ORG, logo_url: url };
    const p = await open(t, { answers: { get_state: { hold: true } } });
    let logoUp = false;
    await p.page.route(url, (route) => (logoUp
      ? route.fulfill({ contentType: 'image/svg+xml', body: decodeURIComponent(LOGO.split(',')[1]) })
      : route.fulfill({ status: 404, body: '' })));
    const shown = () => p.eval(() => {
      const img = document.querySelector('#home-logo img');
      return { text: document.querySelector('#home-logo').textContent, img: img ? img.complete && img.naturalWidth > 0 : null };
    });

    await p.release('get_state', { value: snapshot({}, { org }) });
    await waitView(p, 'view-home');
    await p.until(() => document.querySelector('#home-logo').textContent === '☕', undefined, 'the cup sign');
    assert.deepEqual(await shown(), { text: '☕', img: null });

    logoUp = true;
    await p.emit('tiffel://status', snapshot({}, { org }));
    await p.until(() => !!document.querySelector('#home-logo img')?.naturalWidth, undefined, 'the logo');
    assert.deepEqual(await shown(), { text: '', img: true });
    // The one 404 is all that went wrong.
    assert.deepEqual(p.problems.filter((x) => !/404/.test(x)), []);
    assert.deepEqual(await p.eval(() => window.__fake.problems), []);
  });

  test('the round button, preview, title bar and server errors', async (t) => {
    const p = await open(t, { answers: { get_state: { value: snapshot() } } });
    await waitView(p, 'view-home');
    assert.equal(await p.eval(() => document.querySelector('#cta').disabled), false);

    await p.eval(() => {
      window.sent = 0;
      document.querySelector('#cta').addEventListener('animationstart', (e) => {
        if (e.animationName === 'sent') window.sent += 1;
      });
    });
    await p.page.click('#cta');
    await p.until(() => window.sent === 1, undefined, 'sent animation');
    await p.page.click('#cta');
    await p.until(() => window.sent === 2, undefined, 'sent animation replayed');
    assert.equal((await p.calls('start_round')).length, 2);

    await p.answer('start_round', { error: 'Geen verbinding met de tiffelserver' });
    await p.page.click('#cta');
    await p.until(() => document.querySelector('#home-error').textContent !== '', undefined, 'round error');
    assert.equal(await p.text('#home-error'), 'Geen verbinding met de tiffelserver');
    await p.answer('start_round', { value: null });
    await p.page.click('#cta');
    await p.until(() => document.querySelector('#home-error').textContent === '', undefined, 'error cleared');

    // While a round runs, or while offline, the button is off.
    const round = { round_id: 'r1', initiator: 'Anna', deadline_ms: 1, timeout_secs: 45, you_voted: false };
    await p.emit('tiffel://status', snapshot({}, { round }));
    assert.equal(await p.eval(() => document.querySelector('#cta').disabled), true);
    assert.equal(await p.text('#cta .cta-text'), 'Ronde loopt…');
    await p.emit('tiffel://status', snapshot({}, { connected: false }));
    assert.equal(await p.eval(() => document.querySelector('#cta').disabled), true);
    assert.equal(await p.text('#cta .cta-text'), 'Zin in tiffel?');

    await p.page.click('#preview-btn');
    await p.page.click('#tb-min');
    await p.page.click('#tb-close');
    const calls = (await p.calls()).filter((c) => ['preview_cup', 'plugin:window|minimize', 'plugin:window|hide'].includes(c.cmd));
    assert.deepEqual(calls, [
      { cmd: 'preview_cup', args: {} },
      { cmd: 'plugin:window|minimize', args: { label: 'main' } },
      { cmd: 'plugin:window|hide', args: { label: 'main' } },
    ]);
    assert.deepEqual((await p.calls('plugin:event|listen')).map((c) => c.args.event), ['tiffel://status', 'tiffel://server']);

    // A server error reaches the home view's error line even from another view.
    await p.emit('tiffel://status', fresh());
    await waitView(p, 'view-code');
    await p.server({ type: 'error', message: 'Ronde al bezig' });
    await p.server({ type: 'presence', online: ['X'] });
    await p.emit('tiffel://status', snapshot());
    await waitView(p, 'view-home');
    assert.equal(await p.text('#home-error'), 'Ronde al bezig');
    await p.assertClean();
  });

  test('profile edit keeps the view on failure and returns home on success', async (t) => {
    const p = await open(t, { answers: { get_state: { value: snapshot({}, { me: null }) } } });
    await waitView(p, 'view-home');
    await p.page.click('#edit-btn');
    assert.equal(await activeView(p), 'view-home');

    await p.emit('tiffel://status', snapshot());
    await p.page.click('#edit-btn');
    await waitView(p, 'view-edit');
    assert.deepEqual([await value(p, '#e-name'), await value(p, '#e-email'), await value(p, '#e-pref')],
      ['Mila Jansen', 'mila@koffiebar.nl', 'Cappuccino']);
    await p.until(() => document.activeElement.id === 'e-name', undefined, 'focus on the name field');
    await p.page.fill('#e-name', 'Mila J.');
    await p.page.click('[data-for="e-pref"] .chip:text-is("Thee")');
    await p.shot('main-edit');

    // A snapshot while editing leaves the view and the typed fields alone.
    await p.emit('tiffel://status', snapshot());
    assert.equal(await activeView(p), 'view-edit');
    assert.equal(await value(p, '#e-name'), 'Mila J.');

    await p.answer('update_profile', { error: 'error sending request for url (https://tiffel.example.test/api/me)' });
    await p.page.click('#edit-form .btn.primary');
    await p.until(() => document.querySelector('#edit-error').textContent !== '', undefined, 'edit error');
    assert.equal(await p.text('#edit-error'), 'error sending request for url (https://tiffel.example.test/api/me)');
    assert.equal(await activeView(p), 'view-edit');

    await p.answer('update_profile', { value: { ...ME, name: 'Mila J.', preference: 'Thee' } });
    await p.page.click('#edit-form .btn.primary');
    await waitView(p, 'view-home');
    assert.deepEqual((await p.calls('update_profile')).at(-1).args, { name: 'Mila J.', email: 'mila@koffiebar.nl', preference: 'Thee' });

    await p.page.click('#edit-btn');
    await waitView(p, 'view-edit');
    assert.equal(await p.text('#edit-error'), '');
    await p.page.click('#edit-cancel');
    await waitView(p, 'view-home');
    await p.assertClean();
  });

  test('sign-out needs a second click within three seconds', async (t) => {
    const p = await open(t, { clock: START, answers: { get_state: { value: snapshot() } } });
    await firstFrames(p);
    await waitView(p, 'view-home');
    await p.page.click('#signout-btn');
    assert.equal(await p.text('#signout-btn'), 'Zeker weten?');
    assert.equal(await p.eval(() => 'armed' in document.querySelector('#signout-btn').dataset), true);
    await p.page.clock.runFor(3100);
    assert.equal(await p.text('#signout-btn'), 'Andere organisatie');
    await p.page.click('#signout-btn');
    assert.deepEqual(await p.calls('sign_out'), []);
    await p.page.clock.runFor(2000);
    await p.page.click('#signout-btn');
    await p.page.click('#signout-btn');
    assert.equal((await p.calls('sign_out')).length, 2);

    await p.emit('tiffel://status', fresh());
    await waitView(p, 'view-code');
    await p.assertClean();
  });

  test('the intro shows until it is understood, also across runs', async (t) => {
    const p = await open(t, { answers: { get_state: { value: snapshot() } } });
    await waitView(p, 'view-home');
    assert.equal(await p.eval(() => document.querySelector('#intro').hidden), false);
    await p.page.click('#intro-try');
    assert.deepEqual((await p.calls('preview_cup')).length, 1);
    await p.page.click('#intro-ok');
    assert.equal(await p.eval(() => document.querySelector('#intro').hidden), true);
    assert.equal(await p.eval(() => localStorage.getItem('tiffelo.introSeen')), '1');

    await p.page.reload();
    await p.until(() => window.__fake && window.__fake.calls.some((c) => c.cmd === 'get_state'), undefined, 'reload');
    await waitView(p, 'view-home');
    assert.equal(await p.eval(() => document.querySelector('#intro').hidden), true);
    await p.shot('main-home-after-intro');
    await p.assertClean();
  });
});

// The endless decorative loops run in the shown view while the window has the
// focus, and rest otherwise. Every loop of the page, by the element that runs it.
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
const HOME_LOOPS = new Set(['.g1', '.g2', '.cta', '.cta-steam i']);

const loopStates = (p) => p.eval((loops) => loops.map(([sel, pseudo]) => {
  const el = document.querySelector(sel);
  return getComputedStyle(el, pseudo).animationPlayState;
}), LOOPS);

// What the browser reports when the window gains or loses the focus, or is
// hidden or shown: the new state and the one event of that change.
const setWindow = (p, { hidden, event }) => p.eval(([h, e]) => {
  document.hasFocus = () => true;  // as WebKit may still answer during a blur
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
  (e === 'visibilitychange' ? document : window).dispatchEvent(new Event(e));
}, [hidden, event]);

test('decorative loops run only in the shown view of a focused, visible window', async (t) => {
  const p = await open(t, { answers: { get_state: { value: snapshot() } } });
  await waitView(p, 'view-home');

  const home = (sel) => HOME_LOOPS.has(sel);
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
    assert.deepEqual(await loopStates(p), expected, `after ${c.event}: focused ${c.focused}, hidden ${c.hidden}`);
  }
});
