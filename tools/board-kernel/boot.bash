# run-suite's boot: qemu-system runs the kernel with the initramfs, its console copied to the
# terminal and to console.log, until the guest says it is done or the time is up. Sets log, up
# and done (the times the guest came up and finished, empty where it did not).
# shellcheck shell=bash disable=SC2034,SC2154  # run-suite's variables, shared by its steps

# -nic none, since the default card's boot ROM is not installed; a panic stops qemu rather than
# rebooting. Each runner has its own time in the guest, and qemu the boot's on top of theirs.
# Debian's arm64 and armmp kernels build the Pi's watchdog as a module, so a Pi's poweroff only
# halts: qemu ends by its pid once the guest is done.
boot() {
    local boot_timeout=600 raw timeout qemu_pid line status
    log=$guest/console.log
    raw=$guest/qemu.out
    : >"$raw"
    timeout=$((boot_timeout + ${#runners[@]} * runner_timeout))
    timeout "$timeout" "${qemu[@]}" "${machine_options[@]}" -nic none -display none -monitor none \
        "${serial[@]}" -no-reboot -kernel "$kernel" "${dtb_options[@]}" -initrd "$guest/initramfs.cpio" \
        -append "console=$console rdinit=/init quiet panic=-1${append:+ $append}" \
        </dev/null >"$raw" 2>&1 &
    qemu_pid=$!
    # shellcheck disable=SC2064  # this qemu's pid, now: the variable is local
    trap "kill $qemu_pid 2>/dev/null || true" EXIT
    up='' done=''
    while IFS= read -r line; do
        line=${line%$'\r'}
        # What qemu says of its end, once the guest is done, is nothing to show.
        [ -z "$done" ] || continue
        printf '%s\n' "$line"
        printf '%s\n' "$line" >>"$log"
        case $line in
        # The Pi 3 B and 4 B's mini UART may put a stray byte before the first line.
        *"board-kernel: up "*) up=$EPOCHREALTIME ;;
        "board-kernel: done")
            done=$EPOCHREALTIME
            kill "$qemu_pid" 2>/dev/null || true
            ;;
        esac
    done < <(tail -n +1 -f --pid="$qemu_pid" "$raw")
    status=0
    wait "$qemu_pid" || status=$?
    trap - EXIT
    if [ -z "$done" ]; then
        [ "$status" -ne 124 ] || echo "$board kernel: qemu stopped after $timeout s" >&2
        echo "$board kernel: qemu ended with status $status before the guest was done" >&2
    fi
}
