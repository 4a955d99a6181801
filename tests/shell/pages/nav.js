'use strict';
// Tries to take its window away from the application origin when the event
// "probe://leave" names a way, and reports through the command "report".
const s = window.__SHELL__;
const report = (name, value) => s.core.invoke('report', { name, ok: true, value: value === undefined ? null : value });
const away = 'elsewhere://host/away.html';

// What the test reads back: this document's token and the drag events it saw.
window.probeToken = String(Math.random());
window.probeDrags = [];
for (const type of ['dragenter', 'dragover', 'drop']) {
  document.addEventListener(type, () => window.probeDrags.push(type), true);
}

s.event.listen('probe://ping', (ev) => report('ping', ev.payload));
s.event.listen('probe://leave', (ev) => {
  if (ev.payload === 'location') location.href = away;
  if (ev.payload === 'open') report('opened', window.open(away) === null ? 'null' : 'a window');
});
report('loaded', window.probeToken);
