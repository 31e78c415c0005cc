# run-suite's private apt: this machine's apt configuration (apt.conf.d: a proxy, say) with
# sources, lists, dpkg status and cache of its own in STATE_DIR, so that nothing of the machine's
# changes; and the download of packages through it, each checked against the archive's signed
# lists, with checksums kept so that a later run downloads nothing.
# shellcheck shell=bash disable=SC2034,SC2154  # run-suite's variables, shared by its steps

# Sets aptdir and apt_options, and writes the private sources for suite, archive and security.
set_up_apt() {
    aptdir=$state/debian-$suite-$arch
    mkdir -p "$aptdir/empty" "$aptdir/state/lists/partial" "$aptdir/cache/archives/partial" \
        "$aptdir/kernels"
    : >>"$aptdir/status"
    local default_key
    # Debian's keyring where the machine's entry names none (Debian 13 has it as .pgp too).
    default_key=/usr/share/keyrings/debian-archive-keyring.gpg
    [ -f "$default_key" ] || default_key=/usr/share/keyrings/debian-archive-keyring.pgp
    entry() {  # URI KEYRING SUITE...
        local uri=$1 key=$2 s
        shift 2
        [ "$key" != - ] || key=$default_key
        for s; do
            echo "deb [signed-by=$key] $uri $s main"
        done
    }
    {
        # shellcheck disable=SC2086  # URI and keyring, split
        if [ "$suite" = sid ]; then entry $archive sid; else entry $archive "$suite" "$suite-updates"; fi
        # shellcheck disable=SC2086  # URI and keyring, split
        [ -z "$security" ] || entry $security "$suite-security"
    } >"$aptdir/sources.list"
    apt_options=(
        -o "Dir::Etc::sourcelist=$aptdir/sources.list" -o "Dir::Etc::sourceparts=$aptdir/empty"
        -o Dir::Etc::preferences=/dev/null -o "Dir::Etc::preferencesparts=$aptdir/empty"
        -o "Dir::State=$aptdir/state" -o "Dir::State::lists=$aptdir/state/lists"
        -o "Dir::State::status=$aptdir/status" -o "Dir::Cache=$aptdir/cache"
        -o "Dir::Cache::archives=$aptdir/cache/archives"
        -o "APT::Architecture=$arch" -o "APT::Architectures=$arch" -o APT::Install-Recommends=false
        -o Acquire::Languages=none -o APT::Sandbox::User=root
    )
    updated=false
}

apt_get() { apt-get -q "${apt_options[@]}" "$@"; }
apt_cache() { apt-cache "${apt_options[@]}" "$@"; }

update_lists() {
    # An index that fails to download leaves apt-get update's status 0 unless told otherwise.
    $updated || apt_get update --error-on=any >"$aptdir/update.log" 2>&1 \
        || fail "apt-get update for $suite $arch failed: $(grep -E '^(E|W|Err):' "$aptdir/update.log" \
            | head -5 || tail -3 "$aptdir/update.log")"
    updated=true
    # A release without the port (Debian 13's mipsel, say) has no lists for it, which apt only notes.
    sed -n 's/^Architectures: *//p' "$aptdir/state/lists/"*_dists_"${suite}"_*Release 2>/dev/null \
        | grep -qw -- "$arch" || fail "Debian $suite has no $arch port, so no kernel or userland for $board"
}

# Whether DIR holds the packages that MANIFEST lists, with the checksums it records.
downloaded() {  # MANIFEST DIR
    [ -s "$1" ] && (cd "$2" && sha256sum --quiet -c "$1" >/dev/null 2>&1)
}

# Downloads into DIR what `apt-get ARGS...` fetches, which apt checks against the signed lists,
# and records the files' checksums in MANIFEST for later runs; on failure, says why on stdout.
try_fetch() {  # MANIFEST DIR APT-GET-ARGS...
    local manifest=$1 dir=$2 uris
    local -a files
    shift 2
    update_lists
    # --print-uris leaves out what an earlier, failed try downloaded, which the manifest must list.
    rm -f "$dir/"*.deb
    uris=$(cd "$dir" && apt_get -y --print-uris "$@" 2>&1) || { echo "apt-get $*: $uris"; return 1; }
    # 'URI' FILE SIZE HASH, for each package to download
    mapfile -t files < <(awk '$1 ~ /^'\''/ {print $2}' <<<"$uris")
    [ ${#files[@]} -gt 0 ] || { echo "apt-get $* found nothing to download: $uris"; return 1; }
    (cd "$dir" && apt_get -y "$@" >"$manifest.log" 2>&1) \
        || { echo "apt-get $* failed: $(grep -E '^(E|Err):' "$manifest.log" | head -3)"; return 1; }
    (cd "$dir" && sha256sum "${files[@]}") >"$manifest.new" \
        || { echo "apt-get $* left out a file"; return 1; }
    mv "$manifest.new" "$manifest"
}
