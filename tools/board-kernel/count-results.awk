# run-suite's counting of a guest's console log: each runner's GoogleTest summary between the
# guest's markers, and the report check. Prints a "note: ..." line for each run that went wrong,
# then "PASSED FAILED SKIPPED"; a runner without its full summary, or a guest that never finished,
# counts as a failure.
#   awk -f count-results.awk CONSOLE_LOG
/^board-kernel: running / { runner = $3; ran = 0; failed = 0; next }
/^\[==========\] [0-9]+ tests? from [0-9]+ test suites? ran\./ { ran = 1 }
/^\[  PASSED  \] [0-9]+ tests?\.$/ { p += $4 }
/^\[  SKIPPED \] [0-9]+ tests?, listed below:$/ { s += $4 }
/^\[  FAILED  \] [0-9]+ tests?, listed below:$/ { f += $4; failed = 1 }
/^board-kernel: .* exited [0-9]+$/ {
    if (!ran || ($NF != 0 && !failed)) {
        f++; print "note: " runner " ended without a complete summary (status " $NF ")"
    }
    runner = ""
}
/^board-kernel: report check passed/ { p++ }
/^board-kernel: report check failed/ { f++ }
/^board-kernel: done$/ { finished = 1 }
END {
    if (runner != "") print "note: " runner " never ended"
    if (!finished) { f++; print "note: the guest did not finish its run" }
    print p + 0, f + 0, s + 0
}
