#!/bin/sh
# Renders the manual page as man does and fails on any formatter warning or missing section.
#   check_manual.sh PAGE
set -eu
page=$1
command -v man >/dev/null || { echo "man not found: install the Debian package man-db"; exit 1; }
errors=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$errors" ]; then
    printf 'man reports:\n%s\n' "$errors"
    exit 1
fi
text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" NOTES; do
    echo "$text" | grep -qx "$section" || { echo "no $section section"; exit 1; }
done
echo "$text" | grep -q "IoT LLM Simulation Completed Successfully!" \
    || { echo "the page does not show the report"; exit 1; }
echo "renders cleanly with every section"
