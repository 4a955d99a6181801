# Shared by the end-to-end scripts that source this file; they define die.

# A fresh home for the program under test in a new temporary folder $work
# named after $1, with its XDG folders.
private_home() {
    work=$(mktemp -d "/tmp/$1.XXXXXX")
    export HOME=$work/home
    export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
    export XDG_RUNTIME_DIR=$work/run
    mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
}

# Whether a compositing manager owns the display's compositing selection.
compositor_running() {
    python3 - <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XInternAtom.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGetSelectionOwner.restype = ctypes.c_ulong
d = x.XOpenDisplay(None)
sys.exit(0 if d and x.XGetSelectionOwner(d, x.XInternAtom(d, b"_NET_WM_CM_S0", 0)) else 1)
PY
}

# Starts xcompmgr, its output to $1, and waits until it owns the display (as
# long as a loaded machine needs, unless it ends); sets compositor_pid.
start_compositor() {
    ! compositor_running || die "another compositing manager already runs on $DISPLAY"
    xcompmgr >"$1" 2>&1 &
    compositor_pid=$!
    local _
    for _ in $(seq 600); do
        compositor_running && return 0
        kill -0 "$compositor_pid" 2>/dev/null || break
        sleep 0.1
    done
    die "xcompmgr did not take the display"
}
