# How the release's checks say that one failed or was skipped; sourced by each of them.
# shellcheck shell=sh
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
skip() {
    echo "skipped: $*"
}
