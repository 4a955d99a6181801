#!/bin/sh
# Runs a command on a private X display of PROBE_SCREEN pixels (1280x800 when
# unset; the probe announces the work area itself when PROBE_WORK_AREA is set),
# with a compositing manager when PROBE_COMPOSITOR is set.
# Xvfb picks a free display.
tmp=$(mktemp)
Xvfb -displayfd 3 -screen 0 "${PROBE_SCREEN:-1280x800}x24" -nolisten tcp 3>"$tmp" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -f "$tmp"' EXIT
# Xvfb writes the number once it serves; a loaded machine may take seconds.
for _ in $(seq 1200); do
  [ -s "$tmp" ] && break
  kill -0 $xvfb 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$tmp" ]; then
  echo "FAIL no private X display"
  exit 1
fi
export DISPLAY=:$(head -n 1 "$tmp")
# PROBE_COMPOSITOR=1: a compositing manager runs on the display (the probe
# waits until it has taken the screen).
if [ -n "${PROBE_COMPOSITOR:-}" ]; then
  xcompmgr >/dev/null 2>&1 &
  compositor=$!
  trap 'kill $compositor $xvfb 2>/dev/null; rm -f "$tmp"' EXIT
fi
"$@"
