# SPDX-License-Identifier: Apache-2.0
# Where the window opens on a real X server with a window manager: starts the built window
# many times on a 1366 x 768 screen (Xvfb, openbox), each time with a fresh configuration,
# and counts the starts whose frame, title bar included, is not wholly on the screen. Runs
# once on an idle machine and once with busy loops on every core, since the placement depends
# on when the window manager frames the window. Not part of CI.
#   bash scripts/window-placement.sh [starts per run (30)] [display number (93)]
# TARNFLOW_PROGRAM names another build of the window (build/bin/tarnflow by default).
[ -n "${BASH_VERSION:-}" ] || exec bash "$0" "$@"
set -euo pipefail
cd "$(dirname "$0")/.."

starts=${1:-30}
display=${2:-93}
screen_width=1366
screen_height=768

tools=(Xvfb openbox xdotool xwininfo xprop)
packages=(xvfb openbox xdotool x11-utils)
for tool in "${tools[@]}"; do
    if ! command -v "$tool" >/dev/null; then
        apt-get install -y --no-install-recommends "${packages[@]}"
        break
    fi
done
program=${TARNFLOW_PROGRAM:-build/bin/tarnflow}
if [ ! -x "$program" ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build build -j2 --target tarnflow
fi

work=$(mktemp -d)
pids=()
load_pids=()
stop_load() {
    for pid in "${load_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    load_pids=()
}
stop_all() {
    stop_load
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT

source scripts/x-session.sh
start_x_session "$display" "${screen_width}x${screen_height}"

# One start: prints the frame's left, top, width and height, or "none" if no window showed.
start_once() {
    local run=$1
    mkdir -p "$run/devices"
    TARNFLOW_DEVICE_MAP="$run/devices" TARNFLOW_CONFIG="$run/registry.ini" \
        TARNFLOW_HISTORY="$run/history.jsonl" "$program" >"$run/log" 2>&1 &
    local app=$!
    local window
    window=$(timeout 30 xdotool search --sync --onlyvisible --name "Compare_Tarnflow" | head -1 ||
        true)
    if [ -z "$window" ]; then
        kill -TERM "$app" 2>/dev/null || true
        wait "$app" 2>/dev/null || true
        echo none
        return
    fi
    sleep 2  # the window manager frames and places the window
    local info extents x y w h left right top bottom
    info=$(xwininfo -id "$window")
    x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
    y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
    w=$(awk '/^ *Width:/ {print $2}' <<<"$info")
    h=$(awk '/^ *Height:/ {print $2}' <<<"$info")
    extents=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ' ')
    IFS=, read -r left right top bottom <<<"${extents:-0,0,0,0}"
    kill -TERM "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
    echo "$((x - left)) $((y - top)) $((w + left + right)) $((h + top + bottom))"
}

# `starts` starts; prints each frame and the count of frames not wholly on the screen.
series() {
    local name=$1 off=0 missing=0 i
    for i in $(seq "$starts"); do
        local frame
        frame=$(start_once "$work/$name-$i")
        if [ "$frame" = none ]; then
            missing=$((missing + 1))
            echo "$name $i: no window"
            continue
        fi
        local fx fy fw fh verdict=on
        read -r fx fy fw fh <<<"$frame"
        if [ "$fx" -lt 0 ] || [ "$fy" -lt 0 ] || [ $((fx + fw)) -gt "$screen_width" ] ||
            [ $((fy + fh)) -gt "$screen_height" ]; then
            verdict=OFF
            off=$((off + 1))
        fi
        echo "$name $i: frame ${fw}x${fh} at $fx,$fy $verdict"
    done
    echo "$name: $off of $starts starts with the frame off the screen, $missing without a window"
    summary+=("$name: $off of $starts off the screen, $missing without a window")
}

summary=()
series idle
for _ in $(seq "$(nproc)"); do
    yes >/dev/null &
    load_pids+=($!)
done
series loaded
stop_load
printf '%s\n' "${summary[@]}"
