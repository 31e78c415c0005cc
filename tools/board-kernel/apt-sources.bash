# run-suite's discovery of where the guest's packages come from: the release (this machine's own,
# whose cross compilers built the binaries) and the archive and security archive that this
# machine's apt uses for it, read from its sources and never changed.
# shellcheck shell=bash disable=SC2034,SC2154  # run-suite's variables, shared by its steps

# This machine's Debian sources, one "URI SUITE KEYRING" line each, from either format.
machine_sources() {
    local files=() f
    [ -f /etc/apt/sources.list ] && files+=(/etc/apt/sources.list)
    for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && files+=("$f")
    done
    [ ${#files[@]} -gt 0 ] || return 0
    awk '
        FNR == 1 { flush() }
        function flush() {
            if (types ~ /(^| )deb( |$)/ && uris != "")
                for (u = split(uris, us, " "); u > 0; u--)
                    for (s = split(suites, ss, " "); s > 0; s--)
                        print us[u], ss[s], (key == "" ? "-" : key)
            types = uris = suites = key = ""
        }
        FILENAME ~ /\.sources$/ {
            if ($0 ~ /^[ \t]*$/) { flush(); next }
            if ($0 ~ /^#/) next
            field = tolower($1); sub(/^[^:]*:[ \t]*/, "")
            if (field == "types:") types = $0
            else if (field == "uris:") uris = $0
            else if (field == "suites:") suites = $0
            else if (field == "signed-by:" && $0 ~ /^\//) key = $0
            next
        }
        /^deb[ \t]/ {
            key = "-"; i = 2
            if ($2 ~ /^\[/) {
                for (; i <= NF; i++) {
                    if ($i ~ /^\[?signed-by=/) { key = $i; sub(/^\[?signed-by=/, "", key); sub(/\]$/, "", key) }
                    if ($i ~ /\]$/) { i++; break }
                }
            }
            print $i, $(i + 1), key
        }
        END { flush() }
    ' "${files[@]}"
}

# The release a source's suite names: a codename as it is, an alias such as `stable` as the
# machine's own lists of it say.
codename_of() {  # SUITE
    local kind='' release
    case $1 in
    *-security | *-updates) kind=-${1##*-} ;;
    esac
    release=${1%"$kind"}
    case $release in
    stable | oldstable | oldoldstable | testing | unstable)
        release=$(sed -n 's/^Codename: *//p' /var/lib/apt/lists/*_dists_"$1"_*Release 2>/dev/null \
            | head -1)
        release=${release%"$kind"}
        ;;
    esac
    echo "$release$kind"
}

# Sets suite (the release the guest's packages come from), and archive and security ("URI
# KEYRING", security empty where there is none).
find_archive() {
    local host_suite sources resolved
    # shellcheck disable=SC1091  # the machine's own
    host_suite=$(. /etc/os-release && echo "${VERSION_CODENAME-}")
    [ -n "$host_suite" ] || fail "/etc/os-release names no Debian release"
    suite=$host_suite
    if [ -n "$suite_on_12" ] && [ "$suite" = bookworm ]; then
        suite=$suite_on_12
    fi
    sources=$(machine_sources)
    resolved=$(while read -r uri named key; do
        echo "$uri $(codename_of "$named") $key"
    done <<<"$sources")
    # The archive and its security archive, as this machine's apt reaches them for its own release.
    archive=$(awk -v s="$host_suite" '$2 == s {print $1, $3; exit}' <<<"$resolved")
    security=$(awk -v s="$host_suite-security" '$2 == s {print $1, $3; exit}' <<<"$resolved")
    # Testing and unstable both give os-release the next release's codename, and no version; a
    # machine on unstable reaches its release as sid, which has no updates or security suite.
    # shellcheck disable=SC1091  # the machine's own
    if [ -z "$archive" ] && [ -z "$(. /etc/os-release && echo "${VERSION_ID-}")" ]; then
        archive=$(awk '$2 == "sid" {print $1, $3; exit}' <<<"$resolved")
        [ -z "$archive" ] || suite=sid
    fi
    [ -n "$archive" ] || fail "this machine's apt sources have no entry for Debian $host_suite, by" \
        "its codename or by an alias whose lists apt-get update has fetched"
}
