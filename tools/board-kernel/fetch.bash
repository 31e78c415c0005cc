# run-suite's fetching and unpacking: the guest's userland and the board's kernel through the
# private apt (or kept from an earlier run), and the kernel's image and device tree unpacked.
# shellcheck shell=bash disable=SC2034,SC2154  # run-suite's variables, shared by its steps

# The guest's userland: busybox, strace and the C and C++ runtime, with what they depend on.
# A mirror may list an architecture's C library and not serve it (Debian 13's armel, in 2026):
# then the C library is the cross toolchain's own package of it, the one the binaries were
# linked against, and libc6 is marked as present so that apt does not fetch it. Sets guest_debs.
fetch_guest() {
    local guest_manifest=$aptdir/guest.sha256 userland why why_not cross cross_version
    if ! downloaded "$guest_manifest" "$aptdir/cache/archives"; then
        update_lists  # here, not in the subshells below, which would forget that they had
        : >"$aptdir/status"  # an earlier fallback's libc6 would leave the guest without one
        userland=(busybox-static strace libstdc++6)
        if ! why=$(try_fetch "$guest_manifest" "$aptdir/cache/archives" install -d "${userland[@]}"); then
            cross=libc6-$arch-cross
            cross_version=$(apt_cache show "$cross" 2>/dev/null | sed -n 's/^Version: *//p' | head -1)
            [ -n "$cross_version" ] || fail "$why (and Debian $suite has no $cross to fall back on)"
            printf '%s\n' "Package: libc6" "Status: install ok installed" "Architecture: $arch" \
                "Version: ${cross_version%cross*}" "Description: the C library of $cross" "" \
                >"$aptdir/status"
            why_not=$why
            why=$(try_fetch "$guest_manifest" "$aptdir/cache/archives" install -d "${userland[@]}" \
                "$cross") || fail "$why_not; with $cross in its place: $why"
        fi
    fi
    mapfile -t guest_debs < <(awk '{print $2}' "$guest_manifest")
}

# The kernel: the image package that the flavour's metapackage depends on, or where the mirror
# does not serve that, the newest of the flavour's other images in the lists that it does. Sets
# kernel_debs and kernel_deb.
fetch_kernel() {
    local kernel_manifest=$aptdir/kernel-$board.sha256 images meta image flavour versioned
    local unserved why parts
    if ! downloaded "$kernel_manifest" "$aptdir/kernels"; then
        update_lists
        images=()
        for meta in $kernels; do
            image=$(apt_cache depends "$meta" 2>/dev/null \
                | awk '$1 == "Depends:" && $2 ~ /^linux-image-/ {print $2; exit}') || image=
            [ -n "$image" ] || continue
            flavour=${meta#linux-image-}
            versioned="^linux-image-[0-9][0-9.]*(-[0-9]+)?(\+deb[0-9.]+)?-$flavour\$"
            mapfile -t images < <(echo "$image"
                apt_cache pkgnames linux-image- | grep -E "$versioned" | grep -vxF "$image" | sort -rV)
            break
        done
        [ ${#images[@]} -gt 0 ] || fail "Debian $suite has none of $kernels for $arch"
        unserved=() why=''
        for image in "${images[@]}"; do
            # Unstable's image package only depends on the kernel (linux-binary-*) and its device
            # trees (linux-base-*), under /usr/lib/modules.
            mapfile -t parts < <(apt_cache depends "$image" 2>/dev/null \
                | awk '$1 == "Depends:" && $2 ~ /^linux-(binary|base)-/ {print $2}')
            why=$(try_fetch "$kernel_manifest" "$aptdir/kernels" download "$image" "${parts[@]}") && break
            unserved+=("$image")
            image=
        done
        [ -n "$image" ] || fail "the mirror serves none of Debian $suite's $flavour kernels: $why"
        [ ${#unserved[@]} -eq 0 ] \
            || echo "$board kernel: $image, the newest the mirror serves (not ${unserved[*]})"
    fi
    mapfile -t kernel_debs < <(awk '{print $2}' "$kernel_manifest")
    kernel_deb=$(printf '%s\n' "${kernel_debs[@]}" | grep '^linux-image-' | head -1)
}

# Its image and its device trees, unpacked once: under /boot and /usr/lib/linux-image-*, or in
# unstable's packages under /usr/lib/modules. Each package holds some of them, and tar says so of
# the others; what is missing is found missing below. Sets kernel and dtb_options.
unpack_kernel() {
    local unpacked=$aptdir/kernels/${kernel_deb%.deb} deb dtb_file
    if [ ! -f "$unpacked.done" ]; then
        rm -rf "$unpacked"
        mkdir -p "$unpacked"
        for deb in "${kernel_debs[@]}"; do
            dpkg-deb --fsys-tarfile "$aptdir/kernels/$deb" \
                | tar -x -C "$unpacked" --wildcards --wildcards-match-slash './boot/vmlinu[xz]-*' \
                    './usr/lib/linux-image-*.dtb' './usr/lib/modules/*/vmlinuz' \
                    './usr/lib/modules/*/dtb/*.dtb' 2>/dev/null || true
        done
        touch "$unpacked.done"
    fi
    kernel=$(find "$unpacked" -path '*/boot/vmlinu[xz]-*' -o -path '*/usr/lib/modules/*/vmlinuz' \
        | head -1)
    [ -n "$kernel" ] || fail "${kernel_debs[*]} hold no kernel image"
    dtb_options=()
    if [ -n "$dtb" ]; then
        dtb_file=$(find "$unpacked/usr/lib" -path "*/linux-image-*/$dtb" -o -path "*/modules/*/dtb/$dtb" \
            2>/dev/null | head -1)
        [ -n "$dtb_file" ] || fail "${kernel_debs[*]} hold no device tree $dtb"
        dtb_options=(-dtb "$dtb_file")
    fi
}
