# run-suite's initramfs: the guest's packages unpacked into one tree, the binaries at their build
# paths, the guest's init and what it reads, packed as newc cpio. Sets guest.
# shellcheck shell=bash disable=SC2034,SC2154  # run-suite's variables, shared by its steps
build_initramfs() {
    local deb cross_lib triplet interpreter d file
    guest=$state/$board
    rm -rf "$guest"
    mkdir -p "$guest/root"
    for deb in "${guest_debs[@]}"; do
        dpkg-deb -x "$aptdir/cache/archives/$deb" "$guest/root"
    done
    # A cross toolchain's C library, under /usr/TRIPLET/lib, goes where the board's own would be.
    for cross_lib in "$guest/root"/usr/*-linux-*/lib; do
        [ -d "$cross_lib" ] || continue
        triplet=$(basename "$(dirname "$cross_lib")")
        mkdir -p "$guest/root/usr/lib/$triplet"
        cp -a "$cross_lib/." "$guest/root/usr/lib/$triplet/"
        rm -rf "${guest:?}/root/usr/$triplet"
        interpreter=$(readelf -l "${runners[0]}" | sed -n 's/.*program interpreter: \(.*\)]$/\1/p')
        if [ -n "$interpreter" ] && [ -e "$guest/root/usr/lib/$triplet/$(basename "$interpreter")" ]; then
            ln -sfn "$triplet/$(basename "$interpreter")" "$guest/root/usr/lib/$(basename "$interpreter")"
        fi
    done
    # Debian 12's packages put their files under /bin and /lib, 13's under /usr: one tree either
    # way, with /lib64 where the C library has it (amd64's dynamic loader, say).
    for d in bin sbin lib lib64; do
        [ "$d" != lib64 ] || [ -e "$guest/root/lib64" ] || [ -e "$guest/root/usr/lib64" ] || continue
        mkdir -p "$guest/root/usr/$d"
        if [ -d "$guest/root/$d" ] && [ ! -L "$guest/root/$d" ]; then
            cp -a "$guest/root/$d/." "$guest/root/usr/$d/"
            rm -rf "${guest:?}/root/$d"
        fi
        ln -sfn "usr/$d" "$guest/root/$d"
    done
    [ -x "$guest/root/usr/bin/busybox" ] || fail "busybox-static holds no /usr/bin/busybox"
    rm -rf "$guest/root/usr/share"
    for file in "$report_program" "${runners[@]}" "${programs[@]}"; do
        mkdir -p "$guest/root$(dirname "$file")"
        cp "$file" "$guest/root$file"
    done
    mkdir -p "$guest/root/board-kernel" "$guest/root/proc" "$guest/root/sys" "$guest/root/dev" \
        "$guest/root/tmp"
    cp "$here/guest-init" "$guest/root/init"
    chmod 755 "$guest/root/init"
    echo "$workdir" >"$guest/root/board-kernel/workdir"
    printf '%s\n' "${runners[@]}" >"$guest/root/board-kernel/runners"
    echo "$report_program" >"$guest/root/board-kernel/program"
    # The report that a run prints, byte for byte.
    cp "$source_dir/tests/fixtures/report.txt" "$guest/root/board-kernel/report"
    echo "$runner_timeout" >"$guest/root/board-kernel/timeout"
    (cd "$guest/root" && find . -print0 | sort -z | cpio --null -o -H newc -R 0:0 --quiet) \
        >"$guest/initramfs.cpio"
}
