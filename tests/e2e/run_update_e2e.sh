#!/usr/bin/env bash
# End to end: a copy of the test build of tiffelo (the update test's public
# key) runs as a portable program in a temporary folder, finds version 99.0.0
# on its own https server after its first 20 s wait, checks the signature,
# swaps itself and starts the new program with "--relaunch". The build's own
# files are never touched.
#
#   run_update_e2e.sh TIFFELO_TESTKEY UPDATE_SERVER KEY_DIR
set -euo pipefail

tiffelo=$1
server_bin=$2
key_dir=$3

die() {
    echo "update e2e: FAILED: $*" >&2
    [[ -f ${log:-/nonexistent} ]] && sed 's/^/  tiffelo: /' "$log" >&2
    exit 1
}
step() { echo "update e2e: $*"; }

[[ -n ${DISPLAY:-} ]] || die "DISPLAY is not set (scripts/test starts Xvfb and sets it)"
for tool in minisign desktop-file-validate cmp; do
    command -v "$tool" >/dev/null || die "$tool is not installed (scripts/setup installs it)"
done
[[ -x $tiffelo ]] || die "no test build of tiffelo at $tiffelo"
[[ -x $server_bin ]] || die "no update server at $server_bin"
[[ -f $key_dir/update.key ]] || die "no test key in $key_dir"

# shellcheck source=common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
private_home tiffelo-update-e2e
mkdir -p "$work/app"
log=$work/tiffelo.log

app_pid=
cleanup() {
    [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null || true
    [[ -n ${server_PID:-} ]] && kill "$server_PID" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < end)) || return 1
        sleep 0.2
    done
}

# ---------------------------------------------------------------- the update
cp "$tiffelo" "$work/app/tiffelo"
# The new program notes how it was started, then ends.
cat > "$work/new-program" <<'PROGRAM'
#!/bin/sh
echo "$0 $*" > "$(dirname "$0")/../started.tmp"
mv "$(dirname "$0")/../started.tmp" "$(dirname "$0")/../started"
PROGRAM
minisign -S -s "$key_dir/update.key" -m "$work/new-program" -x "$work/new-program.minisig" \
    -t "tiffelo 99.0.0" </dev/null >/dev/null || die "signing the update failed"

coproc server { exec "$server_bin" "$work/ca.pem" "$work/new-program" "$work/new-program.minisig"; }
read -r -t 60 first <&"${server[0]}" || die "the update server did not start"
port=${first#port }
[[ $port =~ ^[0-9]+$ ]] || die "the update server said '$first'"
step "server on https://localhost:$port"

mkdir -p "$XDG_CONFIG_HOME/com.tiffelo.desktop"
printf '{"server_url":"https://localhost:%s/","org_code":"ABC-1234","token":"e2e-token"}\n' "$port" \
    > "$XDG_CONFIG_HOME/com.tiffelo.desktop/settings.json"

SSL_CERT_FILE=$work/ca.pem "$work/app/tiffelo" > "$log" 2>&1 &
app_pid=$!
started_at=$SECONDS
step "tiffelo started (pid $app_pid), waiting for its first check"

# A portable build writes its applications entry at start.
entry=$XDG_DATA_HOME/applications/Tiffelo.desktop
wait_for 30 test -f "$entry" || die "no applications entry was written"
desktop-file-validate "$entry" || die "the applications entry does not validate"
grep -qx "Exec=$work/app/tiffelo" "$entry" || die "the entry does not start the executable: $(cat "$entry")"
[[ ! -e $HOME/Desktop/Tiffelo.desktop ]] || die "a configured program wrote a Desktop entry"

wait_for 90 test -f "$work/started" || die "the new program was not started"
waited=$((SECONDS - started_at))
step "the new program started after ${waited} s"
((waited >= 19)) || die "the first check came after ${waited} s, before the 20 s wait"

[[ $(cat "$work/started") == "$work/app/tiffelo --relaunch" ]] || die "started as '$(cat "$work/started")'"
cmp -s "$work/app/tiffelo" "$work/new-program" || die "the executable is not the new program"
cmp -s "$work/app/tiffelo.old" "$tiffelo" || die "the old program is not beside it as tiffelo.old"
[[ ! -e $work/app/tiffelo.new ]] || die "tiffelo.new was left behind"

rc=0
wait "$app_pid" || rc=$?
app_pid=
((rc == 0)) || die "the old process ended with code $rc"
grep -q "update 99.0.0 gevonden, exe vervangen" "$log" || die "no log line of the update"
step "swapped and relaunched; the old process ended with code 0"
