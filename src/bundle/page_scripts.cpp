/*
 * Holds the page scripts as JavaScript source text and returns them in a fixed order: the bridge
 * first, then one small part per plug-in. Each part reads window.__SHELL__ and returns unchanged
 * when it is absent, so it relies on the bridge having run first. Each part adds its plug-in's
 * object as a frozen, non-writable property. Every method on that object only forwards to
 * core.invoke with a 'plugin:<name>|<command>' string.
 */
#include "bundle/page_scripts.hpp"

namespace tiffelo::bundle {
namespace {

// The bridge. A call goes to the native handler "shell" as JSON text
// {id, cmd, args}; the shell answers through __native.settle(id, ok, value) and
// delivers events through __native.dispatch(name, payload). The shell holds the
// events of a page until the page has parsed its document and every listener
// asked for so far is registered; the bridge then posts {ready: true}. The
// page's window label comes from window.__SHELL_WINDOW__, which the shell
// defines first.
constexpr const char* bridge = R"js((function () {
  'use strict';
  if (window.__SHELL__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.shell;
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let parsed = false;
  let listening = 0;  // listen calls not answered yet
  let readySent = false;

  function readyWhenSettled() {
    if (readySent || !parsed || listening > 0 || !handler) return;
    readySent = true;
    handler.postMessage(JSON.stringify({ ready: true }));
  }
  document.addEventListener('DOMContentLoaded', () => { parsed = true; readyWhenSettled(); }, { once: true });

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      if (!handler) { reject('the shell bridge is not available'); return; }
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      handler.postMessage(JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args }));
    });
  }

  function settle(id, ok, value) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value); else call.reject(value);
  }

  function dispatch(name, payload) {
    for (const [id, l] of [...listeners]) {
      if (l.event !== name) continue;
      try { l.handler({ event: name, id, payload }); } catch (e) { console.error(e); }
    }
  }

  const event = Object.freeze({
    async listen(name, handler) {
      listening++;
      try {
        const id = await invoke('plugin:event|listen', { event: name });
        listeners.set(id, { event: name, handler });
        return () => event.unlisten(name, id);
      } finally {
        listening--;
        readyWhenSettled();
      }
    },
    async unlisten(name, id) {
      listeners.delete(id);
      await invoke('plugin:event|unlisten', { event: name, eventId: id });
    },
    emit(name, payload) { return invoke('plugin:event|emit', { event: name, payload }); },
  });

  const label = (window.__SHELL_WINDOW__ && window.__SHELL_WINDOW__.label) || '';
  const currentWindow = Object.freeze({
    label,
    minimize() { return invoke('plugin:window|minimize', { label }); },
    hide() { return invoke('plugin:window|hide', { label }); },
    startDragging() { return invoke('plugin:window|start_dragging', { label }); },
    toggleMaximize() { return invoke('plugin:window|internal_toggle_maximize', { label }); },
  });

  const shell = {};
  const fixed = (obj, key, value, enumerable) =>
    Object.defineProperty(obj, key, { value, enumerable, writable: false, configurable: false });
  fixed(shell, 'core', Object.freeze({ invoke }), true);
  fixed(shell, 'event', event, true);
  fixed(shell, 'window', Object.freeze({ getCurrentWindow: () => currentWindow }), true);
  fixed(shell, '__native', Object.freeze({ settle, dispatch }), false);
  fixed(window, '__SHELL__', shell, false);

  // Drag region: a left press on an element that carries the attribute moves
  // the window; a double click toggles maximisation.
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute('data-shell-drag-region')) return;
    e.preventDefault();
    (e.detail === 2 ? currentWindow.toggleMaximize() : currentWindow.startDragging()).catch(() => {});
  }, true);
})();
)js";

// enable, disable and isEnabled pass no arguments, so invoke sends an empty object for each.
constexpr const char* autostart_part = R"js((function () {
  const s = window.__SHELL__;
  if (!s) return;
  Object.defineProperty(s, 'autostart', { enumerable: true, value: Object.freeze({
    enable: () => s.core.invoke('plugin:autostart|enable'),
    disable: () => s.core.invoke('plugin:autostart|disable'),
    isEnabled: () => s.core.invoke('plugin:autostart|is_enabled'),
  }) });
})();
)js";

// Each level builds a function that turns its message into a string, so numbers or objects arrive
// as text; the result is invoke's promise.
constexpr const char* log_part = R"js((function () {
  const s = window.__SHELL__;
  if (!s) return;
  const log = (level) => (message) => s.core.invoke('plugin:log|log', { level, message: String(message) });
  Object.defineProperty(s, 'log', { enumerable: true, value: Object.freeze({
    error: log('error'), warn: log('warn'), info: log('info'), debug: log('debug'), trace: log('trace'),
  }) });
})();
)js";

// All three methods coerce their argument to a string before sending it.
constexpr const char* opener_part = R"js((function () {
  const s = window.__SHELL__;
  if (!s) return;
  Object.defineProperty(s, 'opener', { enumerable: true, value: Object.freeze({
    openUrl: (url) => s.core.invoke('plugin:opener|open_url', { url: String(url) }),
    openPath: (path) => s.core.invoke('plugin:opener|open_path', { path: String(path) }),
    revealItemInDir: (path) => s.core.invoke('plugin:opener|reveal_item_in_dir', { path: String(path) }),
  }) });
})();
)js";

// exit sends code 0 when called without a code; relaunch maps to the shell's restart command.
constexpr const char* process_part = R"js((function () {
  const s = window.__SHELL__;
  if (!s) return;
  Object.defineProperty(s, 'process', { enumerable: true, value: Object.freeze({
    exit: (code) => s.core.invoke('plugin:process|exit', { code: code === undefined ? 0 : code }),
    relaunch: () => s.core.invoke('plugin:process|restart'),
  }) });
})();
)js";

// check, download, install and downloadAndInstall each forward with an empty argument object and
// return invoke's promise.
constexpr const char* updater_part = R"js((function () {
  const s = window.__SHELL__;
  if (!s) return;
  Object.defineProperty(s, 'updater', { enumerable: true, value: Object.freeze({
    check: () => s.core.invoke('plugin:updater|check'),
    download: () => s.core.invoke('plugin:updater|download'),
    install: () => s.core.invoke('plugin:updater|install'),
    downloadAndInstall: () => s.core.invoke('plugin:updater|download_and_install'),
  }) });
})();
)js";

}  // namespace

// The order matters: the bridge must come first, because every later part returns early when
// window.__SHELL__ is missing.
PageScripts make_page_scripts() {
    return {{bridge, autostart_part, log_part, opener_part, process_part, updater_part}};
}

}  // namespace tiffelo::bundle
