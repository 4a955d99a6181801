#!/usr/bin/env bash
# Desktop benchmark: the real tiffelo under its own Xvfb, with a fresh home
# and the scripted local server, beside a bare GTK window with one WebKit view
# (the floor of this stack) in the same run. Prints every figure with the
# floor and the ratio. CPU is user + system time of a process and all its
# descendants (/proc/PID/stat), memory the private bytes of smaps_rollup, and
# growth its anonymous bytes: the private bytes of a process also count the
# clean pages of shared libraries that no other process maps at the moment,
# so they jump when another WebKit program on the machine starts or ends.
#
#   bench/run_desktop.sh [BUILD_DIR]      (default: build)
#
# SECONDS_PER_STATE (default 60) sets how long each CPU figure is measured,
# ROUNDS (default 300) how many rounds the growth figure runs, DISPLAY_NUMBER
# (default 99) the Xvfb display.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
span=${SECONDS_PER_STATE:-60}
rounds=${ROUNDS:-300}
display=:${DISPLAY_NUMBER:-99}
tiffelo=$build/bin/tiffelo
server_bin=$build/bin/e2e_server
xwatch=$build/bin/xwatch
bare=$build/bin/bare_window

die() {
    echo "bench: $*" >&2
    exit 1
}
for f in "$tiffelo" "$server_bin" "$xwatch" "$bare"; do [[ -x $f ]] || die "missing $f (build first)"; done
for tool in Xvfb xdotool dbus-run-session; do command -v "$tool" >/dev/null || die "$tool is not installed"; done

if [[ ${BENCH_INNER:-} != 1 ]]; then
    Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null || true' EXIT
    for _ in $(seq 50); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    DISPLAY=$display BENCH_INNER=1 dbus-run-session -- "$0" "$@"
    exit
fi

work=$(mktemp -d /tmp/tiffelo-bench.XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# ---------------------------------------------------------------- /proc
descendants() {  # PID and every process below it
    local all=("$1") i=0 p
    while ((i < ${#all[@]})); do
        for p in $(awk -v parent="${all[i]}" '$4 == parent { print $1 }' /proc/[0-9]*/stat 2>/dev/null); do
            all+=("$p")
        done
        ((i += 1))
    done
    echo "${all[@]}"
}
pid_ticks() {  # "PID TICKS" (user + system clock ticks) for every process of PID's tree
    local p
    for p in $(descendants "$1"); do
        # The name may hold spaces: count the fields from the end of "(name)".
        local stat
        stat=$(cat "/proc/$p/stat" 2>/dev/null) || continue
        read -r -a g <<<"${stat##*) }"
        echo "$p $((g[11] + g[12]))"
    done
}
rollup_kb() {  # the fields of PID's smaps_rollup whose names match the pattern, summed
    awk -v name="$2" '$1 ~ name { s += $2 } END { print s + 0 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0
}
private_kb() { rollup_kb "$1" '^Private_(Clean|Dirty):$'; }  # private memory of one process
anon_kb() { rollup_kb "$1" '^Anonymous:$'; }                  # anonymous memory of one process
tree_private_kb() {
    local sum=0 p
    for p in $(descendants "$1"); do ((sum += $(private_kb "$p"))); done
    echo "$sum"
}
hz=$(getconf CLK_TCK)
cpu_over_span() {  # seconds of CPU that PID's tree uses during the span
    # Per process, so that one which ends or starts in between does not
    # count its whole life.
    local -A before
    local p t sum=0
    while read -r p t; do before[$p]=$t; done < <(pid_ticks "$1")
    sleep "$span"
    while read -r p t; do
        [[ -n ${before[$p]:-} ]] && ((sum += t - before[$p]))
    done < <(pid_ticks "$1")
    awk -v t="$sum" -v hz="$hz" 'BEGIN { printf "%.2f", t / hz }'
}

rows=()
row() {  # figure, program, floor, unit, goal
    local ratio="-"
    [[ $3 != - ]] && ratio=$(awk -v a="$2" -v b="$3" 'BEGIN { printf (b > 0 ? "%.2fx" : "-"), a / b }')
    rows+=("$(printf '%-52s %12s %12s %8s   %s' "$1" "$2 $4" "$3 $4" "$ratio" "$5")")
    echo "bench: $1: $2 $4 (floor $3)" >&2
}

# ---------------------------------------------------------------- the floor
export HOME=$work/bare-home XDG_CONFIG_HOME=$work/bare-home/.config XDG_DATA_HOME=$work/bare-home/.local/share
export XDG_CACHE_HOME=$work/bare-home/.cache XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
exec {bw}< <(exec "$xwatch" launch Bare -- "$bare" 2>"$work/bare.log")
read -r _ bare_pid <&$bw
pids+=("$bare_pid")
read -r _ bare_map _ bare_paint <&$bw
sleep 5
bare_cpu=$(cpu_over_span "$bare_pid")
bare_mem=$(tree_private_kb "$bare_pid")
xdotool search --name '^Bare$' windowunmap --sync >/dev/null
sleep 5
bare_hidden_cpu=$(cpu_over_span "$bare_pid")
kill "$bare_pid"
echo "bench: floor measured" >&2

# ---------------------------------------------------------------- tiffelo
coproc server { exec "$server_bin"; }
pids+=("$server_PID")
read -r -u "${server[0]}" first
port=${first#port }
srv() {
    echo "$1" >&"${server[1]}"
    local reply
    read -r -t 60 -u "${server[0]}" reply || die "the server did not answer '$1'"
    [[ $reply == ok* ]] || die "server: $1: $reply"
}

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$XDG_CONFIG_HOME/com.tiffelo.desktop"
cat >"$XDG_CONFIG_HOME/com.tiffelo.desktop/settings.json" <<EOF
{"server_url":"http://127.0.0.1:$port","org_code":"ABC-1234","token":"bench-token","muted":false,"volume":0.8}
EOF
exec {tw}< <(exec "$xwatch" launch Tiffelo -- "$tiffelo" 2>"$work/tiffelo.log")
read -r _ app_pid <&$tw
pids+=("$app_pid")
read -r _ app_map _ app_paint <&$tw
srv wait_session
main=$(xdotool search --onlyvisible --name '^Tiffelo$' | head -1)
[[ -n $main ]] || die "the main window is not shown"
sleep 5

row "exec -> main window mapped (ms)" $((app_map / 1000)) $((bare_map / 1000)) "" ""
row "exec -> first painted content (ms)" $((app_paint / 1000)) $((bare_paint / 1000)) "" "goal <= 1.5x"

xdotool windowfocus --sync "$main"
# Frames a window gets drawn while a CPU figure is measured, a second.
frames_during_span() {  # window, file for the figure
    "$xwatch" frames "$1" "$span" | awk -v s="$span" '{ printf "%.1f", $1 / s }' >"$2"
}
frames_during_span "$main" "$work/main.fps" &
fps_pid=$!
row "CPU over ${span}s, main shown and focused (s)" "$(cpu_over_span "$app_pid")" "$bare_cpu" "" "goal: half of before"
wait "$fps_pid"
row "frames a second, main shown and focused" "$(cat "$work/main.fps")" - "" ""
"$xwatch" unfocus
row "CPU over ${span}s, main shown, not focused (s)" "$(cpu_over_span "$app_pid")" "$bare_cpu" "" \
    "goal <= $(awk -v s="$span" 'BEGIN { print s * 0.05 }') s (5% of a core)"
row "private memory, all processes, main shown (MB)" "$(($(tree_private_kb "$app_pid") / 1024))" \
    "$((bare_mem / 1024))" "" "goal <= 1.3x"

# Microseconds from sending round_started (round ID) to the cup window's map.
cup_round_trip() {
    local mw sent mapped
    exec {mw}< <(exec "$xwatch" map 'Tiffelo!')
    read -r _ <&$mw
    sent=${EPOCHREALTIME/./}
    srv "round $1"
    read -r -t 30 mapped <&$mw || die "the cup window did not map"
    exec {mw}<&-
    echo $((mapped - sent))
}
ms() { awk -v d="$1" 'BEGIN { printf "%.1f", d / 1000 }'; }
# Closes the cup window as its window manager would, and waits until it is gone.
close_cup() {
    local cup
    cup=$(xdotool search --onlyvisible --name '^Tiffelo!$' | head -1)
    [[ -n $cup ]] && "$xwatch" close "$cup"
    for _ in $(seq 100); do [[ -z $(xdotool search --onlyvisible --name '^Tiffelo!$') ]] && break; sleep 0.1; done
    [[ -z $(xdotool search --onlyvisible --name '^Tiffelo!$') ]] || die "the cup window is still shown"
}

# One round: the cup window's round trip, then its cost while it shows.
trip=$(cup_round_trip b0)  # on its own line, so that a failure ends the run
row "round_started sent -> cup window mapped (ms)" "$(ms "$trip")" - "" "goal <= 20 ms"
sleep 3
frames_during_span "$(xdotool search --onlyvisible --name '^Tiffelo!$' | head -1)" "$work/cup.fps" &
fps_pid=$!
row "CPU over ${span}s, cup shown in a round (s)" "$(cpu_over_span "$app_pid")" "$bare_cpu" "" "goal: half of before"
wait "$fps_pid"
row "frames a second, cup shown in a round" "$(cat "$work/cup.fps")" - "" ""
srv "finish b0"

# Both hidden: the main page's own hide button, and a close request to the cup
# window as its window manager would send. (Unmapping it behind the toolkit's
# back would leave a window that the program takes for shown and never maps
# again: its page would keep working for nobody.)
xdotool mousemove --window "$main" 437 22 click 1
close_cup
for _ in $(seq 100); do [[ -z $(xdotool search --onlyvisible --name '^Tiffelo!?$') ]] && break; sleep 0.1; done
[[ -z $(xdotool search --onlyvisible --name '^Tiffelo!?$') ]] || die "a window is still shown"
sleep 5
row "CPU over ${span}s, both windows hidden (s)" "$(cpu_over_span "$app_pid")" "$bare_hidden_cpu" "" "goal <= 2x"
row "private memory, all processes, hidden (MB)" "$(($(tree_private_kb "$app_pid") / 1024))" \
    "$((bare_mem / 1024))" "" "goal <= 1.3x"
webs=$(for p in $(descendants "$app_pid"); do grep -l WebKitWebProc "/proc/$p/comm" 2>/dev/null; done | wc -l)
row "web processes" "$webs" 1 "" "goal: one for both views"

# The round trip from the tray, as a user meets it: both windows hidden and
# the program idle for a while before each round.
trips=()
for i in 1 2 3 4 5; do
    sleep 5
    trip=$(cup_round_trip "t$i")
    trips+=("$trip")
    srv "finish t$i"
    close_cup
done
mapfile -t trips < <(printf '%s\n' "${trips[@]}" | sort -n)
row "the same from the tray, median of 5 (ms)" "$(ms "${trips[2]}")" - "" "goal <= 20 ms"
row "the same from the tray, slowest of 5 (ms)" "$(ms "${trips[4]}")" - "" ""

# Growth: every process after the first round and after the rest.
srv "round g1"
srv "finish g1"
sleep 5
declare -A first_kb
for p in $(descendants "$app_pid"); do first_kb[$p]=$(anon_kb "$p"); done
for i in $(seq 2 "$rounds"); do
    srv "round g$i"
    sleep 0.1
    srv "finish g$i"
    sleep 0.1
done
sleep 10
for p in "${!first_kb[@]}"; do
    [[ -r /proc/$p/comm ]] || continue
    row "growth after $rounds rounds, $(cat "/proc/$p/comm") $p (MB)" \
        "$(awk -v a="$(anon_kb "$p")" -v b="${first_kb[$p]}" 'BEGIN { printf "%+.1f", (a - b) / 1024 }')" - "" \
        "goal within 5 MB"
done

echo
printf '%-52s %12s %12s %8s   %s\n' figure tiffelo floor ratio goal
for r in "${rows[@]}"; do echo "$r"; done
