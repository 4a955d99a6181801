'use strict';
// Exercises the bridge and reports every result through the command "report".
// On the way it hides its own window: only for scenarios that do not look at
// the windows.
const s = window.__SHELL__;
const report = (name, ok, value) =>
  s.core.invoke('report', { name, ok, value: value === undefined ? null : value });

async function attempt(name, cmd, args) {
  try {
    report(name, true, await s.core.invoke(cmd, args));
  } catch (e) {
    report(name, false, String(e));
  }
}

async function run() {
  report('label', true, s.window.getCurrentWindow().label);
  report('inline_blocked', window.inlineRan !== true);
  let replaced = false;
  try { s.core = null; } catch (e) { /* read-only */ }
  try { window.__SHELL__ = null; } catch (e) { /* read-only */ }
  replaced = window.__SHELL__ !== s || typeof s.core.invoke !== 'function';
  report('read_only', !replaced && ['autostart', 'log', 'opener', 'process', 'updater'].every((n) => n in s));
  // The policy header arrived when the engine refuses eval with the header's text.
  const violation = new Promise((resolve) => {
    document.addEventListener('securitypolicyviolation', (e) => resolve(e.originalPolicy), { once: true });
  });
  let evalRan = false;
  try { eval('1'); evalRan = true; } catch (e) { /* refused */ }
  report('policy', true, evalRan ? 'eval ran' : await violation);
  try {
    const key = 'probe.runs.' + s.window.getCurrentWindow().label;  // one counter per window
    const before = localStorage.getItem(key);
    localStorage.setItem(key, String(Number(before || 0) + 1));
    report('storage', true, { origin: location.origin, before });
  } catch (e) {
    report('storage', false, String(e));
  }
  await attempt('echo', 'echo', { text: 'hi', n: 2 });
  await attempt('args', 'needs_arg', { other: 1 });
  for (const cmd of ['plugin:window|show', 'plugin:window|set_position', 'plugin:autostart|enable',
    'plugin:autostart|is_enabled', 'plugin:log|log', 'plugin:Window|hide', 'nope', 'plugin:app|version',
    'plugin:window|hide']) {
    await attempt('call:' + cmd, cmd, {});
  }
  await attempt('path_join', 'plugin:path|join', { paths: ['a', 'b', '../c.txt'] });
  await attempt('path_basename', 'plugin:path|basename', { path: '/x/y.txt', ext: '.txt' });
  await attempt('image_new', 'plugin:image|new', {});
  await attempt('open_url', 'plugin:opener|open_url', { url: 'https://example.com/a?b=1&c=$(id);x' });
  await attempt('open_file', 'plugin:opener|open_url', { url: 'file:///etc/passwd' });
  await attempt('open_path', 'plugin:opener|open_path', { path: '/etc' });
  for (const [name, path] of [['reveal', '/proc/version'], ['reveal_in_file', '/proc/version/x'],
    ['reveal_missing', '/no/such/folder/x'], ['reveal_relative', 'proc/version'], ['reveal_root', '/']]) {
    await attempt(name, 'plugin:opener|reveal_item_in_dir', { path });
  }
  await attempt('inner_position', 'plugin:window|inner_position', {});
  await attempt('outer_position', 'plugin:window|outer_position', {});
  // A dropped call stays unanswered: calls are answered in order, so a later
  // answer comes after any answer to the dropped one.
  let settled = false;
  s.core.invoke('drop').then(() => { settled = true; }, () => { settled = true; });
  await s.core.invoke('echo', {});
  report('dropped', !settled);
  await s.event.listen('probe://ping', (ev) => report('event', true, ev.payload));
  report('ready', true);
}
run();
