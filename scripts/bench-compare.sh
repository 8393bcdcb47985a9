#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Before and after, measured on one machine in one run: builds the benches for git revision REV
# (its tree with the working tree's bench/ sources copied over it, in build-compare/) and for the
# working tree (in build-bench/), then runs each bench of the two builds one after the other:
# tarnflow-bench, and tarnflow-gui-bench with twenty unpaced phones, offscreen. Both use the
# working tree's phone simulator, so that only the tool differs. Not part of CI; the figures are
# only worth keeping from a quiet machine.
#   scripts/bench-compare.sh REV [--kib K] [--idle-s S] [--gui-kib K]
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: $0 REV [--kib K] [--idle-s S] [--gui-kib K]" >&2
    exit 2
}
[ $# -ge 1 ] || usage
rev=$1
shift
kib=64
idle_s=5
# About a hundred 100 ms ticks after the change on two cores; before it, the same takes minutes.
gui_kib=16384
while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || usage
    case "$1" in
        --kib) kib=$2 ;;
        --idle-s) idle_s=$2 ;;
        --gui-kib) gui_kib=$2 ;;
        *) usage ;;
    esac
    shift 2
done
commit=$(git rev-parse --verify --quiet "$rev^{commit}") || {
    echo "not a revision: $rev" >&2
    exit 2
}

scripts/install-deps.sh

build() {
    cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNFLOW_BUILD_TESTS=OFF \
        -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
    cmake --build "$2" -j2 --target tarnflow-bench tarnflow-gui-bench tarnflow-phonesim
}

# A commit's tree never changes: it is unpacked once, and later runs rebuild only the benches.
before=build-compare/${commit:0:12}
if [ ! -f "$before/src/CMakeLists.txt" ]; then
    rm -rf "$before"
    mkdir -p "$before/src"
    git archive "$commit" | tar -x -C "$before/src"
fi
rm -rf "$before/src/bench"
cp -r bench "$before/src/bench"
build "$before/src" "$before/build"
build . build-bench

before_bin=$before/build/bin
after_bin=build-bench/bin
simulator=$PWD/build-bench/bin/tarnflow-phonesim
after_label="working tree at $(git rev-parse --short=12 HEAD)"
git diff --quiet HEAD -- || after_label+=" with uncommitted changes"
before_label="$rev ($(git rev-parse --short=12 "$commit"))"

echo
echo "== machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores, $(uname -r)"
echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

# Runs one bench, its Qt start-up chatter left out of the output.
run() {
    local label=$1
    shift
    local log status=0
    log=$(mktemp)
    echo
    echo "-- $label: $(basename "$1") ${*:2}"
    "$@" 2>"$log" || status=$?
    grep -v -e propagateSizeHints -e XDG_RUNTIME_DIR "$log" >&2 || true
    rm -f "$log"
    [ "$status" -eq 0 ] || echo "(exit status $status)"
}

bench=(--phonesim "$simulator" --kib "$kib" --idle-s "$idle_s")
run "before, $before_label" "$before_bin/tarnflow-bench" "${bench[@]}"
run "after, $after_label" "$after_bin/tarnflow-bench" "${bench[@]}"

gui=(--phonesim "$simulator" --phones 20 --baud 0 --kib "$gui_kib")
export QT_QPA_PLATFORM=offscreen
run "before, $before_label" "$before_bin/tarnflow-gui-bench" "${gui[@]}"
run "after, $after_label" "$after_bin/tarnflow-gui-bench" "${gui[@]}"
