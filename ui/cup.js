'use strict';

// The shell's page bridge: commands and events.
const shell = window.__SHELL__;
const invoke = (cmd, args = {}) => shell.core.invoke(cmd, args);
const listen = (name, fn) => shell.event.listen(name, (event) => fn(event ? event.payload : undefined));

const $ = (sel) => document.querySelector(sel);

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
const esc = (value) => (value === null || value === undefined ? '' : String(value))
  .replace(/[&<>"']/g, (c) => ENTITIES[c]);

// A rejected command carries the core's error text.
const errText = (err) => (typeof err === 'string' ? err : (err && err.message) || String(err));

const RING = 106.8;
const CHIME_NOTES = [659.25, 783.99, 1046.5];
const CONFETTI_COLOURS = ['#f0a160', '#ffd8a8', '#c8642b', '#fff6ec', '#74d39b', '#e9b98a'];
const SAMPLE_COLLEAGUES = ['Sanne', 'Joris'];
const SAMPLE_COUNT = { yes: 3, answered: 4, online: 5 };

const stage = $('#stage');
const bubble = $('#bubble');
const ring = $('#ring');
const ringFg = $('#ring-fg');
const ringText = $('#ring-text');
const content = $('#content');
const label = $('#label');
const confettiLayer = $('#confetti');

let snap = null;
let round = null;
let voted = false;
let timedOut = false;
let myYes = true;
let tick = null;
let hideTimer = null;
let audio = null;
let visible = false;
let pendingHide = 0;
let lastCount = null;
let declinedRound = null;

const me = () => (snap && snap.live && snap.live.me) || null;
const org = () => (snap && snap.live && snap.live.org) || null;

// Sound

function stopSound() {
  if (audio) {
    audio.pause();
    audio = null;
  }
}

// Every chime plays through one audio context: a context per chime leaves its
// audio output's buffers behind in the web process. The context rests
// (suspended) once the last chime has rung, so no audio runs in between.
let chimeContext = null;
let chimeRest = null;

function chime(vol) {
  try {
    if (!chimeContext || chimeContext.state === 'closed') chimeContext = new AudioContext();
    const ctx = chimeContext;
    clearTimeout(chimeRest);
    ctx.resume().catch(() => {});
    const start = ctx.currentTime;
    CHIME_NOTES.forEach((freq, i) => {
      const at = start + 0.16 * i;
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = 'sine';
      osc.frequency.value = freq;
      gain.gain.setValueAtTime(0, at);
      gain.gain.linearRampToValueAtTime(0.25 * vol, at + 0.02);
      gain.gain.exponentialRampToValueAtTime(0.001, at + 1.1);
      osc.connect(gain);
      gain.connect(ctx.destination);
      osc.start(at);
      osc.stop(at + 1.2);
    });
    chimeRest = setTimeout(() => {
      chimeRest = null;
      ctx.suspend().catch(() => {});
    }, 1600);
  } catch (_) {
    // No audio device or context: stay silent.
  }
}

function playSound() {
  stopSound();
  if (!snap || snap.muted) return;
  const vol = typeof snap.volume === 'number' ? snap.volume : 0.8;
  const tune = org() && org().tune_url;
  if (!tune) {
    chime(vol);
    return;
  }
  const media = new Audio(tune);
  media.volume = Math.min(1, Math.max(0, vol));
  audio = media;
  media.play().catch(() => {
    // Only a tune that is still wanted falls back to the chime.
    if (audio !== media) return;
    audio = null;
    chime(vol);
  });
}

// Showing and hiding the stage

function cancelHide() {
  clearTimeout(hideTimer);
  hideTimer = null;
  pendingHide = 0;
}

function autoHide(ms) {
  cancelHide();
  hideTimer = setTimeout(() => {
    hideTimer = null;
    leave();
  }, ms);
}

function stopTick() {
  clearInterval(tick);
  tick = null;
}

function enter() {
  cancelHide();
  if (visible && stage.classList.contains('in')) return;
  visible = true;
  renderLabel();
  stage.classList.remove('out', 'in', 'risen');
  void stage.offsetWidth;
  stage.classList.add('in');
}

function hideWindow() {
  stopConfetti();
  invoke('hide_cup').catch(() => {});
}

function leave() {
  cancelHide();
  stopTick();
  if (!visible) {
    hideWindow();
    return;
  }
  visible = false;
  stopSound();
  stage.classList.remove('in', 'risen');
  stage.classList.add('out');
  setTimeout(() => {
    if (!visible) hideWindow();
  }, 560);
}

function setContent(html) {
  content.classList.add('swap');
  content.innerHTML = html;
  void content.offsetWidth;
  content.classList.remove('swap');
}

// The label is drawn at every status and every time the stage comes into view,
// but one that holds this very logo, loaded or still loading, stays as it is: a
// status arrives often, and rebuilding a loaded image costs. The cup sign shows
// until the logo has loaded and whenever it cannot be loaded; a logo that failed
// is tried again at the next drawing.
let labelLogo = null; // the logo the label holds ('' for none); null to draw anew

function renderLabel() {
  const o = org();
  const logo = (o && o.logo_url) || '';
  if (logo === labelLogo) return;
  labelLogo = logo;
  label.innerHTML = '<span class="fallback">☕</span>';
  if (!logo) return;
  const img = document.createElement('img');
  img.alt = '';
  img.hidden = true;
  img.addEventListener('load', () => {
    if (img.parentNode !== label) return;
    label.replaceChildren(img);
    img.hidden = false;
  });
  img.addEventListener('error', () => {
    if (img.parentNode !== label) return;
    img.remove();
    labelLogo = null;
  });
  img.src = logo;
  label.append(img);
}

// Countdown

function startCountdown() {
  ring.hidden = false;
  stopTick();
  const r = round;
  const update = () => {
    const left = Math.max(0, Math.ceil((r.deadline - Date.now()) / 1000));
    ringText.textContent = String(left);
    ringFg.style.strokeDashoffset = String(RING * (1 - left / r.total));
    ring.classList.toggle('low', left <= 10);
    if (left > 0) return;
    stopTick();
    if (!voted && round) {
      voted = true;
      timedOut = true;
      setContent('<div class="kicker">Te laat</div>'
        + '<div class="title">Deze ronde sla je over</div>'
        + '<div class="sub">Geen antwoord telt als nee. Volgende keer beter!</div>');
    }
  };
  tick = setInterval(update, 250);
  update();
}

// A round's question

function ask(r, { preview = false } = {}) {
  const now = Date.now();
  const total = r.timeout_secs ? r.timeout_secs : 45;
  const full = total * 1000;
  const left = Math.min(full, Math.max(0, r.deadline_ms ? r.deadline_ms - now : full));
  round = { round_id: r.round_id, initiator: r.initiator, deadline: now + left, total, preview };
  voted = !!r.you_voted;
  timedOut = false;
  myYes = true;

  enter();
  playSound();
  startCountdown();

  if (r.you_voted) {
    waiting(null, true);
    return;
  }
  if (timedOut) return;

  const user = me();
  setContent(`<div class="kicker">${preview ? 'Voorbeeld · zo ziet een ronde eruit' : '☕ Tiffelo!'}</div>`
    + `<div class="title">${esc(round.initiator)} heeft zin in tiffel</div>`
    + '<div class="sub">Jij ook een bakkie?</div>'
    + '<label class="pref"><span>☕</span>'
    + `<input id="pref" maxlength="120" title="Je voorkeur voor deze ronde" value="${esc(user ? user.preference : '')}">`
    + '</label>'
    + '<div class="actions">'
    + '<button id="yes" class="btn primary">Ja, graag!</button>'
    + '<button id="no" class="btn no">Nee, dank je</button>'
    + '</div>');
  $('#yes').addEventListener('click', () => answer(true));
  $('#no').addEventListener('click', () => answer(false));
}

async function answer(yes) {
  if (!round || voted) return;
  const r = round;
  const field = $('#pref');
  const pref = field ? field.value.trim() : '';
  const user = me();
  const preference = pref !== '' && (!user || pref !== user.preference) ? pref : null;
  voted = true;
  myYes = yes;

  if (r.preview) {
    if (yes) previewYes(r, pref);
    else previewNo();
    return;
  }

  if (!yes) declinedRound = r.round_id;
  try {
    await invoke('vote', { roundId: r.round_id, yes, preference });
  } catch (err) {
    if (round !== r) return;
    voted = false;
    setContent(`<div class="kicker">Oeps</div><div class="title">${esc(errText(err))}</div>`);
    autoHide(4000);
    return;
  }
  // Another round or an outcome may have taken the pop-up meanwhile.
  if (round !== r) return;
  waiting(null, yes);
  if (!yes) autoHide(2500);
}

// Waiting for the others

const percent = (count) => Math.round((100 * count.answered) / Math.max(1, count.online));
const tallyAnswered = (count) => `${count.answered} van ${count.online} gereageerd`;
const tallyYes = (count) => `${count.yes} × ja`;

function waiting(count, yes) {
  if (count) lastCount = count;
  const user = me();
  const mine = !!(round && user && round.initiator === user.name);
  let html = `<div class="kicker">${yes ? 'Genoteerd ✓' : 'Oké, geen tiffel'}</div>`
    + `<div class="title">${mine ? 'Je tiffelronde loopt' : yes ? 'Wachten op de rest…' : 'Misschien de volgende keer'}</div>`
    + `<div class="sub">${yes ? 'Zodra iedereen heeft gereageerd, kiezen we wie er haalt.' : 'We laten je weten wie er gaat.'}</div>`;
  if (lastCount) {
    html += `<div class="progress"><i style="width:${esc(percent(lastCount))}%"></i></div>`
      + `<div class="tally"><span>${esc(tallyAnswered(lastCount))}</span><span>${esc(tallyYes(lastCount))}</span></div>`;
  }
  setContent(html);
}

function voteCount(msg) {
  if (!round || msg.round_id !== round.round_id) return;
  lastCount = { yes: msg.yes, answered: msg.answered, online: msg.online };
  if (!voted || timedOut) return;
  const bar = content.querySelector('.progress i');
  if (bar) {
    bar.style.width = `${percent(lastCount)}%`;
    const spans = content.querySelectorAll('.tally span');
    spans[0].textContent = tallyAnswered(lastCount);
    spans[1].textContent = tallyYes(lastCount);
  } else if (!$('#yes')) {
    waiting(lastCount, myYes);
  }
}

// Outcome

const cups = (n) => `${n} ${n === 1 ? 'kop' : 'koppen'}`;

function result(r) {
  stopTick();
  ring.hidden = true;
  round = null;
  enter();

  const user = me();
  const orders = Array.isArray(r.orders) ? r.orders : [];
  const mine = user ? orders.find((o) => o.name === user.name) : undefined;
  const myPref = mine ? mine.preference : '';

  if (!r.fetcher) {
    setContent('<div class="big-emoji">🫗</div>'
      + '<div class="title">Niemand had zin…</div>'
      + '<div class="sub">Dan maar zelf een bakkie zetten.</div>');
    autoHide(6000);
    return;
  }

  if (r.you_fetch) {
    const list = orders.map((o) => `<li><b>${esc(o.name)}</b><span>${esc(o.preference)}</span></li>`).join('');
    confetti();
    setContent('<div class="kicker">Het lot heeft gesproken</div>'
      + '<div class="title">Jij haalt de tiffel! 🎉</div>'
      + `<div class="sub">${cups(orders.length)}. De lijst staat ook in je mail.</div>`
      + `<ul class="orders">${list}</ul>`
      + '<button id="ok" class="btn primary wide" style="width:100%">Komt goed!</button>');
    $('#ok').addEventListener('click', leave);
    autoHide(90000);
    return;
  }

  setContent('<div class="kicker">Tiffel komt eraan</div>'
    + `<div class="title">${esc(r.fetcher)} haalt de tiffel</div>`
    + `<div class="sub">${myPref ? `Jouw ${esc(String(myPref).toLowerCase())} is onderweg ☕` : `${cups(orders.length)} deze ronde.`}</div>`);
  autoHide(myPref ? 9000 : 6000);
}

// Confetti: 46 pieces thrown up from above the mug, drawn on one canvas that
// is shown only during a burst. (An element a piece would give each its own
// compositing layer, made and dropped at every burst.)

const BURST_MS = 1600;
const BURST_DELAY_MS = 120;
const BEAN = { w: 12, h: 16, fill: '#5a321f', edge: '#3a1f12' };
const PIECE = { w: 9, h: 14, radius: 3 };

// CSS cubic-bezier(x1, y1, x2, y2) as a function of progress.
function cubicBezier(x1, y1, x2, y2) {
  const coord = (a, b, t) => ((1 - 3 * b + 3 * a) * t + (3 * b - 6 * a)) * t * t + 3 * a * t;
  const slope = (a, b, t) => (3 * (1 - 3 * b + 3 * a) * t + 2 * (3 * b - 6 * a)) * t + 3 * a;
  return (x) => {
    let t = x;
    for (let i = 0; i < 8; i++) {
      const miss = coord(x1, x2, t) - x;
      const d = slope(x1, x2, t);
      if (Math.abs(miss) < 1e-6 || d === 0) break;
      t = Math.min(1, Math.max(0, t - miss / d));
    }
    return coord(y1, y2, t);
  };
}
const burstEase = cubicBezier(0.15, 0.7, 0.35, 1);

const confettiCanvas = confettiLayer.querySelector('canvas');
// Drawn by the CPU: a burst is a few shapes, not worth a graphics context.
const confettiContext = confettiCanvas.getContext('2d', { willReadFrequently: true });
const confettiBits = [];
let confettiStart = 0;
let confettiFrame = 0;

function confetti() {
  const scale = window.devicePixelRatio || 1;
  const width = Math.round(confettiLayer.clientWidth * scale);
  const height = Math.round(confettiLayer.clientHeight * scale);
  if (confettiCanvas.width !== width || confettiCanvas.height !== height) {
    confettiCanvas.width = width;
    confettiCanvas.height = height;
  }
  confettiBits.length = 0;
  for (let i = 0; i < 46; i++) {
    const angle = -Math.PI + Math.random() * Math.PI;
    const dist = 140 + Math.random() * 200;
    confettiBits.push({
      bean: i % 5 === 0,
      colour: CONFETTI_COLOURS[i % 6],
      dx: Math.cos(angle) * dist,
      dy: Math.sin(angle) * dist - 40,
      turn: ((-450 + Math.random() * 900) * Math.PI) / 180,
      delay: Math.random() * BURST_DELAY_MS,
    });
  }
  confettiStart = performance.now();
  confettiCanvas.hidden = false;
  if (!confettiFrame) confettiFrame = requestAnimationFrame(drawConfetti);
}

function clearConfetti() {
  confettiContext.setTransform(1, 0, 0, 1, 0, 0);
  confettiContext.clearRect(0, 0, confettiCanvas.width, confettiCanvas.height);
}

function stopConfetti() {
  cancelAnimationFrame(confettiFrame);
  confettiFrame = 0;
  confettiBits.length = 0;
  clearConfetti();
  confettiCanvas.hidden = true;
}

function drawConfetti(now) {
  confettiFrame = 0;
  const elapsed = now - confettiStart;
  if (elapsed >= BURST_MS + BURST_DELAY_MS) {
    stopConfetti();
    return;
  }
  clearConfetti();
  const ctx = confettiContext;
  const scale = confettiCanvas.width / Math.max(1, confettiLayer.clientWidth);
  // Where a piece starts: its box stands 120 px above the bottom, its left edge in the middle.
  const left = confettiLayer.clientWidth / 2;
  const bottom = confettiLayer.clientHeight - 120;
  for (const bit of confettiBits) {
    const t = (elapsed - bit.delay) / BURST_MS;
    if (t < 0 || t >= 1) continue;
    const p = burstEase(t);
    const size = bit.bean ? BEAN : PIECE;
    ctx.setTransform(scale, 0, 0, scale, 0, 0);
    ctx.translate(left + size.w / 2 + bit.dx * p, bottom - size.h / 2 + bit.dy * p);
    ctx.rotate(bit.turn * p);
    ctx.globalAlpha = 1 - p;
    ctx.beginPath();
    if (bit.bean) {
      // A bean, with its dark edge on the left.
      ctx.ellipse(0, 0, size.w / 2, size.h / 2, 0, 0, Math.PI * 2);
      ctx.fillStyle = BEAN.edge;
      ctx.fill();
      ctx.save();
      ctx.clip();
      ctx.beginPath();
      ctx.ellipse(2, 0, size.w / 2, size.h / 2, 0, 0, Math.PI * 2);
      ctx.fillStyle = BEAN.fill;
      ctx.fill();
      ctx.restore();
    } else {
      ctx.roundRect(-size.w / 2, -size.h / 2, size.w, size.h, PIECE.radius);
      ctx.fillStyle = bit.colour;
      ctx.fill();
    }
  }
  ctx.globalAlpha = 1;
  confettiFrame = requestAnimationFrame(drawConfetti);
}

// The local preview round

function preview() {
  ask({ round_id: 'preview', initiator: 'Een collega', timeout_secs: 20, you_voted: false }, { preview: true });
}

function previewNo() {
  setContent('<div class="kicker">Voorbeeld</div>'
    + '<div class="title">Oké, geen tiffel</div>'
    + '<div class="sub">Bij nee krijg je verder niets meer te zien van deze ronde.</div>');
  round = null;
  stopTick();
  autoHide(3500);
}

function previewYes(r, pref) {
  waiting(SAMPLE_COUNT, true);
  setTimeout(() => {
    if (round === r) previewResult(true, pref);
  }, 1800);
}

function previewResult(yes, pref) {
  const user = me();
  const orders = [
    { name: SAMPLE_COLLEAGUES[0], preference: 'Latte macchiato' },
    { name: SAMPLE_COLLEAGUES[1], preference: 'Zwart' },
  ];
  const userFetches = yes && !!user;
  if (userFetches) orders.push({ name: user.name, preference: pref || user.preference });
  result({
    round_id: 'preview',
    fetcher: userFetches ? user.name : SAMPLE_COLLEAGUES[0],
    you_fetch: userFetches,
    orders,
  });
}

// The core shows the window for some messages the page leaves alone; hide it again then.
function hideIfAway() {
  if (!visible) hideWindow();
}

// The server no longer has the round the page holds (it restarted, or the round
// ended while the connection was down): the round goes as after any ended
// question, out of view if it was in view.
function dropRound() {
  round = null;
  stopTick();
  if (visible) leave();
}

function onServer(msg) {
  if (!msg) return;
  switch (msg.type) {
    case 'hello': {
      const r = msg.round;
      if (r && round && round.round_id === r.round_id) {
        // The very round the page holds: nothing new.
        if (!r.you_voted) hideIfAway();
        return;
      }
      if (r && !r.you_voted) {
        lastCount = null;
        ask(r);
        return;
      }
      // No round, or another one already voted on: the held server round is
      // gone. The local preview is no server round.
      if (round && !round.preview) dropRound();
      return;
    }
    case 'round_started':
      lastCount = null;
      ask(msg);
      return;
    case 'vote_count':
      voteCount(msg);
      return;
    case 'round_finished':
      if (msg.round_id === declinedRound && !msg.you_fetch) {
        declinedRound = null;
        hideIfAway();
        return;
      }
      declinedRound = null;
      result(msg);
      return;
    default:
  }
}

// Hover pause of a pending auto-hide
bubble.addEventListener('mouseenter', () => {
  if (!hideTimer) return;
  cancelHide();
  pendingHide = 4000;
});
bubble.addEventListener('mouseleave', () => {
  if (pendingHide) autoHide(pendingHide);
});

$('#close').addEventListener('click', leave);

stage.addEventListener('animationend', (event) => {
  if (event.target === stage && event.animationName === 'rise' && stage.classList.contains('in')) {
    stage.classList.add('risen');
  }
});

listen('tiffel://status', (payload) => {
  snap = payload;
  renderLabel();
});
listen('tiffel://preview', () => preview());
listen('tiffel://server', onServer);

invoke('get_state').then((state) => {
  snap = state;
  renderLabel();
}, () => {});
