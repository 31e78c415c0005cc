# run-suite's preflight: the tools it needs are here, the binaries are built for the board, qemu
# has its machine, and what memory and memory tagging the guest gets.
# shellcheck shell=bash disable=SC2034,SC2154  # run-suite's variables, shared by its steps
preflight() {
    local tool built_for
    for tool in "${qemu[0]}" cpio dpkg-deb apt-get readelf sha256sum; do
        command -v "$tool" >/dev/null || fail "$tool not found: run tools/install-packages test cross kernel"
    done
    built_for=$(readelf -h "${runners[0]}" | sed -n 's/^ *Machine: *//p')
    case $built_for in
    *"$elf_machine"*) ;;
    *) fail "${runners[0]} is built for $built_for, not for the $board board's $elf_machine" ;;
    esac
    # MIPS names one machine for both byte orders and both classes.
    if ! readelf -h "${runners[0]}" | awk -v want="$elf_layout" \
        '/Class:/ {c = $2} /Data:/ {d = $(NF - 1)} END {exit c " " d != want}'; then
        fail "${runners[0]} is not built for the $board board's $arch ($elf_layout endian)"
    fi
    # An armhf binary dies of an illegal instruction on the ARMv6 of a Pi Zero or Pi 1.
    if [ -n "$abi" ] && ! readelf -h "${runners[0]}" | grep -q "$abi ABI"; then
        fail "${runners[0]} is not built for the $board board's $arch ($abi ABI)"
    fi
    if ! "${qemu[0]}" -M help | grep -q "^${qemu[2]} "; then
        fail "$("${qemu[0]}" --version | head -1) has no ${qemu[2]} machine (tools/boards says which releases run $board)"
    fi
    if [ -n "${IOT_LLM_SIM_BOARD_MEMORY-}" ]; then
        [ "$settable" = yes ] || fail "IOT_LLM_SIM_BOARD_MEMORY applies to the boards that tools/boards marks settable, not to $board's own memory"
        memory=$IOT_LLM_SIM_BOARD_MEMORY
    fi
    machine_options=()
    [ -z "$cpus" ] || machine_options+=(-smp "$cpus")
    [ -z "$memory" ] || machine_options+=(-m "$memory")
    mte=''
    [ -n "$mte_from" ] || return 0
    local qemu_version
    qemu_version=$("${qemu[0]}" --version \
        | sed -n '1s/^QEMU emulator version \([0-9]*\)\.\([0-9]*\).*/\1.\2/p')
    if [ "${qemu_version%%.*}" -ge "$mte_from" ]; then
        qemu[2]=${qemu[2]},mte=on
        mte="the machine has MTE (qemu $qemu_version), so the memory-tagging test runs"
    else
        mte="the machine has no MTE: qemu $qemu_version crashes tagged programs, so the memory-tagging test skips (qemu $mte_from runs it)"
    fi
}
