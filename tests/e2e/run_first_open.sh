#!/usr/bin/env bash
# The main window's first open after a start in the background, with the real
# tiffelo on the X display of scripts/test: a configured home and a local
# server; tiffelo starts with --autostart and stays hidden until it is
# connected and its pages have their state; then a second launch brings up the
# main window. Its frames from the map on, as the screen shows them, must hold
# the home view from the first one on, standing still: the organisation's logo
# box (the one pure white thing at the top of the view) in the same place in
# every frame.
#
#   run_first_open.sh TIFFELO SERVER FIRST_FRAMES ARTIFACTS [composited]
#
# With "composited" a compositing manager (xcompmgr) runs on the display; the
# frames are then grabbed as the compositor paints them.
set -euo pipefail

tiffelo=$1
server_bin=$2
first_frames=$3
artifacts=$4
composited=${5:-}
span_ms=1500

die() {
    echo "first-open: FAILED: $*" >&2
    exit 1
}
step() { echo "first-open: $*"; }

[[ -n ${DISPLAY:-} ]] || die "DISPLAY is not set (scripts/test starts Xvfb and sets it)"
for tool in xdotool xprop xwininfo convert xdpyinfo python3; do
    command -v "$tool" >/dev/null || die "$tool is not installed (scripts/setup installs it)"
done
[[ -z $composited ]] || command -v xcompmgr >/dev/null || die "xcompmgr is not installed"
xdpyinfo >/dev/null 2>&1 || die "cannot open the X display $DISPLAY"
for f in "$tiffelo" "$server_bin" "$first_frames"; do [[ -x $f ]] || die "missing $f"; done

rm -rf "$artifacts"
mkdir -p "$artifacts"
# shellcheck source=common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
private_home tiffelo-first-open
mkdir -p "$work/frames"

app_pid=
server_pid=
frames_pid=
compositor_pid=
cleanup() {
    [[ -n $frames_pid ]] && kill "$frames_pid" 2>/dev/null || true
    [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null || true
    [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
    [[ -n $compositor_pid ]] && kill "$compositor_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

srv() {
    echo "$1" >&"${server[1]}"
    local reply
    read -r -t 60 -u "${server[0]}" reply || die "the server did not answer '$1'"
    [[ $reply == ok* ]] || die "server: $1: $reply"
}

if [[ -n $composited ]]; then
    start_compositor "$artifacts/xcompmgr.log"
    step "compositing manager running"
fi

# ---------------------------------------------------------------- hidden start
coproc server { exec "$server_bin"; }
server_pid=$server_PID
read -r -t 10 -u "${server[0]}" first || die "the server did not start"
port=${first#port }
[[ $port =~ ^[0-9]+$ ]] || die "the server said '$first'"

mkdir -p "$XDG_CONFIG_HOME/com.tiffelo.desktop"
cat >"$XDG_CONFIG_HOME/com.tiffelo.desktop/settings.json" <<EOF
{"server_url":"http://127.0.0.1:$port","org_code":"ABC-1234","token":"first-open-token","muted":true,"volume":0.8}
EOF
"$tiffelo" --autostart >"$artifacts/tiffelo.log" 2>&1 &
app_pid=$!
srv wait_session
# The status with the organisation goes to the main page, then to the cup
# page, which loads once the main page has loaded and puts the logo into its
# label: the logo's request means that the main page has its state.
srv wait_logo
step "connected; the pages have their state"
[[ -z $(xdotool search --onlyvisible --name '^Tiffelo$' 2>/dev/null) ]] || die "the main window shows after a start with --autostart"

# The main window: of the windows named so, the one that shows a page (not
# the toolkit's hidden leader, not the tray icon's).
main=
for w in $(xdotool search --name '^Tiffelo$' 2>/dev/null); do
    info=$(xwininfo -id "$w")
    [[ $info == *'"Tiffelo"'* && $info == *'Class: InputOutput'* ]] || continue
    (($(awk '/Width:/ { print $2 }' <<<"$info") >= 300)) && main=$w && break
done
[[ -n $main ]] || die "no main window"

# ---------------------------------------------------------------- opens
# The left and top widths of the main window's shadow around its page (only
# drawn under a compositing manager), as "LEFT TOP".
frame_extents() {
    xprop -id "$main" _GTK_FRAME_EXTENTS 2>/dev/null |
        sed -n 's/.*= *\([0-9]*\), *[0-9]*, *\([0-9]*\), *[0-9]*$/\1 \2/p'
}

# Keeps the frames numbered $2... of the open named $1 as PNGs in the
# artifacts.
keep_frames() {
    local name=$1 n
    shift
    for n; do
        [[ -f $(printf '%s/frames/%03d.ppm' "$work" "$n") ]] &&
            convert "$(printf '%s/frames/%03d.ppm' "$work" "$n")" "$(printf '%s/%s-%03d.png' "$artifacts" "$name" "$n")"
    done
    return 0
}

# Brings up the main window with a second launch and checks its frames from
# the map on. $1 names the open in the artifacts.
open_and_check() {
    local name=$1 frames ready word n us second left top screen=plain
    rm -f "$work"/frames/*
    exec {frames}< <(exec "$first_frames" "$main" "$work/frames" "$span_ms")
    frames_pid=$!
    read -r -t 10 -u "$frames" ready || die "first_frames did not start"
    [[ $ready == ready ]] || die "first_frames said '$ready'"
    set +e
    timeout 20 "$tiffelo" >"$artifacts/$name-launch.log" 2>&1
    second=$?
    set -e
    [[ $second == 0 ]] || die "the second launch ended with $second"
    local times=()
    word=
    while read -r -t 30 -u "$frames" word n us; do
        case $word in
            map) [[ $n == composited ]] && screen=composited ;;
            frame) times+=("$((us / 1000))") ;;
            done) break ;;
        esac
    done
    [[ $word == done ]] || die "first_frames ended early"
    exec {frames}<&-
    frames_pid=
    ((${#times[@]} > 0)) || die "$name: the main window drew nothing after its map"
    [[ $screen == composited || -z $composited ]] || die "$name: first_frames did not see the compositing manager"
    step "$name: ${#times[@]} frames in $span_ms ms ($screen), at ms after the map: ${times[*]:0:12} ..."

    read -r left top <<<"$(frame_extents)"
    convert "$work/frames/before.ppm" "$artifacts/$name-before.png"
    keep_frames "$name" 0 1 2 3 $((${#times[@]} - 1))
    # Until the program first draws, the screen shows the window black; under
    # a compositing manager it shows what was there before the map, until the
    # compositor first paints the window. From then on every frame must show
    # the home view's logo box (the one pure white thing at the view's top),
    # in the same place: no empty panel, no black, no slide.
    python3 - "$work/frames" "${#times[@]}" "${left:-0}" "${top:-0}" "$name" "$screen" "${times[@]}" <<'PY' ||
import sys

folder, count, left, top, name, screen = (sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]),
                                          sys.argv[5], sys.argv[6])
times = sys.argv[7:]

def read_ppm(path):
    parts = open(path, "rb").read().split(b"\n", 3)
    width, height = map(int, parts[1].split())
    return width, height, parts[3]

before = read_ppm(f"{folder}/before.ppm")

def look(path):
    """None for a window not drawn yet, else the box around the pure white
    pixels of the view's top (page coordinates), or () when there are none."""
    width, height, rgb = read_ppm(path)
    if (screen == "plain" and not any(rgb)) or (screen == "composited" and (width, height, rgb) == before):
        return None
    xs, ys = [], []
    for y in range(top + 44, min(top + 200, height)):
        row = y * width * 3
        for x in range(left, min(left + 460, width)):
            r, g, b = rgb[row + 3 * x:row + 3 * x + 3]
            if r >= 248 and g >= 248 and b >= 248:
                xs.append(x - left)
                ys.append(y - top)
    if not xs:
        return ()
    return (min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)

looks = [look(f"{folder}/{i:03d}.ppm") for i in range(count)]
print(f"first-open: {name}: logo box by frame: "
      + ", ".join(f"{i} ({times[i]} ms): {b}" for i, b in enumerate(looks) if i == 0 or b != looks[i - 1]))
drawn = [i for i, b in enumerate(looks) if b is not None]
if not drawn:
    sys.exit(f"first-open: {name}: the window was never drawn")
first = drawn[0]
box = looks[first]
if not box or not (40 <= box[2] <= 48 and 40 <= box[3] <= 48):
    sys.exit(f"first-open: {name}: the first frame drawn ({first}, {times[first]} ms after the map) shows no home view")
for i in range(first, count):
    if looks[i] != box:
        sys.exit(f"first-open: {name}: frame {i} ({times[i]} ms) has the logo box at {looks[i]}, not at {box}")
print(f"first-open: {name}: first drawn {times[first]} ms after the map, with the view; still for {count - first} frames")
PY
        {
            keep_frames "$name" $(seq 0 $((${#times[@]} - 1)))
            die "$name: the main window did not open on its finished view (frames in $artifacts)"
        }
}

open_and_check first-open

# A later open, for comparison: hidden by its own title bar's button.
read -r left top <<<"$(frame_extents)"
xdotool mousemove --window "$main" $((${left:-0} + 437)) $((${top:-0} + 22)) click 1 mousemove 0 0
for _ in $(seq 100); do [[ -z $(xdotool search --onlyvisible --name '^Tiffelo$') ]] && break; sleep 0.1; done
[[ -z $(xdotool search --onlyvisible --name '^Tiffelo$') ]] || die "the main window did not hide"
open_and_check later-open

kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=
step "passed; frames in $artifacts"
