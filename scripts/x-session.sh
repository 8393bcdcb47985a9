# SPDX-License-Identifier: Apache-2.0
# Sourced by the scripts that show the window on a real X server: starts Xvfb and openbox.
# The caller keeps a `pids` array of what it must stop on exit.

# start_x_session DISPLAY WIDTHxHEIGHT: an X server at 96 dpi on :DISPLAY with a window manager,
# DISPLAY exported. Exits when the display is taken.
start_x_session() {
    local display=$1 size=$2
    if [ -e "/tmp/.X$display-lock" ]; then
        echo "display :$display is taken" >&2
        exit 1
    fi
    Xvfb ":$display" -screen 0 "${size}x24" -dpi 96 -nolisten tcp &
    pids+=($!)
    export DISPLAY=":$display"
    for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
    openbox &
    pids+=($!)
    sleep 1  # a window mapped while the window manager starts may stay unmanaged
}
