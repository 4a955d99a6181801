#!/bin/sh
# Runs a command in a headless Wayland session of its own (Weston) that also
# offers X11 through XWayland, as GNOME and KDE sessions do.
run=$(mktemp -d)
chmod 700 "$run"
log=$run/weston.log
XDG_RUNTIME_DIR=$run weston --backend=headless-backend.so --xwayland --socket=wayland-probe --idle-time=0 \
  >"$log" 2>&1 &
weston=$!
trap 'kill $weston 2>/dev/null; wait $weston 2>/dev/null; rm -rf "$run"' EXIT
# Weston says which X display its XWayland serves once both sockets are there.
for _ in $(seq 1200); do
  grep -q "xserver listening on display" "$log" && [ -S "$run/wayland-probe" ] && break
  kill -0 $weston 2>/dev/null || break
  sleep 0.05
done
x=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$log" | head -n 1)
if [ -z "$x" ] || [ ! -S "$run/wayland-probe" ]; then
  echo "FAIL weston with XWayland did not start:"
  cat "$log"
  exit 1
fi
XDG_RUNTIME_DIR=$run WAYLAND_DISPLAY=wayland-probe DISPLAY=$x "$@"
