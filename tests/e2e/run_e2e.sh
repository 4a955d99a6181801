#!/usr/bin/env bash
# End to end with the real tiffelo on the X display that scripts/test starts:
# a fresh home, a local scripted server, and a person's clicks and keys
# (xdotool). Screenshots of every step go to the artifacts folder.
#
#   run_e2e.sh TIFFELO E2E_SERVER ARTIFACTS [composited]
#
# With "composited" a compositing manager (xcompmgr) runs on the display for
# the whole run, so the transparent windows are blended over the desktop.
set -euo pipefail

tiffelo=$1
server_bin=$2
artifacts=$3
composited=${4:-}

die() {
    echo "e2e: FAILED: $*" >&2
    exit 1
}
step() { echo "e2e: $*"; }

# ---------------------------------------------------------------- preconditions
[[ -n ${DISPLAY:-} ]] || die "DISPLAY is not set (scripts/test starts Xvfb and sets it)"
for tool in xdotool xprop import convert compare xdpyinfo; do
    command -v "$tool" >/dev/null || die "$tool is not installed (scripts/setup installs it)"
done
xdpyinfo >/dev/null 2>&1 || die "cannot open the X display $DISPLAY"
[[ -x $tiffelo ]] || die "no tiffelo binary at $tiffelo"
[[ -x $server_bin ]] || die "no test server at $server_bin"
if [[ -n $composited ]]; then
    command -v xcompmgr >/dev/null || die "xcompmgr is not installed (scripts/setup installs it)"
    command -v python3 >/dev/null || die "python3 is not installed"
fi

rm -rf "$artifacts"
mkdir -p "$artifacts"
# shellcheck source=common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
private_home tiffelo-e2e
# A steady caret, so a field that holds still looks the same from one look to the next.
mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
printf '[Settings]\ngtk-cursor-blink=false\n' >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"

app_pid=
server_pid=
compositor_pid=
cleanup() {
    [[ -n $compositor_pid ]] && kill "$compositor_pid" 2>/dev/null || true
    [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null || true
    [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# ---------------------------------------------------------------- helpers
shot() {
    local file count
    count=$(find "$artifacts" -name '*.png' | wc -l)
    file=$(printf '%s/%02d-%s.png' "$artifacts" "$((count + 1))" "$1")
    import -window root "$file"
    echo "$file"
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local seconds=$1
    shift
    local end=$((SECONDS + seconds))
    until "$@"; do
        ((SECONDS < end)) || return 1
        sleep 0.2
    done
}

# The visible window whose title is exactly $1.
visible_window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
window_shown() { [[ -n $(visible_window "$1") ]]; }
window_gone() { [[ -z $(visible_window "$1") ]]; }
geometry() { xdotool getwindowgeometry --shell "$1"; }

# A picture of a region (WxH+X+Y) of the screen.
grab() { import -window root -crop "$2" +repage "$1"; }
# Alike but for the slow drift of the background glow and the steam.
same_picture() {
    local diff
    diff=$(compare -metric AE -fuzz 12% "$1" "$2" null: 2>&1 || true)
    [[ ${diff%% *} == 0 ]]
}
# Where the page starts inside a window: a window that draws its shadow in a
# border around the page (under a compositor) says how wide in
# _GTK_FRAME_EXTENTS (left, right, top, bottom). Prints "left top".
page_inset() {
    local extents
    extents=$(xprop -id "$1" _GTK_FRAME_EXTENTS 2>/dev/null |
        sed -n 's/.*= *\([0-9]*\), *[0-9]*, *\([0-9]*\), *[0-9]*$/\1 \2/p')
    echo "${extents:-0 0}"
}
# A region of a window's page, the offsets relative to the page's top left corner.
region_of() {
    local window=$1 size=$2 dx=$3 dy=$4 X Y WIDTH HEIGHT SCREEN WINDOW left top
    eval "$(geometry "$window")"
    read -r left top <<<"$(page_inset "$window")"
    echo "$size+$((X + left + dx))+$((Y + top + dy))"
}
# Waits until the region has painted its answer: it differs from the picture
# $2 (when given), shows a page rather than an empty window, and looks the same
# three times in a row.
painted() {
    local region=$1 before=${2:-} end=$((SECONDS + 30)) still=0
    local last=$work/look-last.png now=$work/look-now.png
    grab "$last" "$region"
    while ((still < 2)); do
        ((SECONDS < end)) || return 1
        sleep 0.2
        grab "$now" "$region"
        if same_picture "$last" "$now" && { [[ -z $before ]] || ! same_picture "$before" "$now"; } &&
            (($(convert "$now" -format %k info:) > 16)); then
            still=$((still + 1))
        else
            still=0
        fi
        mv "$now" "$last"
    done
}

# Clicks at a point of the main window, as a person would. X hands the page
# its clicks and keys in order, so the next one waits for nothing.
click() {
    xdotool mousemove --window "$main" $(($1 + page_left)) $(($2 + page_top)) click 1
}
# Clicks into a field, empties it and types at a person's pace, then waits
# until the field shows what was typed.
fill() {
    local field before=$work/field-before.png
    field=$(region_of "$main" 460x60 0 $(($2 - 30)))
    grab "$before" "$field"
    click "$1" "$2"
    xdotool key ctrl+a BackSpace
    xdotool type --delay 120 "$3"
    painted "$field" "$before" || die "the field at $1,$2 does not show '$3'"
}

# One command to the server; its answer line must start with "ok".
srv() {
    echo "$1" >&"${server[1]}"
    local reply
    read -r -t 60 -u "${server[0]}" reply || die "the server did not answer '$1'"
    [[ $reply == ok* ]] || die "server: $1: $reply"
    echo "${reply#ok }"
}

# Waits until the server has received a request that contains $1.
wait_request() {
    local end=$((SECONDS + 20)) requests
    while :; do
        requests=$(srv requests)
        [[ $requests == *"$1"* ]] && return 0
        ((SECONDS < end)) || die "$2 (the server got:$requests)"
        sleep 0.5
    done
}

# Whether two screenshots differ within a region (WxH+X+Y).
region_changed() {
    convert "$1" -crop "$3" +repage "$work/before.png"
    convert "$2" -crop "$3" +repage "$work/after.png"
    local diff
    diff=$(compare -metric AE "$work/before.png" "$work/after.png" null: 2>&1 || true)
    [[ ${diff%% *} != 0 ]]
}

# The box (WxH+X+Y, relative to the region WxH+X+Y given as $3) that holds
# every pixel where two screenshots differ; empty when they agree there.
changed_box() {
    local diff=("$1" "$2" -crop "$3" +repage -compose difference -composite -colorspace gray -threshold 3%)
    [[ $(convert "${diff[@]}" -format '%[fx:maxima]' info:) == 0 ]] && return
    convert "${diff[@]}" -format '%@' info:
}

# The pixels of two screenshots that differ outside the rounded corners
# (radius $4) of the page region WxH+X+Y given as $3, where nothing of the
# page may ever show; prints "x,y" of each, empty when none.
corner_changes() {
    local size=${3%%+*} origin=${3#*+} radius=$4
    local w=${size%x*} h=${size#*x} x=${origin%+*} y=${origin#*+} corner
    for corner in "0 0" "$((w - radius)) 0" "0 $((h - radius))" "$((w - radius)) $((h - radius))"; do
        read -r cx cy <<<"$corner"
        paste -d' ' \
            <(convert "$1" -crop "${radius}x${radius}+$((x + cx))+$((y + cy))" +repage txt:- | sed 1d) \
            <(convert "$2" -crop "${radius}x${radius}+$((x + cx))+$((y + cy))" +repage txt:- | sed 1d) |
            python3 -c '
import re, sys
r, left, top = float(sys.argv[1]), sys.argv[2] == "0", sys.argv[3] == "0"
for line in sys.stdin:
    px, py = map(int, line.split(":", 1)[0].split(","))
    # distance from the centre of the corner arc, outside it by half a pixel
    dx = r - px - 0.5 if left else px + 0.5
    dy = r - py - 0.5 if top else py + 0.5
    if dx * dx + dy * dy > (r + 0.5) ** 2:
        one, two = re.findall(r"#[0-9A-F]{6}", line)[:2]
        if one != two:
            print(f"{px},{py}")
' "$radius" "$cx" "$cy"
    done
}

if [[ -n $composited ]]; then
    start_compositor "$artifacts/xcompmgr.log"
    step "compositing manager running"
fi

# ---------------------------------------------------------------- the server
coproc server { exec "$server_bin"; }
server_pid=$server_PID
read -r -t 10 -u "${server[0]}" first || die "the test server did not start"
port=${first#port }
[[ $port =~ ^[0-9]+$ ]] || die "the test server said '$first'"
step "server on port $port"

# ---------------------------------------------------------------- start
"$tiffelo" >"$artifacts/tiffelo.log" 2>&1 &
app_pid=$!
wait_for 60 window_shown Tiffelo || die "the main window did not appear"
main=$(visible_window Tiffelo)
eval "$(geometry "$main")"
X_MAIN=$X Y_MAIN=$Y
read -r page_left page_top <<<"$(page_inset "$main")"
main_form=$(region_of "$main" 460x260 0 220)
painted "$main_form" || die "the join page did not paint"
step "main window ${WIDTH}x${HEIGHT} at $X,$Y"
join_page=$(shot join-page)
# Give the window the keyboard: the first click only focuses it.
click 230 300
# The local server first, so that nothing here talks to the default one.
click 230 679  # "Ander serveradres"
fill 230 656 "http://127.0.0.1:$port"
before_link=$(shot server-typed)

# ---------------------------------------------------------------- launch link
# A second launch hands its link over to the first process and ends with 0;
# the join page takes the code (and looks it up at once: unknown here).
set +e
timeout 20 "$tiffelo" "tiffelo://join/xyz-987" >"$artifacts/second-launch.log" 2>&1
second=$?
set -e
[[ $second == 0 ]] || die "the second launch ended with $second"
kill -0 "$app_pid" 2>/dev/null || die "the first process ended after the second launch"
wait_request "lookup_org:GET:/api/orgs/XYZ-987" "the link's code was not looked up"
convert "$before_link" -crop "$main_form" +repage "$work/link-before.png"
painted "$main_form" "$work/link-before.png" || die "the join page did not take the link's code"
link_page=$(shot link-code-on-join-page)
region_changed "$before_link" "$link_page" 300x60+$((X + page_left + 80))+$((Y + page_top + 337)) ||
    die "the join page does not show the link's code"

# ---------------------------------------------------------------- join
fill 230 367 "abc-1234"
shot code-typed >/dev/null
grab "$work/code-page.png" "$main_form"
click 230 456  # "Zoeken"
wait_request "lookup_org:GET:/api/orgs/ABC-1234" "no look-up of ABC-1234 reached the server"
painted "$main_form" "$work/code-page.png" || die "the profile page did not come"
shot profile-page >/dev/null

# ---------------------------------------------------------------- register
fill 230 228 "Anna"
fill 230 308 "anna@example.org"
fill 230 388 "cappuccino"
shot profile-filled >/dev/null
main_top=$(region_of "$main" 460x250 0 100)
grab "$work/profile-top.png" "$main_top"
click 230 535  # "Klaar, aan de tiffel!"
wait_request "register:POST:/api/orgs/ABC-1234/register" "no registration reached the server"
srv wait_session >/dev/null
painted "$main_top" "$work/profile-top.png" || die "the home page did not come"
home=$(shot home)
[[ -f $XDG_CONFIG_HOME/com.tiffelo.desktop/settings.json ]] || die "registering stored no settings"

# ---------------------------------------------------------------- a round
srv round >/dev/null
wait_for 60 window_shown 'Tiffelo!' || die "the cup window did not appear"
cup=$(visible_window 'Tiffelo!')
# The question has slid in once its buttons hold still (their left, beside the steam).
painted "$(region_of "$cup" 140x60 0 250)" || die "the cup window shows no question"
eval "$(geometry "$cup")"
step "cup window ${WIDTH}x${HEIGHT} at $X,$Y"
screen=$(xdpyinfo | awk '/dimensions:/{print $2}')
(( X + WIDTH == ${screen%x*} - 16 && Y + HEIGHT == ${screen#*x} )) ||
    die "the cup window is not at the bottom right: ${WIDTH}x${HEIGHT}+$X+$Y on $screen"
question=$(shot cup-question)

# The left of the bubble, below the countdown ring and beside the steam.
cup_bubble=$(region_of "$cup" 140x130 0 160)
grab "$work/question.png" "$cup_bubble"
xdotool mousemove --window "$cup" 125 281 click 1  # "Ja, graag!"
vote=$(srv wait_vote)
[[ $vote == *'"yes":true'* && $vote == *'"round_id":"r1"'* ]] || die "the server got the wrong vote: $vote"
painted "$cup_bubble" "$work/question.png" || die "the cup window did not take the vote"
voted=$(shot cup-voted)
# The waiting bubble is lower than the question's: where the question's top
# stood the window must show what lay there before it appeared, not the old
# bubble.
cup_region=${WIDTH}x${HEIGHT}+$X+$Y
question_box=$(changed_box "$home" "$question" "$cup_region")
[[ -n $question_box ]] || die "the cup window shows no question"
question_top=${question_box##*+}
voted_box=$(changed_box "$home" "$voted" "$cup_region")
[[ -n $voted_box ]] || die "the cup window shows nothing after the vote"
step "question drawn from row $question_top, the waiting bubble from row ${voted_box##*+} of the cup window"
band=${WIDTH}x40+$X+$((Y + question_top))
[[ -z $(changed_box "$home" "$voted" "$band") ]] ||
    die "the cup window still shows the question's bubble after the vote (rows $question_top to $((question_top + 40)))"

grab "$work/voted.png" "$cup_bubble"
srv finish >/dev/null
painted "$cup_bubble" "$work/voted.png" || die "the cup window shows no outcome"
outcome=$(shot outcome)
window_shown 'Tiffelo!' || die "the cup window went away before showing the outcome"
region_changed "$voted" "$outcome" "${WIDTH}x${HEIGHT}+$X+$Y" || die "the cup window shows no outcome"

# ---------------------------------------------------------------- corners
# The main window, through all its pages and its glows' drift, never paints
# outside its rounded corners: they show what they showed at the start.
main_page=460x720+$((X_MAIN + page_left))+$((Y_MAIN + page_top))
changes=$(corner_changes "$join_page" "$outcome" "$main_page" 22)
[[ -z $changes ]] || die "the main window painted outside its rounded corners: $(echo $changes | head -c 200)"
step "the main window's corners stayed clear"

# ---------------------------------------------------------------- a round the server lost
# A round is on the cup when the server restarts without it (as when the round
# ends while a laptop sleeps): the new session's hello carries no round, and
# the cup takes the dead round away and hides its window.
grab "$work/before-lost.png" "$cup_bubble"
srv round r2 >/dev/null
painted "$cup_bubble" "$work/before-lost.png" || die "the cup window shows no question for the round to be lost"
window_shown 'Tiffelo!' || die "the cup window is not shown with the round to be lost"
shot cup-round-to-lose >/dev/null
srv restart >/dev/null
srv wait_session >/dev/null
step "the server restarted without the round; the program is back"
wait_for 15 window_gone 'Tiffelo!' || die "the cup window still shows the round that the server no longer has"
lost=$(shot cup-round-lost)
[[ -z $(changed_box "$home" "$lost" "$cup_region") ]] ||
    die "where the cup window stood the screen does not show what it showed before the rounds"

# ---------------------------------------------------------------- stop
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=
step "passed; screenshots in $artifacts"
