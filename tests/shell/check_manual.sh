#!/bin/sh
# Renders the manual page as man does and fails on any formatter warning, a missing section, or a
# report that is not the program's.
#   check_manual.sh PAGE REPORT
set -eu
page=$1
report=$2
command -v man >/dev/null || { echo "man not found: install the Debian package man-db"; exit 1; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# man renders in a seccomp sandbox, which a preloaded library may need more than it allows:
# faketime's, under reprotest, then hangs or fails in it. The page is this project's own, so where a
# library is preloaded, or the sandbox fails, it renders without. A hang ends after a minute.
render() {
    LC_ALL=C.UTF-8 MANWIDTH=80 timeout 60 man "$@" -l "$page" 2>"$log"
}
# Says why man failed, from its status and what it wrote to standard error.
why() {
    case $1 in
    124) echo "man did not finish within 60 s" ;;
    *) echo "man exited with status $1: $(cat "$log")" ;;
    esac
}
if [ -n "${LD_PRELOAD-}" ] || [ -s /etc/ld.so.preload ]; then
    echo "rendering without man's sandbox, as libraries are preloaded: ${LD_PRELOAD:-/etc/ld.so.preload}"
    export MAN_DISABLE_SECCOMP=1
fi
text=$(render --warnings) && status=0 || status=$?
if [ "$status" -ne 0 ] && [ -z "${MAN_DISABLE_SECCOMP-}" ]; then
    echo "in its sandbox, $(why "$status"); rendering without it"
    export MAN_DISABLE_SECCOMP=1
    text=$(render --warnings) && status=0 || status=$?
fi
if [ "$status" -ne 0 ]; then
    echo "FAILED: $(why "$status")"
    exit 1
fi
if [ -s "$log" ]; then
    printf 'man reports:\n%s\n' "$(cat "$log")"
    exit 1
fi
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" NOTES "SEE ALSO"; do
    echo "$text" | grep -qx "$section" || { echo "no $section section"; exit 1; }
done
# Each of the report's lines stands on a line of its own in the page, indented.
while IFS= read -r line; do
    echo "$text" | awk -v want="$line" '{ sub(/^[ \t]+/, "") } $0 == want { found = 1 }
        END { exit !found }' || { echo "the page does not show the report's line: $line"; exit 1; }
done <"$report"
echo "renders cleanly with every section"
