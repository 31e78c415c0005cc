#!/bin/sh
# Renders the manual page as man does and fails on any formatter warning or missing section.
#   check_manual.sh PAGE
set -eu
page=$1
command -v man >/dev/null || { echo "man not found: install the Debian package man-db"; exit 1; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# man renders in a seccomp sandbox, which kills whatever a preloaded library calls that it does
# not allow (faketime's, under reprotest): the page is this project's own, so it can go without.
render() {
    LC_ALL=C.UTF-8 MANWIDTH=80 man "$@" -l "$page" 2>"$log"
}
text=$(render --warnings) && status=0 || status=$?
if [ "$status" -ne 0 ]; then
    echo "man failed in its sandbox (status $status): $(cat "$log")"
    export MAN_DISABLE_SECCOMP=1
    text=$(render --warnings) && status=0 || status=$?
    if [ "$status" -ne 0 ]; then
        printf 'man failed without its sandbox too (status %s):\n%s\n' "$status" "$(cat "$log")"
        exit 1
    fi
    echo "rendered without the sandbox (MAN_DISABLE_SECCOMP=1)"
fi
if [ -s "$log" ]; then
    printf 'man reports:\n%s\n' "$(cat "$log")"
    exit 1
fi
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" NOTES; do
    echo "$text" | grep -qx "$section" || { echo "no $section section"; exit 1; }
done
echo "$text" | grep -q "IoT LLM Simulation Completed Successfully!" \
    || { echo "the page does not show the report"; exit 1; }
echo "renders cleanly with every section"
