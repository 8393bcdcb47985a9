#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The window's pictures in docs/, taken on a real X server (Xvfb at 96 dpi) with a window manager
# (openbox), so that the title bar is in the picture: a download to four simulated phones on a
# 1366 x 768 screen and on a 1920 x 1080 one; a station with phones plugged in at different
# times, and the Today dialog over a day's history, on a 1366 x 768 screen.
#   scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/x-session.sh

tools=(Xvfb openbox xdotool import)
packages=(xvfb openbox xdotool imagemagick)
for tool in "${tools[@]}"; do
    if ! command -v "$tool" >/dev/null; then
        apt-get install -y --no-install-recommends "${packages[@]}"
        break
    fi
done
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j2 --target tarnflow tarnflow-phonesim tarnflow-sample-images

work=$(mktemp -d)
pids=()
stop_all() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT

build/bin/tarnflow-sample-images "$work/images" 96 >/dev/null

# open_window SIZE DISPLAY [ARGS...]: an X session, the window (with ARGS) on the run's own
# settings, device map and history, and the sample phone code chosen with Code...(NEW). Sets
# `window`, `run` and click().
open_window() {
    local size=$1 display=$2
    shift 2
    run="$work/$size-$display"
    mkdir -p "$run/devices" "$run/flash"
    start_x_session "$display" "$size"
    export TARNFLOW_DEVICE_MAP="$run/devices" TARNFLOW_CONFIG="$run/registry.ini"
    export TARNFLOW_HISTORY="$run/history.jsonl"
    printf '[SOFTWARE\\ORVENNA\\TARNFLOW]\nNEW_PHONE_BIN_PATH=%s/\n' "$work/images" >"$run/registry.ini"
    build/bin/tarnflow "$@" &
    pids+=($!)
    local dialog
    window=$(timeout 60 xdotool search --sync --onlyvisible --name "Compare_Tarnflow")
    sleep 2  # the window manager frames and places the window
    # Clicks at the controls' places in dialog units, square for the packaged font.
    eval "$(xdotool getwindowgeometry --shell "$window")"
    unit_height=$HEIGHT
    click() {
        xdotool mousemove --window "$window" $(($1 * unit_height / 545)) \
            $(($2 * unit_height / 545)) click "${3:-1}"
    }
    click 42 26  # Code...(NEW), then the image's name in the file dialog
    for _ in $(seq 50); do
        dialog=$(xdotool search --name "^Open$" || true)
        [ -n "$dialog" ] && break
        sleep 0.1
    done
    sleep 0.5
    xdotool type --window "$dialog" --delay 100 "phone-code.bin"
    sleep 1
    # The first Return may only take the name completer's suggestion.
    for _ in 1 2; do
        xdotool search --name "^Open$" >/dev/null || break
        xdotool key Return
        sleep 1
    done
}

# wait_links N: until the device map holds N phones.
wait_links() {
    for _ in $(seq 100); do
        [ "$(find "$run/devices" -maxdepth 1 -type l | wc -l)" -ge "$1" ] && break
        sleep 0.1
    done
}

shoot() {
    local size=$1 display=$2
    open_window "$size" "$display"
    build/bin/tarnflow-phonesim --phones 4 --device-map "$run/devices" --baud 57600 \
        --flash-out "$run/flash" &
    pids+=($!)
    wait_links 4
    click 492 84  # Port Search
    sleep 1.5
    click 492 37  # Download
    sleep 7
    import -window root "docs/tarnflow-$size.png"
    stop_all
}

# history_line HOUR MINUTE COM OUTCOME REASON: one phone of a station, earlier today.
history_line() {
    local time
    time=$(date -u -d "$(date +%F) $1:$2" +%FT%TZ)
    printf '{"schemaVersion":1,"tool":{"name":"tarnflow","version":"0"},"mode":"station",'
    printf '"startTime":"%s","endTime":"%s","exitStatus":%d,"entries":[{"entry":%d,"phone":1,' \
        "$time" "$time" $(($4 != 0)) "$3"
    printf '"com":%d,"outcome":"%s","reason":"%s","startTime":"%s","endTime":"%s"}]}\n' "$3" \
        "$([ "$4" -eq 0 ] && echo completed || echo failed)" "$5" "$time" "$time"
}

# A morning at a rig of six sockets, where the cable of COM5 is worn.
morning_history() {
    local reasons=("Invalid command!!" "응답없음. 처음부터 다시 해주시기 바랍니다." "Flash error!!")
    local minute=0 com failed
    for hour in 07 08 09 10; do
        for minute in 05 15 25 35 45 55; do
            for com in 1 2 3 4 5 6; do
                failed=0
                if [ "$com" -eq 5 ] && [ $((10#$minute % 20)) -eq 5 ]; then
                    failed=2
                elif [ $(((10#$hour * 7 + 10#$minute + com) % 37)) -eq 0 ]; then
                    failed=$((com % 3 + 1))
                fi
                history_line "$hour" "$minute" "$com" "$failed" \
                    "$([ "$failed" -gt 0 ] && echo "${reasons[$((failed - 1))]}")"
            done
        done
    done
}

# A station in the window: phones plugged in one after another, at their own speeds; the first
# is taken out once done and one fails. Then the Today dialog over the morning's history.
shoot_station() {
    local size=$1 display=$2
    open_window "$size" "$display" --station
    morning_history >"$run/history.jsonl"
    click 492 37  # Start Station, then No for a model mismatch
    sleep 1
    xdotool key Return
    sleep 1
    phone() {  # phone SOCKET BAUD [PHONESIM OPTIONS...]
        local socket=$1 baud=$2
        shift 2
        build/bin/tarnflow-phonesim --phones 1 --link "tfusbmd0$socket" \
            --device-map "$run/devices" --baud "$baud" "$@" >/dev/null &
        pids+=($!)
        sleep 0.7
    }
    phone 0 460800 --leave-after-jump 1500
    phone 1 460800
    phone 2 115200 --fault 0:nak-invalid:block:30
    phone 3 57600
    phone 4 115200
    phone 5 57600
    sleep 5
    click 60 374  # entry 3's label: its log
    sleep 1
    import -window root "docs/station-$size.png"
    click 500 260 3  # a right click on the background: the window menu, then Today
    sleep 1
    xdotool key t
    local today
    today=$(timeout 20 xdotool search --sync --onlyvisible --name "^Today$")
    sleep 1.5
    import -frame -window "$today" "docs/today-$size.png"
    stop_all
}

shoot 1366x768 91
shoot 1920x1080 92
shoot_station 1366x768 93
echo "docs/tarnflow-1366x768.png docs/tarnflow-1920x1080.png docs/station-1366x768.png" \
    "docs/today-1366x768.png"
