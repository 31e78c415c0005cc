#!/bin/sh
# Checks the board runner's counting of a guest's console log against console logs kept as
# fixtures: a whole run, a failed case, a runner that could not start or died before its summary,
# a guest that stopped mid-run, and a program whose report differed.
#   check_board_counts.sh COUNT_RESULTS_AWK FIXTURE_DIR
set -u
awk_file=$1 fixtures=$2
status=0
# A fixture, then what the count prints: its notes, each ended by |, and "PASSED FAILED SKIPPED".
while IFS=' ' read -r fixture expected; do
    got=$(awk -f "$awk_file" "$fixtures/$fixture" | awk '/^note: / {printf "%s|", $0; next} {print}')
    if [ "$got" = "$expected" ]; then
        echo "ok: $fixture: $got"
    else
        echo "FAILED: $fixture: counted '$got', not '$expected'"
        status=1
    fi
done <<'EOF'
passed.log 133 0 1
failed-case.log 132 1 1
report-failed.log 132 1 1
runner-not-started.log note: /build/tests/workload_test ended without a complete summary (status 127)|91 1 1
runner-crashed.log note: /build/tests/program_test ended without a complete summary (status 139)|78 1 1
guest-stopped.log note: /build/tests/program_test never ended|note: the guest did not finish its run|77 1 1
EOF
exit "$status"
