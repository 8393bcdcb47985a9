#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The install check: the Debian package built as scripts/build-deb.sh builds it, its files
# installed with `cmake --install` into a scratch root, exactly the expected files there, the
# desktop entry, metainfo and manual pages validated, every program's -h/--help/--version,
# then the package inspected and passed through lintian with no error or warning. Brings up a
# bare Debian 12 machine.
#   scripts/check-install.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-install
id=io.github.tarnflow.Tarnflow
programs=(tarnflow tarnflow-cli tarnflow-phonesim tarnflow-sample-images)

fail() {
    echo "check-install: $*" >&2
    exit 1
}

deb=$(scripts/build-deb.sh "$build" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON | tail -n 1)

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR="$root/stage" cmake --install "$build" --prefix /usr >/dev/null

# Every file the package holds, and nothing else (no tests, benchmarks or static libraries).
expected=(
    usr/lib/udev/rules.d/60-tarnflow.rules
    usr/share/applications/$id.desktop
    usr/share/doc/tarnflow/README.md
    usr/share/doc/tarnflow/changelog.Debian.gz
    usr/share/doc/tarnflow/copyright
    usr/share/doc/tarnflow/report.md
    usr/share/icons/hicolor/128x128/apps/$id.png
    usr/share/icons/hicolor/256x256/apps/$id.png
    usr/share/icons/hicolor/48x48/apps/$id.png
    usr/share/icons/hicolor/scalable/apps/$id.svg
    usr/share/lintian/overrides/tarnflow
    usr/share/metainfo/$id.metainfo.xml
)
for program in "${programs[@]}"; do
    expected+=("usr/bin/$program" "usr/share/man/man1/$program.1.gz")
done
diff -u <(printf '%s\n' "${expected[@]}" | sort) \
    <(cd "$root/stage" && find . -type f -printf '%P\n' | sort) ||
    fail "installed files differ from the expected list (- expected, + installed)"

stage="$root/stage/usr"
for program in "${programs[@]}"; do
    [ -x "$stage/bin/$program" ] || fail "$program is not executable"
done
# Every program answers -h, --help and --version the same way: on standard output, status 0,
# and writing nothing (run in an empty folder that must stay empty).
mkdir "$root/cwd"
for program in "${programs[@]}"; do
    for option in -h --help --version; do
        out=$(cd "$root/cwd" && QT_QPA_PLATFORM=offscreen "$stage/bin/$program" "$option") ||
            fail "$program $option ends with status $?"
        case $option in
            --version) [[ $out =~ ^$program\ [0-9.]+$ ]] ;;
            *) [[ $out == "usage: $program"* ]] ;;
        esac || fail "$program $option answers: ${out%%$'\n'*}"
    done
done
[ -z "$(ls -A "$root/cwd")" ] || fail "a program's -h, --help or --version wrote files"

desktop="$stage/share/applications/$id.desktop"
desktop-file-validate "$desktop" || fail "desktop entry not valid"
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry's Icon= is not $id"

# Infos (pedantic hints) may remain; errors and warnings may not.
report=$(appstreamcli validate --no-net "$stage/share/metainfo/$id.metainfo.xml") ||
    fail "metainfo not valid: $report"
if grep -E '^[EW]:' <<<"$report"; then
    fail "metainfo has errors or warnings"
fi

for page in "$stage"/share/man/man1/*.1.gz; do
    warnings=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1)
    [ -z "$warnings" ] || fail "$page: $warnings"
done

contents=$(dpkg-deb --contents "$deb")
for path in "${programs[@]/#/./usr/bin/}" ./usr/lib/udev/rules.d/60-tarnflow.rules; do
    grep -q " $path\$" <<<"$contents" || fail "$deb lacks $path"
done
depends=$(dpkg-deb --field "$deb" Depends)
grep -q 'libc6' <<<"$depends" || fail "the Depends field was not filled by dpkg-shlibdeps"
grep -q 'libqt6widgets6' <<<"$depends" || fail "Depends lacks Qt 6 Widgets: $depends"
dpkg-deb --field "$deb" Recommends | grep -q 'fonts-nanum' || fail "Recommends lacks a Korean font"
dpkg-deb --control "$deb" "$root/control"
for script in postinst postrm; do
    [ -x "$root/control/$script" ] || fail "$script missing or not executable"
done

# Debian's own checks, pedantic ones included: no error and no warning. Hardening and stripping
# are only infos to lintian, but they are what build-deb.sh promises, so they fail here too.
tags=$(lintian --pedantic --info --tag-display-limit 0 "$deb" 2>&1 |
    grep -v 'running with root privileges' || true)
echo "$tags"
if grep -E '^[EW]: |hardening-no-|binary-has-unneeded-section' <<<"$tags"; then
    fail "lintian: errors or warnings on $deb"
fi

echo "check-install: $deb"
dpkg-deb --info "$deb"
