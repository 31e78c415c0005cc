#!/bin/sh
# Copies the files that git tracks in the checkout TOP, as they are in the working tree, to DIR:
# so a build from the copy sees a change not yet committed, but none of what a build in TOP left
# behind (obj-*, debhelper's files under debian/, build trees).
#   copy_tracked_tree.sh TOP DIR
set -eu
top=$1
dir=$2
git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1 \
    || { echo "$0: $top is not a git checkout, and the Debian checks build what git tracks" >&2; exit 1; }
mkdir -p "$dir"
# A tracked file deleted from the working tree is left out, as `git commit -a` would.
# shellcheck disable=SC2016  # expanded by the inner shell
(cd "$top" && git ls-files -z \
    | xargs -0 -r sh -c 'for f do if [ -e "$f" ] || [ -L "$f" ]; then printf "%s\0" "$f"; fi; done' sh \
    | tar --null --no-recursion -T - -cf -) | tar -xf - -C "$dir"
