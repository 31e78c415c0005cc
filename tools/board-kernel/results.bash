# run-suite's results: the counts read off the console log, the skips with their reasons, the
# times, and the last line, "BOARD kernel: P passed, F failed, S skipped"; exits 1 on any failure.
# shellcheck shell=bash disable=SC2034,SC2154  # run-suite's variables, shared by its steps
report_results() {
    local summary passed failed skipped
    summary=$(awk -f "$here/count-results.awk" "$log")
    grep '^note: ' <<<"$summary" | sed "s/^note: /$board kernel: /" || true
    sh "$source_dir/tests/skipped_tests.sh" "$log"
    # Said again beside the skips, which the memory-tagging test's is among where qemu has no MTE.
    [ -z "$mte" ] || echo "$board kernel: $mte"
    read -r passed failed skipped < <(tail -1 <<<"$summary")
    if [ -n "$up" ] && [ -n "$done" ]; then
        echo "$board kernel: booted in $(seconds "$booting" "$up") s," \
            "the suite ran in $(seconds "$up" "$done") s"
    fi
    echo "$board kernel: $passed passed, $failed failed, $skipped skipped"
    if [ "$failed" -ne 0 ]; then
        exit 1
    fi
}

# The seconds from one $EPOCHREALTIME to another, to a tenth.
seconds() {  # FROM TO
    awk -v a="$1" -v b="$2" 'BEGIN {printf "%.1f", b - a}'
}
