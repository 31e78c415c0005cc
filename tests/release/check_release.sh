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
registered=
mounted_binfmt=false
cleanup() {
    status=$?
    if command -v podman >/dev/null; then
        podman rm -a -f >/dev/null 2>&1 || true
        podman pod rm -a -f >/dev/null 2>&1 || true
    fi
    for name in $registered; do
        echo -1 >"/proc/sys/fs/binfmt_misc/$name" || echo "$0: could not unregister $name" >&2
    done
    if $mounted_binfmt; then
        umount /proc/sys/fs/binfmt_misc || echo "$0: could not unmount binfmt_misc" >&2
    fi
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
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
skip() {
    echo "skipped: $*"
}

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

if ! command -v podman >/dev/null; then
    skip "podman is not installed (tools/install-packages release), so no image is run"
    exit 0
fi
# Podman unpacks a layer, and runc starts a container, by remounting / in a namespace of their own,
# as unshare(1) does by default: in a chroot, where / is no mount point, neither can.
if ! unshare -m true 2>/dev/null; then
    skip "/ is no mount point here (a chroot?), which podman's layer unpacking and runc need, so no image is run"
    exit 0
fi
# Podman with a configuration and a store of this test's own, leaving the machine's as they are:
# runc and cgroupfs, which also work under cgroups v1, and ulimits within the hard limits.
cat >"$work/containers.conf" <<EOF
[containers]
default_ulimits = ["nofile=1024:1024", "nproc=1024:1024"]
[engine]
runtime = "runc"
cgroup_manager = "cgroupfs"
events_logger = "file"
EOF
cat >"$work/storage.conf" <<EOF
[storage]
driver = "vfs"
graphroot = "$work/podman/root"
runroot = "$work/podman/run"
EOF
export CONTAINERS_CONF="$work/containers.conf" CONTAINERS_STORAGE_CONF="$work/storage.conf"
podman load -q -i "$image" >"$work/load.log" || fail "podman load failed"
name=iot_llm_sim:$version
podman image exists "$name" || fail "podman load gave no $name: $(cat "$work/load.log")"
config_of() {
    awk -v p="$1" '$3 == p {print $4}' "$work/images"
}

runs() {  # EXPECTED-STATUS EXPECTED-OUTPUT-FILE PODMAN-RUN-ARGUMENT...
    want=$1 want_output=$2
    shift 2
    got=0
    podman run --rm "$@" >"$work/out" 2>"$work/err" || got=$?
    [ "$got" -eq "$want" ] || { cat "$work/err" >&2; fail "podman run $*: status $got, not $want"; }
    cmp -s "$work/out" "$want_output" || { cat "$work/out" "$work/err" >&2; fail "podman run $*: not the output expected"; }
}
native=$(uname -m)
# The host's own platform needs no emulation; if runc cannot start it, no container can run here.
if ! podman run --rm --network none "$name" >"$work/out" 2>"$work/err"; then
    if grep -q 'OCI runtime' "$work/err"; then
        skip "runc cannot start a container here: $(grep -m1 'OCI runtime' "$work/err")"
        exit 0
    fi
    cat "$work/err" >&2
    fail "podman run of the $native image failed"
fi
cmp -s "$work/out" "$report" || fail "podman run of the $native image: not the report"
[ "sha256:$(podman image inspect --format '{{.Id}}' "$name")" = "$(config_of "linux/$(podman info --format '{{.Host.Arch}}')")" ] \
    || fail "podman load took another platform's image than this machine's"
echo "podman run ($native): the report and 0"

echo "== the container's conditions"
runs 0 "$report" --read-only --network none --user 65534:65534 --cap-drop ALL "$name"
echo "read-only root, no network, user 65534, no capabilities: the report and 0"
# A limit below the buffer (and no swap to spill into): the allocation is granted, and the kernel's
# OOM killer ends the fill: the three lines written before it, then SIGKILL.
head -n 3 "$report" >"$work/before-fill"
runs 137 "$work/before-fill" --network none --memory 16m --memory-swap 16m "$name"
echo "--memory 16m: the report's first three lines, then 137 (SIGKILL from the OOM killer)"
runs 0 "$report" --network none --memory 64m --memory-swap 64m "$name"
echo "--memory 64m: the report and 0"

echo "== the Pods under deploy/, under podman kube play"
for manifest in "$top"/deploy/*.yaml; do
    grep -q "image: iot_llm_sim:$version\$" "$manifest" || fail "$manifest does not run iot_llm_sim:$version"
    kind=$(sed -n 's/^kind: //p' "$manifest")
    pod=$(sed -n '/^metadata:/,/^[a-z]/s/^  name: //p' "$manifest")
    container=$(sed -n 's/^ *- name: //p' "$manifest" | head -n 1)
    # No network, which the program does not use and this machine's podman may not set up.
    podman kube play --network none "$manifest" >"$work/play.log" 2>&1 \
        || { cat "$work/play.log" >&2; fail "podman kube play $manifest failed"; }
    [ "$kind" = Pod ] || pod=$pod-pod
    status=$(podman wait "$pod-$container") || fail "no container $pod-$container from $manifest"
    podman logs "$pod-$container" >"$work/out" 2>&1
    [ "$status" -eq 0 ] || fail "$manifest: the container exited with $status"
    # The manifest's limit and locks, as the container got them.
    limit=$(sed -n 's/^ *memory: \([0-9]*\)Mi$/\1/p' "$manifest" | head -n 1)
    got=$(podman inspect --format '{{.HostConfig.Memory}} {{.HostConfig.ReadonlyRootfs}} {{.Config.User}}' "$pod-$container")
    [ "$got" = "$((limit * 1048576)) true 65534:65534" ] \
        || fail "$manifest: the container had memory, read-only root and user $got, not ${limit}Mi, true, 65534:65534"
    cmp -s "$work/out" "$report" || { cat "$work/out" >&2; fail "$manifest: its log is not the report"; }
    podman kube down "$manifest" >/dev/null
    echo "$(basename "$manifest") ($kind): podman kube play exits 0; the container, limited to ${limit}Mi, read-only, as 65534, exits 0 with the report in its log"
done

echo "== the other platforms under qemu-user"
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null && mounted_binfmt=true
fi
while read -r target triplet platform; do
    cpu=${triplet%%-*}
    [ "$cpu" != "$native" ] || continue
    qemu=/usr/bin/qemu-$cpu-static
    conf=/usr/lib/binfmt.d/qemu-$cpu.conf
    if [ ! -x "$qemu" ] || [ ! -f "$conf" ]; then
        skip "$platform: no $qemu (tools/install-packages release)"
        continue
    fi
    if [ ! -w "$binfmt/register" ]; then
        skip "$platform: binfmt_misc cannot be registered with here"
        continue
    fi
    # Debian's magic and mask for the machine, with the F flag: the kernel opens the interpreter now,
    # so that it runs inside a container whose root has no qemu.
    handler=iot_llm_sim-check-$cpu
    if [ ! -e "$binfmt/$handler" ]; then
        awk -F: -v name="$handler" -v qemu="$qemu" '{print ":" name ":M::" $5 ":" $6 ":" qemu ":F"}' "$conf" \
            >"$binfmt/register" || fail "could not register $qemu for $platform"
        registered="$registered $handler"
    fi
    id=$(podman pull -q --platform "$platform" "oci-archive:$image" 2>"$work/err") \
        || { cat "$work/err" >&2; fail "podman pull --platform $platform failed"; }
    [ "sha256:$id" = "$(config_of "$platform")" ] || fail "podman pull --platform $platform took another image"
    runs 0 "$report" --network none "$id"
    echo "podman run ($platform, $target): the report and 0"
    echo -1 >"$binfmt/$handler"
    registered=$(echo "$registered" | sed "s/ $handler//")
    podman rmi -f "$id" >/dev/null
done <"$work/targets"
