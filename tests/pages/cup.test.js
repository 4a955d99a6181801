'use strict';
// The cup window's page in headless Chromium, on the page's fake clock.

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');

const { launchBrowser, openPage, startServer } = require('./harness');
const { LOGO, ME, ORG, snapshot, wavDataUrl } = require('./fixtures');

const T = Date.UTC(2026, 0, 5, 10, 0, 0);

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

// Opens the page with its clock paused at T; `state` is what get_state answers.
async function openCup(t, state, answers = {}) {
  const getState = state === undefined ? { hold: true } : { value: state };
  return openPage(t, browser, server, 'cup.html', { clock: T, answers: { get_state: getState, ...answers } });
}

const run = (p, ms) => p.page.clock.runFor(ms);

const started = (fields = {}) => ({
  type: 'round_started', round_id: 'r1', initiator: 'Anna', deadline_ms: T + 45000, timeout_secs: 45, you_voted: false, ...fields,
});

const finished = (fields = {}) => ({ type: 'round_finished', round_id: 'r1', fetcher: 'Anna', you_fetch: false, orders: [], ...fields });

// What the pop-up shows right now.
function look(p) {
  return p.eval(() => {
    const text = (sel) => { const el = document.querySelector(sel); return el ? el.innerText : null; };
    const stage = document.querySelector('#stage').classList;
    const ring = document.querySelector('#ring');
    return {
      stage: stage.contains('in') ? 'in' : stage.contains('out') ? 'out' : 'rest',
      ring: ring.hidden ? null : text('#ring-text'),
      low: ring.classList.contains('low'),
      kicker: text('#content .kicker'),
      title: text('#content .title'),
      sub: text('#content .sub'),
      question: !!document.querySelector('#content #yes'),
    };
  });
}

const hides = async (p) => (await p.calls('hide_cup')).length;

// What the confetti canvas holds: pixels drawn at all, and for each colour of
// a piece and for the brown of a bean, the pixels clearly drawn in it.
const PIECE_COLOURS = ['#f0a160', '#ffd8a8', '#c8642b', '#fff6ec', '#74d39b', '#e9b98a'];
function confettiInk(p) {
  return p.eval((colours) => {
    const canvas = document.querySelector('#confetti canvas');
    const px = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
    const near = (i, [r, g, b]) => Math.abs(px[i] - r) <= 12 && Math.abs(px[i + 1] - g) <= 12 && Math.abs(px[i + 2] - b) <= 12;
    const pieces = colours.map(rgb);
    const bean = rgb('#5a321f');
    const out = { ink: 0, colours: pieces.map(() => 0), bean: 0 };
    for (let i = 0; i < px.length; i += 4) {
      if (px[i + 3] === 0) continue;
      out.ink++;
      if (px[i + 3] < 100) continue;
      pieces.forEach((c, k) => { if (near(i, c)) out.colours[k]++; });
      if (near(i, bean)) out.bean++;
    }
    return out;
  }, PIECE_COLOURS);
}

async function votes(p) {
  return (await p.calls('vote')).map((c) => c.args);
}

describe('asking', () => {
  test('the question counts down from its deadline and times out', async (t) => {
    const p = await openCup(t, snapshot());
    assert.deepEqual(await look(p), { stage: 'rest', ring: null, low: false, kicker: null, title: null, sub: null, question: false });
    assert.equal(await p.eval(() => document.querySelector('#label img').getAttribute('src')), ORG.logo_url);

    await p.server(started({ deadline_ms: T + 30000 }));
    assert.deepEqual(await look(p), {
      stage: 'in', ring: '30', low: false, kicker: '☕ TIFFELO!', title: 'Anna heeft zin in tiffel', sub: 'Jij ook een bakkie?', question: true,
    });
    assert.equal(await p.eval(() => getComputedStyle(document.querySelector('#content .kicker')).textTransform), 'uppercase');
    assert.equal(await p.eval(() => document.querySelector('#content .kicker').textContent), '☕ Tiffelo!');
    assert.deepEqual(await p.eval(() => {
      const f = document.querySelector('#pref');
      return [f.value, f.maxLength, f.title, document.querySelector('#yes').innerText, document.querySelector('#no').innerText];
    }), ['Cappuccino', 120, 'Je voorkeur voor deze ronde', 'Ja, graag!', 'Nee, dank je']);
    const offset = () => p.eval(() => parseFloat(document.querySelector('#ring-fg').style.strokeDashoffset));
    assert.ok(Math.abs(await offset() - 106.8 * (1 - 30 / 45)) < 0.01);
    // Risen, the stage rests where it rose to with no animation left on it.
    await p.until(() => {
      const stage = document.querySelector('#stage');
      return stage.getAnimations().length === 0 && getComputedStyle(stage).transform === 'none';
    }, undefined, 'the stage to rest where it rose to');
    await p.shot('cup-question', { backdrop: true });

    // A late timer still shows the time that is left, not one tick less.
    await p.page.clock.setSystemTime(T + 25000);
    await run(p, 250);
    assert.equal((await look(p)).ring, '5');
    assert.equal((await look(p)).low, true);

    await p.page.clock.setSystemTime(T + 29700);
    await run(p, 250);
    assert.equal((await look(p)).ring, '1');
    await run(p, 250);
    assert.deepEqual(await look(p), {
      stage: 'in', ring: '0', low: true, kicker: 'TE LAAT', title: 'Deze ronde sla je over',
      sub: 'Geen antwoord telt als nee. Volgende keer beter!', question: false,
    });
    assert.ok(Math.abs(await offset() - 106.8) < 0.01);
    await p.shot('cup-timeout', { backdrop: true });

    // The time-out stays until an outcome comes; counts change nothing.
    await p.server({ type: 'vote_count', round_id: 'r1', yes: 2, answered: 3, online: 4 });
    await run(p, 120000);
    assert.equal((await look(p)).title, 'Deze ronde sla je over');
    assert.equal((await look(p)).stage, 'in');
    assert.deepEqual(await votes(p), []);
    await p.assertClean();
  });

  test('the round time comes from the local clock, bounded by timeout_secs', async (t) => {
    const p = await openCup(t, snapshot());
    // The ring turns low at 10 s left and not before.
    const cases = [
      [{ timeout_secs: 0, deadline_ms: 0 }, '45', true, false],
      [{ timeout_secs: 30, deadline_ms: 0 }, '30', true, false],
      [{ timeout_secs: 20, deadline_ms: T + 90000 }, '20', true, false],
      [{ timeout_secs: 45, deadline_ms: T + 10001 }, '11', true, false],
      [{ timeout_secs: 45, deadline_ms: T + 10000 }, '10', true, true],
      [{ timeout_secs: 45, deadline_ms: T + 9800 }, '10', true, true],
      [{ timeout_secs: 45, deadline_ms: T + 200 }, '1', true, true],
      [{ timeout_secs: 45, deadline_ms: T - 5000 }, '0', false, true],
    ];
    for (const [i, [fields, ring, question, low]] of cases.entries()) {
      await p.server(started({ round_id: `r-${i}`, ...fields }));
      const now = await look(p);
      assert.equal(now.ring, ring, JSON.stringify(fields));
      assert.equal(now.question, question, JSON.stringify(fields));
      assert.equal(now.low, low, JSON.stringify(fields));
    }
    assert.equal((await look(p)).title, 'Deze ronde sla je over');

    // Already answered: the waiting texts, even with no time left.
    await p.server(started({ round_id: 'r-voted', deadline_ms: T - 5000, you_voted: true }));
    assert.deepEqual(await look(p), {
      stage: 'in', ring: '0', low: true, kicker: 'GENOTEERD ✓', title: 'Wachten op de rest…',
      sub: 'Zodra iedereen heeft gereageerd, kiezen we wie er haalt.', question: false,
    });
    await p.assertClean();
  });

  test('hello asks only a running round that the page does not hold', async (t) => {
    const p = await openCup(t, snapshot());
    const r = { round_id: 'r7', initiator: 'Bram', deadline_ms: T + 40000, timeout_secs: 45, you_voted: false };
    await p.server({ type: 'hello', me: ME, org: ORG, online: [] });
    await p.server({ type: 'hello', me: ME, org: ORG, online: [], round: { ...r, you_voted: true } });
    assert.equal((await look(p)).stage, 'rest');

    await p.server({ type: 'hello', me: ME, org: ORG, online: [], round: r });
    assert.equal((await look(p)).title, 'Bram heeft zin in tiffel');
    await p.page.fill('#pref', 'typed meanwhile');
    await p.server({ type: 'hello', me: ME, org: ORG, online: [], round: r });
    assert.equal(await p.page.inputValue('#pref'), 'typed meanwhile');

    // Closed with the cross, the same round is not asked again; the window is sent away.
    await p.page.click('#close');
    await run(p, 600);
    const before = await hides(p);
    await p.server({ type: 'hello', me: ME, org: ORG, online: [], round: r });
    assert.equal((await look(p)).stage, 'out');
    assert.equal(await hides(p), before + 1);

    // A different round, or other message types, behave as they should.
    for (const msg of [{ type: 'presence', online: ['A'] }, { type: 'org_updated', org: ORG }, { type: 'error', message: 'x' }, { type: 'pong' }]) {
      await p.server(msg);
    }
    assert.equal((await look(p)).stage, 'out');
    await p.server({ type: 'hello', me: ME, org: ORG, online: [], round: { ...r, round_id: 'r8' } });
    assert.equal((await look(p)).stage, 'in');
    await p.assertClean();
  });
  test('a hello without the held round ends it; an outcome and the preview stay', async (t) => {
    const p = await openCup(t, snapshot());
    const hello = (round) => ({ type: 'hello', me: ME, org: ORG, online: [], ...(round ? { round } : {}) });
    const ringText = () => p.eval(() => document.querySelector('#ring-text').textContent);

    // The server came back without the asked round: the stage sinks, the
    // window hides, the countdown stops short of its time-out and the
    // question takes no answer.
    await p.server(started());
    await p.server(hello());
    assert.equal((await look(p)).stage, 'out');
    await run(p, 559);
    assert.equal(await hides(p), 0);
    await run(p, 1);
    assert.equal(await hides(p), 1);
    const left = await ringText();
    await run(p, 60000);
    assert.equal(await ringText(), left);
    assert.deepEqual([(await look(p)).stage, (await look(p)).title], ['out', 'Anna heeft zin in tiffel']);
    await p.page.dispatchEvent('#yes', 'click');
    assert.deepEqual(await votes(p), []);
    assert.equal(await hides(p), 1);

    // Waiting after yes; a hello with another round, already voted on, ends it too.
    await p.server(started({ round_id: 'r2', deadline_ms: 0 }));
    await p.page.click('#yes');
    await p.until(() => !document.querySelector('#yes'), undefined, 'waiting texts');
    assert.equal((await look(p)).title, 'Wachten op de rest…');
    await p.server(hello({ round_id: 'r3', initiator: 'Bram', deadline_ms: 0, timeout_secs: 45, you_voted: true }));
    assert.equal((await look(p)).stage, 'out');
    await run(p, 560);
    assert.equal(await hides(p), 2);

    // Timed out: the time-out message goes.
    await p.server(started({ round_id: 'r4' }));
    assert.equal((await look(p)).title, 'Deze ronde sla je over');
    await p.server(hello());
    assert.equal((await look(p)).stage, 'out');
    await run(p, 560);
    assert.equal(await hides(p), 3);

    // Out of view (closed with the cross), the round ends unseen; the page
    // holds no round then, so a hello that brings it back asks it.
    const r5 = { round_id: 'r5', initiator: 'Bram', deadline_ms: 0, timeout_secs: 45, you_voted: false };
    await p.server(started(r5));
    await p.page.click('#close');
    await run(p, 600);
    assert.equal(await hides(p), 4);
    await p.server(hello());
    await run(p, 600);
    assert.deepEqual([(await look(p)).stage, await hides(p)], ['out', 4]);
    await p.server(hello(r5));
    assert.deepEqual([(await look(p)).stage, (await look(p)).title], ['in', 'Bram heeft zin in tiffel']);

    // An outcome on screen is no held round: it stays for its time.
    await p.server(finished({ round_id: 'r5' }));
    await p.server(hello());
    await run(p, 5990);
    assert.deepEqual([(await look(p)).stage, (await look(p)).title], ['in', 'Anna haalt de tiffel']);
    await run(p, 20);
    assert.equal((await look(p)).stage, 'out');
    await run(p, 600);

    // Nor is the local preview: it runs on.
    await p.emit('tiffel://preview');
    await p.server(hello());
    await p.server(hello({ ...r5, you_voted: true }));
    await run(p, 1000);
    assert.deepEqual(await look(p), {
      stage: 'in', ring: '19', low: false, kicker: 'VOORBEELD · ZO ZIET EEN RONDE ERUIT', title: 'Een collega heeft zin in tiffel',
      sub: 'Jij ook een bakkie?', question: true,
    });
    await p.assertClean();
  });
});

describe('answering', () => {
  test('yes with a changed drink, the tally updated in place, and the outcome for the fetcher', async (t) => {
    const p = await openCup(t, snapshot(), { vote: { hold: true } });
    await p.server(started());
    await p.server({ type: 'vote_count', round_id: 'r1', yes: 1, answered: 1, online: 4 });
    assert.equal((await look(p)).question, true);

    // While the vote is on its way the question stays and takes no second answer.
    await p.page.fill('#pref', '  Latte  ');
    await p.page.dblclick('#yes');
    await p.page.click('#no');
    assert.deepEqual(await votes(p), [{ roundId: 'r1', yes: true, preference: 'Latte' }]);
    assert.equal((await look(p)).question, true);
    await p.release('vote', { value: null });
    await p.until(() => !document.querySelector('#yes'), undefined, 'waiting texts');
    // The count that came before the answer shows with the waiting texts.
    assert.deepEqual(await look(p), {
      stage: 'in', ring: '45', low: false, kicker: 'GENOTEERD ✓', title: 'Wachten op de rest…',
      sub: 'Zodra iedereen heeft gereageerd, kiezen we wie er haalt.', question: false,
    });
    const bar = () => p.eval(() => {
      const i = document.querySelector('#content .progress i');
      return i && [i.style.width, ...[...document.querySelectorAll('#content .tally span')].map((s) => s.innerText)];
    });
    assert.deepEqual(await bar(), ['25%', '1 van 4 gereageerd', '1 × ja']);

    // Later counts move the same bar; counts of other rounds are ignored.
    await p.eval(() => { document.querySelector('#content .progress i').dataset.mark = 'same'; });
    await p.server({ type: 'vote_count', round_id: 'r0', yes: 9, answered: 9, online: 9 });
    await p.server({ type: 'vote_count', round_id: 'r1', yes: 2, answered: 5, online: 6 });
    assert.deepEqual(await bar(), ['83%', '5 van 6 gereageerd', '2 × ja']);
    await p.server({ type: 'vote_count', round_id: 'r1', yes: 3, answered: 7, online: 0 });
    assert.deepEqual(await bar(), ['700%', '7 van 0 gereageerd', '3 × ja']);
    assert.equal(await p.eval(() => document.querySelector('#content .progress i').dataset.mark), 'same');
    await p.server({ type: 'vote_count', round_id: 'r1', yes: 3, answered: 3, online: 8 });
    await p.shot('cup-waiting', { backdrop: true });

    // Hovering over the waiting texts changes nothing.
    await p.page.hover('#bubble');
    await p.page.mouse.move(5, 5);
    await run(p, 20000);
    assert.equal((await look(p)).stage, 'in');

    await p.server(finished({
      fetcher: ME.name, you_fetch: true,
      orders: [{ name: 'Anna', preference: 'Zwart' }, { name: ME.name, preference: 'Latte' }, { name: 'Bram', preference: 'Thee' }],
    }));
    assert.deepEqual(await look(p), {
      stage: 'in', ring: null, low: false, kicker: 'HET LOT HEEFT GESPROKEN', title: 'Jij haalt de tiffel! 🎉',
      sub: '3 koppen. De lijst staat ook in je mail.', question: false,
    });
    assert.deepEqual(await p.eval(() => [...document.querySelectorAll('#content .orders li')]
      .map((li) => [li.querySelector('b').innerText, li.querySelector('span').innerText])),
    [['Anna', 'Zwart'], [ME.name, 'Latte'], ['Bram', 'Thee']]);
    assert.deepEqual(await p.eval(() => {
      const ok = document.querySelector('#ok');
      return [ok.innerText, ok.className, ok.getAttribute('style'), ok.offsetWidth];
    }), ['Komt goed!', 'btn primary wide', 'width:100%', 300]);
    // The confetti flies on one canvas over the whole pop-up, shown only for the burst.
    const canvas = () => p.eval(() => [...document.querySelector('#confetti').children]
      .map((c) => [c.tagName, c.width, c.height, c.hidden]));
    assert.deepEqual(await canvas(), [['CANVAS', 380, 520, false]]);
    // 250 ms in, every piece has left the start (the last one 130 ms ago) and
    // is still more than half opaque, whatever delays, angles and distances
    // were drawn: each colour and the beans show clearly.
    await run(p, 250);
    const flying = await confettiInk(p);
    assert.ok(flying.ink > 2000 && flying.colours.every((n) => n > 0) && flying.bean > 0,
      `confetti in flight: ${JSON.stringify(flying)}`);
    await p.until(() => document.getAnimations().every((a) => a.animationName !== 'fade' || a.playState === 'finished'),
      undefined, 'the outcome to fade in');
    await p.shot('cup-fetch', { backdrop: true, animations: 'allow' });
    await run(p, 1750);
    assert.equal((await confettiInk(p)).ink, 0, 'confetti left on the canvas after the burst');
    assert.deepEqual(await canvas(), [['CANVAS', 380, 520, true]]);

    // The outcome stays while the pointer rests on it and goes 4 s after it leaves.
    await p.page.hover('#bubble');
    await run(p, 100000);
    assert.equal((await look(p)).stage, 'in');
    await p.page.mouse.move(5, 5);
    await run(p, 3990);
    assert.equal((await look(p)).stage, 'in');
    await run(p, 20);
    assert.equal((await look(p)).stage, 'out');
    assert.equal(await hides(p), 0);
    await run(p, 560);
    assert.equal(await hides(p), 1);
    await p.assertClean();
  });

  test('the drink is sent only when it differs from the stored one', async (t) => {
    const cases = [
      ['Cappuccino', snapshot(), null],
      ['  Cappuccino ', snapshot(), null],
      ['', snapshot(), null],
      [' Thee ', snapshot(), 'Thee'],
      ['cappuccino', snapshot(), 'cappuccino'],
      ['Cappuccino', snapshot({}, { me: null }), 'Cappuccino'],
    ];
    const p = await openCup(t, snapshot());
    for (const [i, [typed, state, sent]] of cases.entries()) {
      await p.emit('tiffel://status', state);
      await p.server(started({ round_id: `r${i}` }));
      await p.page.fill('#pref', typed);
      await p.page.click('#yes');
      assert.deepEqual((await votes(p)).at(-1), { roundId: `r${i}`, yes: true, preference: sent }, `typed "${typed}"`);
    }
    await p.assertClean();
  });

  test('no: the waiting texts hide after 2.5 s and the declined outcome stays away unless I fetch', async (t) => {
    const p = await openCup(t, snapshot());
    await p.server(started({ round_id: 'r2', initiator: ME.name }));
    await p.page.click('#no');
    assert.deepEqual(await votes(p), [{ roundId: 'r2', yes: false, preference: null }]);
    assert.deepEqual(await look(p), {
      stage: 'in', ring: '45', low: false, kicker: 'OKÉ, GEEN TIFFEL', title: 'Je tiffelronde loopt',
      sub: 'We laten je weten wie er gaat.', question: false,
    });
    await p.server({ type: 'vote_count', round_id: 'r2', yes: 1, answered: 2, online: 3 });
    assert.equal(await p.eval(() => document.querySelector('#content .progress i').style.width), '67%');
    await run(p, 2499);
    assert.equal((await look(p)).stage, 'in');
    await run(p, 1);
    assert.equal((await look(p)).stage, 'out');
    await run(p, 560);
    assert.equal(await hides(p), 1);

    // The declined round's outcome is skipped once; the mark is then gone.
    await p.server(finished({ round_id: 'r2' }));
    assert.equal((await look(p)).stage, 'out');
    assert.equal((await look(p)).title, 'Je tiffelronde loopt');
    await p.server(finished({ round_id: 'r2' }));
    assert.equal((await look(p)).stage, 'in');
    assert.equal((await look(p)).title, 'Anna haalt de tiffel');

    // Declined but chosen all the same: the fetcher's outcome shows.
    await p.server(started({ round_id: 'r3' }));
    await p.page.click('#no');
    await p.server(finished({ round_id: 'r3', fetcher: ME.name, you_fetch: true, orders: [{ name: 'Anna', preference: 'Zwart' }] }));
    assert.equal((await look(p)).title, 'Jij haalt de tiffel! 🎉');
    assert.equal((await look(p)).sub, '1 kop. De lijst staat ook in je mail.');
    await p.assertClean();
  });

  test('a failed vote shows the error for 4 s and cannot be answered again', async (t) => {
    const p = await openCup(t, snapshot(), { vote: { error: 'Geen verbinding met de tiffelserver' } });
    await p.server(started({ deadline_ms: T + 30000 }));
    await p.page.click('#yes');
    assert.deepEqual(await look(p), {
      stage: 'in', ring: '30', low: false, kicker: 'OEPS', title: 'Geen verbinding met de tiffelserver', sub: null, question: false,
    });
    await p.shot('cup-vote-failed', { backdrop: true });
    await p.server({ type: 'vote_count', round_id: 'r1', yes: 1, answered: 1, online: 2 });
    assert.equal((await look(p)).kicker, 'OEPS');
    await run(p, 3990);
    assert.equal((await look(p)).stage, 'in');
    await run(p, 20);
    assert.equal((await look(p)).stage, 'out');

    // Near the end of the round the time-out message wins over the error.
    const now = await p.eval(() => Date.now());
    await p.server(started({ round_id: 'r2', deadline_ms: now + 2000 }));
    await p.page.click('#no');
    assert.equal((await look(p)).kicker, 'OEPS');
    await run(p, 2500);
    assert.equal((await look(p)).title, 'Deze ronde sla je over');

    // The declined mark of the failed no still holds back that round's outcome.
    await p.server(finished({ round_id: 'r2' }));
    assert.equal((await look(p)).title, 'Deze ronde sla je over');
    await p.assertClean();
  });
});

describe('outcomes', () => {
  test('a pop-up closed while its confetti flies keeps none on its canvas', async (t) => {
    const p = await openCup(t, snapshot());
    await p.server(started());
    await run(p, 1500);
    await p.server(finished({ fetcher: ME.name, you_fetch: true, orders: [{ name: ME.name, preference: 'Zwart' }] }));
    await run(p, 300);
    assert.ok((await confettiInk(p)).ink > 2000, 'confetti in flight');
    const before = await hides(p);
    await p.page.click('#close');
    await run(p, 600);
    assert.equal(await hides(p), before + 1);
    assert.equal((await confettiInk(p)).ink, 0, 'the hidden pop-up kept confetti to show when it comes back');
    assert.ok(await p.eval(() => document.querySelector('#confetti canvas').hidden));
    await p.assertClean();
  });

  test('someone else fetches, with or without my drink, and nobody', async (t) => {
    const p = await openCup(t, snapshot());
    const cases = [
      [finished({ orders: [{ name: 'Anna', preference: 'Zwart' }, { name: ME.name, preference: 'Flat White' }] }),
        { kicker: 'TIFFEL KOMT ERAAN', title: 'Anna haalt de tiffel', sub: 'Jouw flat white is onderweg ☕' }, 9000, 'cup-other-fetches'],
      [finished({ orders: [{ name: 'Anna', preference: 'Zwart' }] }),
        { kicker: 'TIFFEL KOMT ERAAN', title: 'Anna haalt de tiffel', sub: '1 kop deze ronde.' }, 6000],
      [finished({ orders: [] }),
        { kicker: 'TIFFEL KOMT ERAAN', title: 'Anna haalt de tiffel', sub: '0 koppen deze ronde.' }, 6000],
      [finished({ fetcher: null, you_fetch: true, orders: [{ name: ME.name, preference: 'Zwart' }] }),
        { kicker: null, title: 'Niemand had zin…', sub: 'Dan maar zelf een bakkie zetten.' }, 6000, 'cup-nobody'],
      [finished({ fetcher: '', orders: [] }),
        { kicker: null, title: 'Niemand had zin…', sub: 'Dan maar zelf een bakkie zetten.' }, 6000],
    ];
    for (const [msg, texts, ms, picture] of cases) {
      await p.server(msg);
      const now = await look(p);
      assert.deepEqual({ kicker: now.kicker, title: now.title, sub: now.sub }, texts);
      assert.equal(now.stage, 'in');
      if (picture) await p.shot(picture, { backdrop: true });
      await run(p, 300);
      assert.deepEqual([(await confettiInk(p)).ink, await p.eval(() => document.querySelector('#confetti canvas').hidden)],
        [0, true], `confetti for ${texts.sub}`);
      await run(p, ms - 310);
      assert.equal((await look(p)).stage, 'in', `${texts.sub} before ${ms} ms`);
      await run(p, 20);
      assert.equal((await look(p)).stage, 'out', `${texts.sub} after ${ms} ms`);
      await run(p, 600);
    }
    assert.equal(await p.eval(() => document.querySelector('#content .big-emoji').innerText), '🫗');
    // An outcome plays no sound.
    assert.deepEqual(await p.sounds(), []);
    await p.assertClean();
  });

  test('the cross sinks the stage and hides the window 560 ms later, unless a round comes first', async (t) => {
    const p = await openCup(t, snapshot());
    await p.server(started());
    await p.page.click('#close');
    assert.equal((await look(p)).stage, 'out');
    await run(p, 559);
    assert.equal(await hides(p), 0);
    await run(p, 1);
    assert.equal(await hides(p), 1);

    // Closing while out of view hides at once.
    await p.page.dispatchEvent('#close', 'click');
    assert.equal(await hides(p), 2);

    await p.server(started({ round_id: 'r2' }));
    await p.page.click('#close');
    await run(p, 300);
    await p.server(started({ round_id: 'r3' }));
    assert.equal((await look(p)).stage, 'in');
    await run(p, 1000);
    assert.equal(await hides(p), 2);

    // A window hidden from outside still counts as in view: no second rise
    // (the first one may still run, or be over).
    const rise = () => document.querySelector('#stage').getAnimations().find((a) => a.animationName === 'rise');
    await p.eval(`window.firstRise = (${rise})()`);
    await p.server(started({ round_id: 'r4' }));
    assert.equal((await look(p)).title, 'Anna heeft zin in tiffel');
    await p.server(finished({ round_id: 'r4' }));
    assert.equal(await p.eval(`[undefined, window.firstRise].includes((${rise})())`), true);
    await p.assertClean();
  });
});

describe('preview', () => {
  test('the preview plays a local round: yes ends with me fetching', async (t) => {
    const p = await openCup(t, snapshot());
    await p.server(started({ round_id: 'real' }));
    await p.emit('tiffel://preview');
    assert.deepEqual(await look(p), {
      stage: 'in', ring: '20', low: false, kicker: 'VOORBEELD · ZO ZIET EEN RONDE ERUIT', title: 'Een collega heeft zin in tiffel',
      sub: 'Jij ook een bakkie?', question: true,
    });
    // The heading stays on one line (as high as its text held on one line, in
    // whatever fonts its glyphs come from) and what shows of it ends before the
    // countdown ring.
    assert.deepEqual(await p.eval(async () => {
      await document.fonts.ready;
      const kicker = document.querySelector('#content .kicker');
      const line = kicker.cloneNode(true);
      line.style.cssText = 'position: absolute; white-space: nowrap; visibility: hidden';
      kicker.after(line);
      const oneLine = line.offsetHeight === kicker.offsetHeight;
      line.remove();
      // Laid out, not as drawn: the bubble may still pop in and the stage still turn.
      return { oneLine, clear: kicker.offsetLeft + kicker.offsetWidth <= document.querySelector('#ring').offsetLeft };
    }), { oneLine: true, clear: true });
    await p.shot('cup-preview', { backdrop: true });
    await p.page.fill('#pref', '');
    await p.page.click('#yes');
    assert.deepEqual(await votes(p), []);
    assert.equal(await p.eval(() => document.querySelector('#content .progress i').style.width), '80%');
    assert.equal(await p.text('#content .tally'), '4 van 5 gereageerd\n3 × ja');
    // Counts of the real round are ignored now.
    await p.server({ type: 'vote_count', round_id: 'real', yes: 1, answered: 1, online: 9 });
    assert.equal(await p.eval(() => document.querySelector('#content .progress i').style.width), '80%');

    await run(p, 1800);
    assert.equal((await look(p)).title, 'Jij haalt de tiffel! 🎉');
    assert.equal((await look(p)).sub, '3 koppen. De lijst staat ook in je mail.');
    const orders = await p.eval(() => [...document.querySelectorAll('#content .orders li')]
      .map((li) => [li.querySelector('b').innerText, li.querySelector('span').innerText]));
    assert.equal(orders.length, 3);
    assert.deepEqual(orders.map((o) => o[1]), ['Latte macchiato', 'Zwart', 'Cappuccino']);
    assert.deepEqual(orders[2], [ME.name, 'Cappuccino']);
    await run(p, 300);
    assert.ok((await confettiInk(p)).ink > 2000, 'the preview throws confetti');

    // The real round's outcome still shows.
    await p.server(finished({ round_id: 'real' }));
    assert.equal((await look(p)).title, 'Anna haalt de tiffel');
    await p.assertClean();
  });

  test('preview answers: no, yes with my own drink, and yes without a user', async (t) => {
    const p = await openCup(t, snapshot());
    await p.emit('tiffel://preview');
    await p.page.click('#no');
    assert.deepEqual(await look(p), {
      stage: 'in', ring: '20', low: false, kicker: 'VOORBEELD', title: 'Oké, geen tiffel',
      sub: 'Bij nee krijg je verder niets meer te zien van deze ronde.', question: false,
    });
    await run(p, 3000);
    assert.equal((await look(p)).ring, '20');
    await run(p, 510);
    assert.equal((await look(p)).stage, 'out');

    await p.emit('tiffel://preview');
    await p.page.fill('#pref', ' Espresso ');
    await p.page.click('#yes');
    await run(p, 1800);
    assert.deepEqual(await p.eval(() => document.querySelector('#content .orders li:last-child').innerText), `${ME.name}\nEspresso`);

    await p.emit('tiffel://status', snapshot({}, { me: null }));
    await p.emit('tiffel://preview');
    assert.equal(await p.page.inputValue('#pref'), '');
    await p.page.click('#yes');
    await run(p, 1800);
    const now = await look(p);
    assert.match(now.title, /^\S+ haalt de tiffel$/);
    assert.equal(now.sub, '2 koppen deze ronde.');
    await run(p, 5990);
    assert.equal((await look(p)).stage, 'in');
    await run(p, 20);
    assert.equal((await look(p)).stage, 'out');

    // Left unanswered, the preview times out and stays.
    await p.emit('tiffel://preview');
    await run(p, 20000);
    assert.equal((await look(p)).title, 'Deze ronde sla je over');
    await run(p, 60000);
    assert.equal((await look(p)).stage, 'in');
    assert.deepEqual(await votes(p), []);
    await p.assertClean();
  });
});

describe('the countdown ring and the title', () => {
  test('no line of the title runs under the ring, and none out of the bubble', async (t) => {
    const p = await openCup(t, snapshot());
    const long = 'Wolfeschlegelsteinhausenbergerdorffvoralternwarengewissenhaftschaferswessenschafewarenwohlgepflege';
    const cases = [
      ['short', 'Anna'],
      ['reaching the ring', 'Christiaan'],
      ['preview', null],
      ['long name', 'Anne-Marie van den Heuvel-Verschuren', 'cup-long-name'],
      ['one long word', long, 'cup-long-word'],
    ];
    for (const [i, [what, name, picture]] of cases.entries()) {
      if (name) await p.server(started({ round_id: `r${i}`, initiator: name }));
      else await p.emit('tiffel://preview');
      assert.equal((await look(p)).title, `${name || 'Een collega'} heeft zin in tiffel`);
      // Measured where the boxes rest, in the fonts the page ends up with.
      const { ring, bubble, lines } = await p.eval(async () => {
        await document.fonts.ready;
        await Promise.allSettled(document.getAnimations()
          .filter((a) => a.effect.getTiming().iterations !== Infinity).map((a) => a.finished));
        const box = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
        const range = document.createRange();
        range.selectNodeContents(document.querySelector('#content .title'));
        return {
          ring: box(document.querySelector('#ring').getBoundingClientRect()),
          bubble: box(document.querySelector('#bubble').getBoundingClientRect()),
          lines: [...range.getClientRects()].map(box),
        };
      });
      assert.ok(lines.length > 0, what);
      for (const line of lines) {
        const apart = line.right <= ring.left || line.left >= ring.right || line.bottom <= ring.top || line.top >= ring.bottom;
        assert.ok(apart, `${what}: a line ${JSON.stringify(line)} meets the ring ${JSON.stringify(ring)}`);
        assert.ok(line.left >= bubble.left + 20 - 0.5 && line.right <= bubble.right - 20 + 0.5,
          `${what}: a line ${JSON.stringify(line)} leaves the bubble's content ${JSON.stringify(bubble)}`);
      }
      // Below the ring the lines take the full width again.
      if (name === long) assert.ok(lines.slice(1).some((line) => line.right > ring.left), `${what}: ${JSON.stringify(lines)}`);
      if (picture) await p.shot(picture, { backdrop: true });
    }
    await p.assertClean();
  });
});

describe('sound and label', () => {
  test('the chime, the organisation tune, its fallback, mute and volume', async (t) => {
    const notes = (sounds) => {
      const played = sounds.filter((s) => s.kind === 'note');
      return played.map((s) => [s.freq.toFixed(2), (s.when - played[0].when).toFixed(2)]);
    };
    const peaks = (sounds) => sounds.filter((s) => s.kind === 'peak').map((s) => Number(s.value.toFixed(3)));

    const chimed = await openCup(t, snapshot({ volume: null }));
    await chimed.server(started());
    assert.deepEqual(notes(await chimed.sounds()), [['659.25', '0.00'], ['783.99', '0.16'], ['1046.50', '0.32']]);
    assert.deepEqual(peaks(await chimed.sounds()), [0.2, 0.2, 0.2]);

    const tune = wavDataUrl();
    const tuned = await openCup(t, snapshot({ volume: 0.3 }, { org: { ...ORG, tune_url: tune } }));
    await tuned.server(started());
    await tuned.until(() => window.__fake.sounds.some((s) => s.kind === 'media' && s.outcome !== 'pending'), undefined, 'tune');
    const media = (await tuned.sounds()).filter((s) => s.kind === 'media');
    assert.deepEqual(media.map((s) => [s.src, Number(s.volume.toFixed(2)), s.outcome]), [[tune, 0.3, 'played']]);
    assert.deepEqual(notes(await tuned.sounds()), []);
    await tuned.page.click('#close');
    assert.equal((await tuned.sounds()).filter((s) => s.kind === 'pause').length, 1);

    const broken = await openCup(t, snapshot({ volume: 1 }, { org: { ...ORG, tune_url: 'data:audio/wav;base64,AAAA' } }));
    await broken.server(started());
    await broken.until(() => window.__fake.sounds.some((s) => s.kind === 'note'), undefined, 'chime after a broken tune');
    assert.deepEqual((await broken.sounds()).filter((s) => s.kind === 'media').map((s) => s.outcome), ['rejected']);
    assert.deepEqual(peaks(await broken.sounds()), [0.25, 0.25, 0.25]);

    const muted = await openCup(t, snapshot({ muted: true }));
    await muted.server(started());
    await muted.emit('tiffel://preview');
    assert.deepEqual(await muted.sounds(), []);

    // Before any snapshot: silence, the cup sign on the mug, an empty drink field.
    const early = await openCup(t, undefined);
    await early.server(started());
    assert.deepEqual(await early.sounds(), []);
    assert.equal(await early.text('#label .fallback'), '☕');
    assert.equal(await early.page.inputValue('#pref'), '');
    await early.emit('tiffel://status', snapshot());
    assert.equal(await early.eval(() => document.querySelectorAll('#label img').length), 1);
    // A snapshot with the same logo keeps its image: no reload, no flicker.
    await early.eval(() => { window.__logo = document.querySelector('#label img'); });
    await early.emit('tiffel://status', snapshot({ volume: 0.5 }));
    assert.equal(await early.eval(() => document.querySelector('#label img') === window.__logo), true);
    await early.emit('tiffel://status', snapshot({}, { org: { ...ORG, logo_url: null } }));
    assert.equal(await early.text('#label .fallback'), '☕');

    for (const p of [chimed, tuned, broken, muted, early]) await p.assertClean();
  });

  test('rounds in a row keep what they make: one audio context that rests after the last chime, one set of confetti', async (t) => {
    const p = await openCup(t, snapshot());
    const contexts = () => p.eval(() => window.__fake.audioContexts.map((c) => [c.state, c.rests]));
    const notes = async () => (await p.sounds()).filter((s) => s.kind === 'note').length;
    const fetchRound = async (id) => {
      await p.server(started({ round_id: id }));
      await p.server(finished({ round_id: id, you_fetch: true, orders: [{ name: 'Mila Jansen', preference: 'Zwart' }] }));
      await run(p, 300);
    };
    // Rounds that follow each other within a chime's length.
    await fetchRound('r1');
    await p.eval(() => { window.__canvas = document.querySelector('#confetti canvas'); });
    const first = await p.eval(() => document.getElementsByTagName('*').length);
    for (let i = 2; i <= 5; i++) await fetchRound(`r${i}`);
    assert.deepEqual(await p.eval(() => [document.getElementsByTagName('*').length,
      document.querySelector('#confetti').children.length, document.querySelector('#confetti canvas') === window.__canvas]),
    [first, 1, true], 'the rounds left elements behind or made a new canvas');
    assert.equal(await notes(), 15);
    await p.until(() => window.__fake.audioContexts.every((c) => c.state === 'running'), undefined, 'the chime to sound');
    await run(p, 1299);
    assert.deepEqual(await contexts(), [['running', 0]], 'the context rested before the last chime had rung');
    await run(p, 1);
    await p.until(() => window.__fake.audioContexts[0].state === 'suspended', undefined, 'the context to rest');

    // A later round wakes the same context.
    await p.server(started({ round_id: 'r6' }));
    await p.until(() => window.__fake.audioContexts[0].state === 'running', undefined, 'the context to wake');
    assert.equal(await notes(), 18);
    assert.deepEqual(await contexts(), [['running', 1]]);
    await p.assertClean();
  });

  test('a logo that failed is tried again at the next status and rise, with the cup sign meanwhile', async (t) => {
    const p = await openCup(t, undefined);
    const url = `${server.origin}/org-logo.svg`;
    const svg = decodeURIComponent(LOGO.slice(LOGO.indexOf(',') + 1));
    let up = false;
    let asked = 0;
    await p.page.route(url, (route) => {
      asked++;
      return up ? route.fulfill({ status: 200, contentType: 'image/svg+xml', body: svg }) : route.fulfill({ status: 404, body: '' });
    });
    const state = snapshot({}, { org: { ...ORG, logo_url: url } });
    // What the mug shows: the logo, a broken image or the cup sign.
    const mug = () => p.eval(() => [...document.querySelector('#label').children]
      .filter((c) => getComputedStyle(c).display !== 'none')
      .map((c) => (c.tagName !== 'IMG' ? c.className : c.complete && c.naturalWidth > 0 ? 'logo' : 'broken')));
    // Until the logo has loaded (shown) or failed (gone).
    const settled = async (tries) => {
      await p.until(() => { const img = document.querySelector('#label img'); return !img || !img.hidden; }, undefined, 'the logo to settle');
      assert.equal(asked, tries, 'logo requests');
    };

    await p.release('get_state', { value: state });
    await settled(1);
    assert.deepEqual(await mug(), ['fallback']);
    // The stage rises: tried again, still failing.
    await p.server(started());
    await settled(2);
    assert.deepEqual(await mug(), ['fallback']);
    // A status: tried again.
    await p.emit('tiffel://status', state);
    await settled(3);
    assert.deepEqual(await mug(), ['fallback']);
    await p.page.click('#close');
    await run(p, 600);

    // The logo's server is back: the next round's mug shows it.
    up = true;
    await p.server(started({ round_id: 'r2', deadline_ms: 0 }));
    await settled(4);
    assert.deepEqual(await mug(), ['logo']);
    assert.equal(await p.eval(() => document.querySelector('#label img').getAttribute('src')), url);
    // Loaded, it stays as it is at every status.
    await p.eval(() => { window.__logo = document.querySelector('#label img'); });
    await p.emit('tiffel://status', state);
    await p.server(finished({ round_id: 'r2' }));
    assert.equal(await p.eval(() => document.querySelector('#label img') === window.__logo), true);
    assert.equal(asked, 4);
    // A failed load logs itself; nothing else may.
    p.problems = p.problems.filter((x) => !x.startsWith('console: Failed to load resource'));
    await p.assertClean();
  });

  test('markup in names, drinks and error texts is shown as text', async (t) => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    const state = snapshot({}, {
      me: { ...ME, preference: `"><img src=x onerror=window.__pwned=2>` },
      org: { ...ORG, logo_url: `x" onerror="window.__pwned=3` },
    });
    const p = await openCup(t, state, { vote: { error: `<b onmouseover=alert(1)>${evil}</b>` } });
    await p.server(started({ initiator: evil }));
    assert.equal((await look(p)).title, `${evil} heeft zin in tiffel`);
    assert.equal(await p.page.inputValue('#pref'), `"><img src=x onerror=window.__pwned=2>`);
    await p.page.click('#yes');
    assert.equal((await look(p)).title, `<b onmouseover=alert(1)>${evil}</b>`);
    await p.server(finished({
      fetcher: evil, orders: [{ name: evil, preference: '<script>window.__pwned=4</script>' }, { name: ME.name, preference: evil }],
    }));
    assert.equal((await look(p)).title, `${evil} haalt de tiffel`);
    await p.server(finished({ fetcher: ME.name, you_fetch: true, orders: [{ name: evil, preference: '<i>Zwart</i>' }] }));
    assert.equal(await p.text('#content .orders li'), `${evil}\n<i>Zwart</i>`);
    // Every image has loaded or failed, so any handler it carried has had its turn;
    // the logo that cannot load leaves the cup sign on the mug.
    await p.until(() => [...document.images].every((img) => img.complete) && !document.querySelector('#label img'),
      undefined, 'images settled');
    assert.deepEqual(await p.eval(() => [document.querySelectorAll('#content img, #content script, #content i').length,
      document.querySelector('#label').innerText, window.__pwned]), [0, '☕', undefined]);
    // A status tries the logo again, by its address as given.
    assert.equal(await p.eval((again) => {
      window.__fake.emit('tiffel://status', again);
      return document.querySelector('#label img').getAttribute('src');
    }, state), `x" onerror="window.__pwned=3`);
    await p.until(() => !document.querySelector('#label img'), undefined, 'the logo to fail again');
    assert.equal(await p.eval(() => window.__pwned), undefined);
    // The logo's address is an image request of its own, nothing more.
    p.problems = p.problems.filter((x) => !x.startsWith('console: Failed to load resource'));
    await p.assertClean();
  });
});
