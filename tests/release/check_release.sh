#!/bin/sh
# Checks what tools/release makes: the archives (a static executable of each target's machine,
# checksums, the same bytes from a second run elsewhere), the OCI image index (its platforms and
# labels; podman running the images, natively and under qemu-user, in a locked-down container
# and under a memory limit) and the Pods under deploy/ under `podman kube play`. A check the
# machine cannot make is skipped with a line that says why.
#   tests/release/check_release.sh
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
report=$top/tests/fixtures/report.txt
work=$(mktemp -d "${TMPDIR:-/tmp}/check_release.XXXXXX")
cleanup() {
    status=$?
    # What a failed run made stays for a look.
    if [ "$status" -eq 0 ]; then
        rm -rf "$work"
    else
        echo "$0: what it made is left in $work" >&2
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
# shellcheck source=tests/release/outcome.sh
. "$top/tests/release/outcome.sh"

# The first run, from this checkout; the second from another clone of the same commit, at another
# path, later, under another umask and time zone.
echo "== tools/release, twice"
started=$(date +%s)
"$top/tools/release" "$work/first" >"$work/first.log" 2>&1 || { cat "$work/first.log" >&2; fail "tools/release failed"; }
echo "first run: $(($(date +%s) - started)) s"
revision=$(git -C "$top" rev-parse HEAD)
git clone -q --no-checkout "$top" "$work/elsewhere/clone"
git -C "$work/elsewhere/clone" checkout -q --detach "$revision"
started=$(date +%s)
(umask 077 && cd / && env -u SOURCE_DATE_EPOCH TZ=Pacific/Kiritimati TMPDIR="$work/elsewhere" \
    "$work/elsewhere/clone/tools/release" "$work/second") >"$work/second.log" 2>&1 \
    || { cat "$work/second.log" >&2; fail "tools/release failed in another clone"; }
echo "second run: $(($(date +%s) - started)) s"
cmp "$work/first/SHA256SUMS" "$work/second/SHA256SUMS" \
    || { diff "$work/first/SHA256SUMS" "$work/second/SHA256SUMS" >&2; fail "the second run made other bytes"; }
modes=$(cd "$work/second" && stat -c %a -- * | sort -u)
[ "$modes" = 644 ] || fail "under umask 077 the release's files have modes $modes, not 644"
(cd "$work/first" && ls) >"$work/first.files"
(cd "$work/second" && ls) >"$work/second.files"
cmp -s "$work/first.files" "$work/second.files" || fail "the two runs wrote other files"
(cd "$work/second" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not check"
[ "$(wc -l <"$work/first/SHA256SUMS")" -eq "$(($(wc -l <"$work/first.files") - 1))" ] \
    || fail "SHA256SUMS does not name every file the release wrote"
echo "same SHA256SUMS from both runs, and it checks: $(wc -l <"$work/first/SHA256SUMS") files"

version=$(sed -n 's/^iot_llm_sim-\(.*\)\.oci\.tar$/\1/p' "$work/first.files")
[ -n "$version" ] || fail "no image in the release"

# What `file` says of a static executable of each target's machine.
machine_of() {
    case $1 in
    x86_64-linux-gnu) echo 'ELF 64-bit LSB .*x86-64' ;;
    aarch64-linux-gnu) echo 'ELF 64-bit LSB .*ARM aarch64' ;;
    arm-linux-gnueabihf | arm-linux-gnueabi) echo 'ELF 32-bit LSB .*ARM, EABI5' ;;
    riscv64-linux-gnu) echo 'ELF 64-bit LSB .*UCB RISC-V' ;;
    mipsel-linux-gnu) echo 'ELF 32-bit LSB .*MIPS, MIPS32' ;;
    mips-linux-gnu) echo 'ELF 32-bit MSB .*MIPS, MIPS32' ;;
    mips64el-linux-gnuabi64) echo 'ELF 64-bit LSB .*MIPS, MIPS64' ;;
    s390x-linux-gnu) echo 'ELF 64-bit MSB .*IBM S/390' ;;
    *) return 1 ;;
    esac
}
echo "== the archives"
targets=0
while read -r kind name _ _ triplet platform _; do
    [ "$kind" = target ] || continue
    targets=$((targets + 1))
    base=iot_llm_sim-$version-$triplet
    archive=$work/first/$base.tar.gz
    [ -f "$archive" ] || fail "no archive for $name: $base.tar.gz"
    mkdir -p "$work/unpacked/$name"
    tar -xzf "$archive" -C "$work/unpacked/$name"
    for f in bin/iot_llm_sim share/man/man1/iot_llm_sim.1.gz share/doc/iot_llm_sim/README.md \
        share/doc/iot_llm_sim/LICENSE; do
        [ -f "$work/unpacked/$name/$base/$f" ] || fail "$base.tar.gz has no $f"
    done
    # A /usr/local tree: the manual names the directory where the archive puts README.
    gzip -dc "$work/unpacked/$name/$base/share/man/man1/iot_llm_sim.1.gz" | grep -q '^\.IR /usr/local/share/doc/iot_llm_sim ,$' \
        || fail "$base.tar.gz: the manual does not name /usr/local/share/doc/iot_llm_sim"
    expected=$(machine_of "$triplet") || fail "no machine known for $triplet: add it to $0"
    described=$(file -b "$work/unpacked/$name/$base/bin/iot_llm_sim")
    echo "$described" | grep -q "^$expected" || fail "$name: not a $triplet executable: $described"
    echo "$described" | grep -Eq 'static-pie linked|statically linked' || fail "$name: not static: $described"
    echo "$name ($platform): $(echo "$described" | cut -d, -f1-2), $(echo "$described" | grep -Eo 'static-pie linked|statically linked')"
    echo "$name $triplet $platform" >>"$work/targets"
done <"$top/tools/boards"
[ "$(find "$work/first" -name "*.tar.gz" | wc -l)" -eq "$targets" ] || fail "more archives than targets"
# README's way: one archive beside SHA256SUMS, checked, unpacked and run.
native_triplet=$(awk -v m="$(uname -m)" '$1 == "target" && $5 ~ "^" m "-" {print $5}' "$top/tools/boards")
if [ -n "$native_triplet" ]; then
    mkdir -p "$work/download"
    cp "$work/first/SHA256SUMS" "$work/first/iot_llm_sim-$version-$native_triplet.tar.gz" "$work/download/"
    (cd "$work/download" && sha256sum --ignore-missing -c SHA256SUMS >/dev/null \
        && tar -xzf "iot_llm_sim-$version-$native_triplet.tar.gz" \
        && "iot_llm_sim-$version-$native_triplet/bin/iot_llm_sim") >"$work/out" \
        || fail "the $native_triplet archive, checked alone and run, failed"
    cmp -s "$work/out" "$report" || fail "the $native_triplet archive's executable: not the report"
    echo "$native_triplet: checked alone against SHA256SUMS, unpacked and run: the report and 0"
else
    skip "no target is this machine's, $(uname -m), so no archive is run"
fi

echo "== the image"
image=$work/first/iot_llm_sim-$version.oci.tar
# Read as the OCI layout it is, with tar alone: the layout's index names the platforms' index by
# the version, and that lists an image per target, whose one layer is the archive's executable.
mkdir -p "$work/oci"
tar -xf "$image" -C "$work/oci"
blob() {
    echo "$work/oci/blobs/sha256/${1#sha256:}"
}
digests() {  # JSON-FILE: the digests it names, in order
    grep -o '"digest":"sha256:[0-9a-f]*"' "$1" | cut -d'"' -f4
}
grep -q "\"org.opencontainers.image.ref.name\":\"iot_llm_sim:$version\"" "$work/oci/index.json" \
    || fail "the layout does not name the image iot_llm_sim:$version"
index=$(digests "$work/oci/index.json")
[ "$(echo "$index" | wc -l)" -eq 1 ] || fail "the layout names more than the one index"
[ "$(sha256sum <"$(blob "$index")" | cut -d' ' -f1)" = "${index#sha256:}" ] || fail "the index is not its digest"
sed 's/},{"mediaType"/\n/g' "$(blob "$index")" \
    | sed -n 's/.*"digest":"\(sha256:[0-9a-f]*\)".*"platform":{"architecture":"\([^"]*\)","os":"\([^"]*\)"\(,"variant":"\([^"]*\)"\)\{0,1\}}.*/\3\/\2\/\5 \1/p' \
    | sed 's|/ | |' >"$work/platforms"
[ "$(cut -d' ' -f1 "$work/platforms" | sort)" = "$(cut -d' ' -f3 "$work/targets" | sort)" ] \
    || fail "the index's platforms are not the targets': $(cut -d' ' -f1 "$work/platforms" | tr '\n' ' ')"
echo "index $index lists $(grep -c "" "$work/platforms") platforms: $(cut -d' ' -f1 "$work/platforms" | tr '\n' ' ')"
while read -r name triplet platform; do
    manifest=$(awk -v p="$platform" '$1 == p {print $2}' "$work/platforms")
    config=$(digests "$(blob "$manifest")" | sed -n 1p)
    layer=$(digests "$(blob "$manifest")" | sed -n 2p)
    [ "$(digests "$(blob "$manifest")" | wc -l)" -eq 2 ] || fail "$platform: not one config and one layer"
    for label in version=$version licenses=MIT revision=$revision; do
        grep -q "\"org.opencontainers.image.${label%%=*}\":\"${label#*=}\"" "$(blob "$config")" \
            || fail "$platform: no label org.opencontainers.image.${label%%=*} of ${label#*=}"
    done
    grep -q '"Entrypoint":\["/iot_llm_sim"\]' "$(blob "$config")" || fail "$platform: not /iot_llm_sim as entry point"
    [ "$(tar -tzf "$(blob "$layer")")" = iot_llm_sim ] || fail "$platform: the layer holds more than the executable"
    mkdir -p "$work/layer/$name"
    tar -xzf "$(blob "$layer")" -C "$work/layer/$name"
    cmp -s "$work/layer/$name/iot_llm_sim" "$work/unpacked/$name/iot_llm_sim-$version-$triplet/bin/iot_llm_sim" \
        || fail "$platform: the image's executable is not the $name archive's"
    echo "$name $triplet $platform $config" >>"$work/images"
done <"$work/targets"
echo "every image: the archive's executable alone, as entry point; labels version $version, licenses MIT, revision $revision"

if ! command -v skopeo >/dev/null; then
    skip "skopeo is not installed (tools/install-packages release), so skopeo does not read the image"
else
    skopeo inspect --raw "oci-archive:$image" | cmp -s - "$(blob "$index")" || fail "skopeo reads another index"
    got=$(skopeo inspect --format '{{index .Labels "org.opencontainers.image.version"}}' "oci-archive:$image")
    [ "$got" = "$version" ] || fail "skopeo reads the version label as '$got'"
    skopeo copy -q --all "oci-archive:$image" "oci:$work/copied:iot_llm_sim:$version" \
        || fail "skopeo copy --all failed"
    while read -r platform manifest; do
        cmp -s "$(blob "$manifest")" "$work/copied/blobs/sha256/${manifest#sha256:}" \
            || fail "skopeo copy --all did not copy $platform's image as it is"
    done <"$work/platforms"
    echo "skopeo reads the index and the version label, and copies every platform's image as it is"
fi

containers=$top/tests/release/check_containers.sh
# From a directory of its own, which the containers' runs must leave as they found it.
mkdir "$work/cwd"
cd "$work/cwd"
if ! command -v podman >/dev/null; then
    skip "podman is not installed (tools/install-packages release), so no image is run"
elif unshare -m true 2>/dev/null; then
    sh "$containers" "$work" "$image" "$version"
elif grep -q ' shared:' /proc/self/mountinfo; then
    skip "/ is no mount point here (a chroot?), which podman and runc need, and mounts here propagate, so no image is run"
else
    # Podman unpacks a layer, and runc starts a container, by remounting / in a mount namespace of
    # their own; in a chroot / is no mount point, so they run in a namespace of this test's own whose
    # root is this root bound onto itself, with the machine's cgroup hierarchies. No mount here is
    # shared, so nothing of it reaches the machine, and it ends with the namespace.
    mkdir "$work/root"
    # shellcheck disable=SC2016  # expanded by the inner shell
    unshare -m --propagation unchanged sh -c '
        root=$1
        shift
        mount --rbind / "$root" || exit 1
        if ! grep -q "^[1-9][0-9]*:[^:]*memory" /proc/self/cgroup; then
            mount -t cgroup2 cgroup2 "$root/sys/fs/cgroup" || exit 1
        elif [ ! -d "$root/sys/fs/cgroup/memory" ]; then
            mount -t tmpfs cgroup "$root/sys/fs/cgroup" || exit 1
            while IFS=: read -r id controllers _; do
                [ "$id" -ne 0 ] || continue
                dir=${controllers#name=}
                mkdir -p "$root/sys/fs/cgroup/$dir"
                case $controllers in name=*) options=none,$controllers ;; *) options=$controllers ;; esac
                mount -t cgroup -o "$options" cgroup "$root/sys/fs/cgroup/$dir" || exit 1
            done </proc/self/cgroup
        fi
        exec chroot "$root" sh "$@"' sh "$work/root" "$containers" "$work" "$image" "$version"
fi
[ -z "$(ls -A "$work/cwd")" ] || fail "the containers left files where they ran: $(ls -A "$work/cwd")"
