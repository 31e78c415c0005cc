# run-suite's reading of the board's rows in tools/boards: sets what the other steps take of it
# (the target's architecture and ELF header, the kernel's packages, qemu's command line).
# shellcheck shell=bash disable=SC2034,SC2154  # run-suite's variables, shared by its steps

# shellcheck source=tools/read-boards
. "$source_dir/tools/read-boards"

# The one value of KEY for the board, or DEFAULT.
board_value() {  # KEY [DEFAULT]
    local values
    values=$(board_values "$board" "$1")
    echo "${values:-${2-}}"
}

read_board() {
    local target keys unknown
    target=$(board_value target)
    [ -n "$target" ] || usage
    # A misspelt key would be passed over, and the board booted without it.
    keys=' target releases kernels qemu machine cpu cpus memory settable console serial dtb append '
    keys+='option mte suite-12 '
    unknown=$(awk -v board="$board" -v keys="$keys" '
        $1 == "kernel" && $2 == board {
            for (i = 3; i <= NF; i++) { k = $i; sub(/=.*/, "", k); if (index(keys, " " k " ") == 0) print k }
        }' "$boards_table")
    [ -z "$unknown" ] || fail "tools/boards gives $board the unknown key(s) $unknown"
    arch=$(target_column "$target" 4)
    elf_machine=$(target_column "$target" 7)
    elf_layout="$(target_column "$target" 8) $(target_column "$target" 9)"
    abi=$(target_column "$target" 10)
    [ "$abi" != - ] || abi=''
    [ -n "$arch" ] || fail "tools/boards has no target row for $target"
    kernels=$(board_value kernels | tr ',' ' ')
    console=$(board_value console)
    dtb=$(board_value dtb)
    append=$(board_values "$board" append | tr '\n' ' ')
    append=${append% }
    mte_from=$(board_value mte)
    suite_on_12=$(board_value suite-12)
    cpus=$(board_value cpus)
    memory=$(board_value memory)
    settable=$(board_value settable no)
    qemu=("$(board_value qemu)" -M "$(board_value machine)")
    [ -z "$(board_value cpu)" ] || qemu+=(-cpu "$(board_value cpu)")
    local option
    while IFS= read -r option; do
        [ -z "$option" ] || qemu+=("$option")
    done < <(board_values "$board" option)
    serial=(-serial stdio)
    [ "$(board_value serial 1)" != 2 ] || serial=(-serial null -serial stdio)
    release=$(this_release)
    board_runs_on "$board" "$release" || echo "$board kernel: tools/boards lists it for Debian" \
        "$(board_value releases | sed 's/,/, /g'), not for this Debian $release; trying"
}
