#!/bin/sh
# Runs the release's OCI image under podman, as check_release.sh left it in WORK: this machine's
# platform's image, locked down and under memory limits; the Pods under deploy/; and the other
# platforms' images under qemu-user, registered with binfmt_misc for the run alone. A check the
# machine cannot make is skipped with a line that says why.
#   tests/release/check_containers.sh WORK IMAGE VERSION
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
report=$top/tests/fixtures/report.txt
work=$1 image=$2 version=$3
# conmon leaves a file named oom in its working directory when the kernel kills a container.
cd "$work"
registered=
mounted_binfmt=false
cleanup() {
    status=$?
    podman rm -a -f >/dev/null 2>&1 || true
    podman pod rm -a -f >/dev/null 2>&1 || true
    for name in $registered; do
        echo -1 >"/proc/sys/fs/binfmt_misc/$name" || echo "$0: could not unregister $name" >&2
    done
    if $mounted_binfmt; then
        umount /proc/sys/fs/binfmt_misc || echo "$0: could not unmount binfmt_misc" >&2
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
# shellcheck source=tests/release/outcome.sh
. "$top/tests/release/outcome.sh"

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
# The host's own platform needs no emulation: README's command. If runc cannot start it, no container
# can run here. No network, which the program does not use, and which would change the machine's
# firewall and interfaces (and needs nft under Debian 13's podman).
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
    if ! podman kube play --help | grep -q "kinds are.* ${kind}s"; then
        skip "$(basename "$manifest"): $(podman --version) plays no ${kind}s"
        continue
    fi
    pod=$(sed -n '/^metadata:/,/^[a-z]/s/^  name: //p' "$manifest")
    container=$(sed -n 's/^ *- name: //p' "$manifest" | head -n 1)
    # No network, which the program does not use and this machine's podman may not set up.
    podman kube play --network none "$manifest" >"$work/play.log" 2>&1 \
        || { cat "$work/play.log" >&2; fail "podman kube play $manifest failed"; }
    [ "$kind" = Pod ] || pod=$pod-pod
    status=$(podman wait "$pod-$container") || fail "no container $pod-$container from $manifest"
    podman logs "$pod-$container" >"$work/out" 2>"$work/err"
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
    # Debian 12's qemu-user-static, or the qemu-user of later releases, whose binaries are static.
    qemu=/usr/bin/qemu-$cpu-static
    [ -x "$qemu" ] || qemu=/usr/bin/qemu-$cpu
    conf=/usr/lib/binfmt.d/qemu-$cpu.conf
    if [ ! -x "$qemu" ] || [ ! -f "$conf" ]; then
        skip "$platform: no static qemu-$cpu or no $conf (tools/install-packages release)"
        continue
    fi
    if ! file -L "$qemu" | grep -Eq 'static-pie linked|statically linked'; then
        skip "$platform: $qemu is not static, so no container could run it"
        continue
    fi
    if [ ! -w "$binfmt/register" ]; then
        skip "$platform: binfmt_misc cannot be registered with here"
        continue
    fi
    # Debian's magic and mask for the machine, with the F flag: the kernel opens the interpreter now,
    # so that it runs inside a container whose root has no qemu.
    # A name of this run's own, so that a run beside it keeps its handler when this one goes.
    handler=iot_llm_sim-check-$cpu-$$
    awk -F: -v name="$handler" -v qemu="$qemu" '{print ":" name ":M::" $5 ":" $6 ":" qemu ":F"}' "$conf" \
        >"$binfmt/register" || fail "could not register $qemu for $platform"
    registered="$registered $handler"
    id=$(podman pull -q --platform "$platform" "oci-archive:$image" 2>"$work/err") \
        || { cat "$work/err" >&2; fail "podman pull --platform $platform failed"; }
    [ "sha256:$id" = "$(config_of "$platform")" ] || fail "podman pull --platform $platform took another image"
    runs 0 "$report" --network none "$id"
    echo "podman run ($platform, $target): the report and 0"
    echo -1 >"$binfmt/$handler"
    registered=$(echo "$registered" | sed "s/ $handler//")
    podman rmi -f "$id" >/dev/null
done <"$work/targets"
