'use strict';

// The shell's page bridge: commands, events and the page's own window.
const shell = window.__SHELL__;
const invoke = (cmd, args = {}) => shell.core.invoke(cmd, args);
const listen = (name, fn) => shell.event.listen(name, (event) => fn(event ? event.payload : undefined));
const win = shell.window.getCurrentWindow();

const $ = (sel) => document.querySelector(sel);

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
const esc = (value) => (value === null || value === undefined ? '' : String(value))
  .replace(/[&<>"']/g, (c) => ENTITIES[c]);

// A rejected command carries the core's error text.
const errText = (err) => (typeof err === 'string' ? err : (err && err.message) || String(err));

const PREFS = ['Zwart', 'Met melk', 'Cappuccino', 'Latte macchiato', 'Espresso', 'Flat white', 'Thee', 'Heet water'];
const INTRO_KEY = 'tiffelo.introSeen';
const PENDING_TEXT = 'Dit e-mailadres was al aangemeld. Klik op de link in de mail die we net stuurden om dit apparaat te koppelen.';

const codeInput = $('#code');

let snap = null;
let pendingOrg = null;
let current = null;
let pendingShown = false;
let defaultCodeUsed = false;
// Whether render brings the page in line: from its second frame on (the first
// holds the surface and the title bar alone), or at once while it is hidden.
let rendering = false;

function show(id) {
  if (id === current) return;
  const old = current ? document.getElementById(current) : null;
  if (old) {
    old.classList.add('leaving');
    old.classList.remove('active');
    setTimeout(() => old.classList.remove('leaving'), 450);
  }
  current = id;
  const view = document.getElementById(id);
  view.classList.add('active');
  setTimeout(() => {
    const field = view.querySelector('input:not([type="checkbox"])');
    if (field) field.focus({ preventScroll: true });
  }, 80);
}

function hue(name) {
  let h = 0;
  for (const ch of String(name)) h = (h * 31 + ch.charCodeAt(0)) % 360;
  return h;
}

// The first whole character of a word: an emoji, a letter outside the Basic
// Multilingual Plane or a letter with its combining accents.
const graphemes = new Intl.Segmenter(undefined, { granularity: 'grapheme' });
const firstChar = (word) => graphemes.segment(word)[Symbol.iterator]().next().value.segment;

function initials(name) {
  const text = String(name).split(/\s+/).filter(Boolean).slice(0, 2)
    .map((word) => firstChar(word).toUpperCase()).join('');
  return text || '?';
}

function avatar(el, name) {
  const h = hue(name);
  el.textContent = initials(name);
  el.style.background = `linear-gradient(135deg, hsl(${h}, 55%, 55%), hsl(${(h + 40) % 360}, 60%, 38%))`;
  el.dataset.name = name;
}

// A logo that cannot be loaded shows the cup sign as well; the next render
// tries it again.
function logo(el, org) {
  if (org && typeof org.logo_url === 'string' && org.logo_url !== '') {
    el.innerHTML = `<img src="${esc(org.logo_url)}" alt="">`;
    const img = el.firstElementChild;
    img.addEventListener('error', () => {
      if (img.parentNode === el) el.textContent = '☕';
    });
  } else {
    el.textContent = '☕';
  }
}

function setError(id, msg) {
  $(id).textContent = msg === null || msg === undefined ? '' : String(msg);
}

// Removes a one-off animation class, forces a layout pass and adds it again.
function replay(el, cls) {
  el.classList.remove(cls);
  void el.offsetWidth;
  el.classList.add(cls);
}

async function busy(btn, fn) {
  const label = btn.textContent;
  btn.disabled = true;
  btn.textContent = 'Even geduld…';
  try {
    return await fn();
  } finally {
    btn.disabled = false;
    btn.textContent = label;
  }
}

function confirmTwice(btn, text) {
  if (btn.dataset.armed) return true;
  const label = btn.textContent;
  btn.dataset.armed = '1';
  btn.textContent = text;
  setTimeout(() => {
    delete btn.dataset.armed;
    btn.textContent = label;
  }, 3000);
  return false;
}

function renderIntro() {
  $('#intro').hidden = localStorage.getItem(INTRO_KEY) === '1';
}

// The online list. New names rebuild it; the same names keep their avatars and
// replay their pop, and only where it can be seen: every rebuild leaves the
// page's renderer holding the replaced avatars for a while, and a hidden page
// (two status snapshots per round) would pile them up.
let onlineShown = null;
function renderOnline(names) {
  const list = $('#online');
  $('#online-count').textContent = String(names.length);
  const key = JSON.stringify(names);
  if (key === onlineShown) {
    if (!document.hidden) {
      const avatars = list.querySelectorAll('.avatar');
      avatars.forEach((el) => { el.style.animationName = 'none'; });
      void list.offsetWidth;
      avatars.forEach((el) => { el.style.animationName = ''; });
    }
    return;
  }
  onlineShown = key;
  list.textContent = '';
  if (names.length === 0) {
    const empty = document.createElement('span');
    empty.className = 'empty';
    empty.textContent = 'Nog niemand online';
    list.appendChild(empty);
  }
  names.forEach((name, i) => {
    const el = document.createElement('div');
    el.className = 'avatar';
    el.style.animationDelay = `${i * 40}ms`;
    avatar(el, name);
    list.appendChild(el);
  });
}

// A hidden page gets no frames: it renders at once.
function render() {
  if (!snap || !(rendering || document.hidden)) return;
  rendering = true;
  renderSnap();
  if (document.hidden) finishMotion();
}

function renderSnap() {
  const live = snap.live || {};
  $('#version').textContent = `v${snap.version}`;
  if ($('#server').value === '') $('#server').placeholder = snap.server_url;

  if (!snap.configured) {
    if (current !== 'view-profile') show('view-code');
    if (snap.default_code && !defaultCodeUsed && codeInput.value === '' && current === 'view-code') {
      defaultCodeUsed = true;
      codeInput.value = snap.default_code;
      $('#code-form').requestSubmit();
    }
    return;
  }

  if (live.unverified) {
    $('#verify-email').textContent = (live.me && live.me.email) || 'je e-mailadres';
    show('view-verify');
    return;
  }

  if (current === null || ['view-code', 'view-profile', 'view-verify'].includes(current)) show('view-home');

  logo($('#home-logo'), live.org);
  $('#home-org').textContent = live.org ? live.org.name : (snap.org_code || '');

  const conn = $('#home-conn');
  conn.classList.toggle('connected', !!live.connected);
  conn.querySelector('span').textContent = live.connected ? 'Verbonden'
    : live.pending ? 'Wacht op bevestiging' : 'Verbinden…';

  if (live.pending) setError('#home-error', PENDING_TEXT);
  else if (pendingShown) setError('#home-error', '');
  pendingShown = !!live.pending;

  const cta = $('#cta');
  cta.disabled = !live.connected || !!live.round;
  cta.querySelector('.cta-text').textContent = live.round ? 'Ronde loopt…' : 'Zin in tiffel?';

  renderOnline(live.online || []);

  if (live.me) {
    avatar($('#me-avatar'), live.me.name);
    $('#me-name').textContent = live.me.name;
    $('#me-pref').textContent = `☕ ${live.me.preference}`;
    $('#verify-row').hidden = !!live.me.email_verified;
  }

  $('#t-sound').checked = !snap.muted;
  $('#t-auto').checked = !!snap.autostart;
}

// A page that nobody sees plays no one-off motion (a view's slide, the
// avatars' pop): its window opens on the finished state.
function finishMotion() {
  for (const motion of document.getAnimations()) {
    if (motion.effect.getComputedTiming().endTime !== Infinity) motion.finish();
  }
}

// The page's decorative loops rest while its window has no focus or is hidden
// (the user works elsewhere) and run again when it comes back.
// The focus comes from the events themselves: during a blur event
// document.hasFocus() may still answer true.
let windowFocused = document.hasFocus();
function updateStill() {
  document.documentElement.classList.toggle('still', document.hidden || !windowFocused);
}
window.addEventListener('focus', () => {
  windowFocused = true;
  updateStill();
});
window.addEventListener('blur', () => {
  windowFocused = false;
  updateStill();
});
document.addEventListener('visibilitychange', updateStill);
updateStill();

// Title bar
$('#tb-min').addEventListener('click', () => win.minimize());
$('#tb-close').addEventListener('click', () => win.hide());

// Suggestion chips
document.querySelectorAll('.chips').forEach((box) => {
  const field = document.getElementById(box.dataset.for);
  for (const pref of PREFS) {
    const chip = document.createElement('button');
    chip.type = 'button';
    chip.className = 'chip';
    chip.textContent = pref;
    chip.addEventListener('click', () => {
      field.value = pref;
      field.focus();
    });
    box.appendChild(chip);
  }
});

// Joining
codeInput.addEventListener('input', () => {
  const raw = codeInput.value.toUpperCase().replace(/[^A-Z0-9]/g, '');
  codeInput.value = raw.length > 3 ? `${raw.slice(0, 3)}-${raw.slice(3, 7)}` : raw;
  setError('#code-error', '');
});

$('#code-form').addEventListener('submit', async (e) => {
  e.preventDefault();
  const typed = $('#server').value.trim();
  if (!typed && !snap) return;
  const serverUrl = typed || snap.server_url;
  let org;
  try {
    org = await busy($('#code-btn'), () => invoke('lookup_org', { serverUrl, code: codeInput.value }));
  } catch (err) {
    setError('#code-error', errText(err));
    replay(codeInput, 'shake');
    return;
  }
  pendingOrg = { org, server: serverUrl };
  logo($('#found-logo'), org);
  $('#found-name').textContent = org.name;
  show('view-profile');
});

$('#profile-back').addEventListener('click', () => show('view-code'));

$('#profile-form').addEventListener('submit', async (e) => {
  e.preventDefault();
  if (!pendingOrg) return;
  setError('#profile-error', '');
  let result;
  try {
    result = await busy($('#profile-btn'), () => invoke('register', {
      serverUrl: pendingOrg.server,
      code: pendingOrg.org.code,
      name: $('#p-name').value,
      email: $('#p-email').value,
      preference: $('#p-pref').value,
    }));
  } catch (err) {
    setError('#profile-error', errText(err));
    return;
  }
  snap = result;
  render();
});

// Home
$('#cta').addEventListener('click', async () => {
  setError('#home-error', '');
  try {
    await invoke('start_round');
  } catch (err) {
    setError('#home-error', errText(err));
    return;
  }
  replay($('#cta'), 'sent');
});

$('#t-sound').addEventListener('change', (e) => invoke('set_muted', { muted: !e.target.checked }));
$('#t-auto').addEventListener('change', (e) => {
  invoke('set_autostart', { enabled: e.target.checked }).catch((err) => setError('#home-error', errText(err)));
});
$('#preview-btn').addEventListener('click', () => invoke('preview_cup'));

$('#intro-try').addEventListener('click', () => invoke('preview_cup'));
$('#intro-ok').addEventListener('click', () => {
  localStorage.setItem(INTRO_KEY, '1');
  renderIntro();
});
renderIntro();

$('#signout-btn').addEventListener('click', (e) => {
  if (confirmTwice(e.currentTarget, 'Zeker weten?')) invoke('sign_out');
});

$('#resend-btn').addEventListener('click', async (e) => {
  const btn = e.currentTarget;
  try {
    await invoke('resend_verification');
  } catch (err) {
    setError('#home-error', errText(err));
    return;
  }
  btn.textContent = 'Verstuurd ✓';
});

$('#verify-resend').addEventListener('click', async (e) => {
  const btn = e.currentTarget;
  setError('#verify-error', '');
  try {
    await busy(btn, () => invoke('resend_verification'));
  } catch (err) {
    setError('#verify-error', errText(err));
    return;
  }
  setError('#verify-error', 'Verstuurd. Kijk in je mail (en in je spam).');
});

$('#verify-restart').addEventListener('click', (e) => {
  if (confirmTwice(e.currentTarget, 'Zeker weten? Klik nog een keer')) invoke('sign_out');
});

$('#edit-btn').addEventListener('click', () => {
  const me = snap && snap.live && snap.live.me;
  if (!me) return;
  $('#e-name').value = me.name;
  $('#e-email').value = me.email;
  $('#e-pref').value = me.preference;
  setError('#edit-error', '');
  show('view-edit');
});

$('#edit-cancel').addEventListener('click', () => show('view-home'));

$('#edit-form').addEventListener('submit', async (e) => {
  e.preventDefault();
  try {
    await invoke('update_profile', {
      name: $('#e-name').value,
      email: $('#e-email').value,
      preference: $('#e-pref').value,
    });
  } catch (err) {
    setError('#edit-error', errText(err));
    return;
  }
  show('view-home');
});

// Core events
listen('tiffel://status', (payload) => {
  snap = payload;
  render();
});
listen('tiffel://server', (msg) => {
  if (msg && msg.type === 'error') setError('#home-error', msg.message);
});

invoke('get_state').then((state) => {
  snap = state;
  render();
});

// A view in the first frame would keep the window empty until every layer of
// that view is ready to be drawn; it comes in from the next frame instead.
requestAnimationFrame(() => requestAnimationFrame(() => {
  if (rendering) return;
  rendering = true;
  render();
}));
