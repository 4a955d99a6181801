#!/bin/sh
# Runs a command on a private X display of 1280x800 (the probe announces the
# work area itself when PROBE_WORK_AREA is set).
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$@"
