#!/bin/sh
# Prints "SKIPPED name: reason" for each GoogleTest test that skipped, sorted, and nothing else.
#   sh tests/skipped_tests.sh PATH...
# Each PATH is GoogleTest's XML output (--gtest_output=xml:...), a directory searched for it, or
# a log of a test binary's console output. A path that is not there is passed over; it always
# succeeds, since it only reports.
for path in "$@"; do
    if [ -d "$path" ]; then
        find "$path" -type f -name '*.xml' | while IFS= read -r file; do
            printf '%s/\t%s\n' "${path%/}" "${file#"${path%/}"/}"
        done
    elif [ -f "$path" ]; then
        printf '\t%s\n' "$path"
    fi
done | while IFS='	' read -r root file; do
    awk -v root="$root" '
    function attribute(name,    at) {
        if (!match($0, " " name "=\"[^\"]*\"")) {
            return ""
        }
        at = substr($0, RSTART + length(name) + 3, RLENGTH - length(name) - 4)
        gsub(/&#x0[Aa];|&#x0[Dd];|&#x09;/, "\n", at)
        gsub(/&lt;/, "<", at)
        gsub(/&gt;/, ">", at)
        gsub(/&quot;/, "\"", at)
        gsub(/&apos;/, "'\''", at)
        gsub(/&amp;/, "\\&", at)
        return at
    }
    function report(name, reason) {
        # GoogleTest puts the skip'\''s file and line first.
        sub(/^[^\n]*:[0-9]+:?( Skipped)?\n?/, "", reason)
        gsub(/\n+/, " ", reason)
        sub(/^ +/, "", reason)
        sub(/ +$/, "", reason)
        print "SKIPPED " name ": " (reason == "" ? "(no reason given)" : reason)
    }
    { sub(/\r$/, "") }
    FNR == 1 { xml = /^<\?xml/ }
    xml && /<testcase / {
        test = attribute("classname") "." attribute("name")
        # ctest names the file after its test, with any prefix its runner lacks.
        ran_as = substr(FILENAME, length(root) + 1)
        sub(/\.xml$/, "", ran_as)
        if (length(ran_as) > length(test) && substr(ran_as, length(ran_as) - length(test) + 1) == test) {
            test = ran_as
        }
        skipped = / result="skipped"/
    }
    xml && skipped && /<skipped message="/ {
        report(test, attribute("message"))
        skipped = 0
    }
    !xml && /^\[ RUN      \] / { test = substr($0, 14); reason = ""; collecting = 0; next }
    # What the test printed itself comes before this line.
    !xml && test != "" && /:[0-9]+: Skipped$/ { collecting = 1; next }
    !xml && /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ && test != "" { report(test, reason); test = ""; next }
    !xml && /^\[ +(OK|FAILED) +\] / { test = ""; next }
    !xml && test != "" && collecting { reason = reason $0 "\n" }
    ' "$root$file"
done | sort
