#!/bin/bash
# Runs the project's two commands on a fresh, minimal Debian 13 ("trixie"),
# as a new user would: a root made with debootstrap from the Debian archive
# apt already uses, this checkout's commit cloned into it, then `make` and
# `make test` there, as root. Prints each one's time and result; exits 0
# when both pass.
#
# usage (as root): scripts/debian13_check.sh [PARENT]
#   PARENT  the folder the root is made in (default: TMPDIR, else /tmp); it
#           needs some 15 GB. The root is removed at the end.
#   DEBIAN13_MIRROR  a Debian mirror to use instead of the one apt uses.
#
# Only committed work is checked: the root gets a clone of the checkout.
# Both commands run with TMPDIR=/var/tmp, so that the kit's use of TMPDIR
# is checked too.
#
# Everything happens in a mount and process namespace of the check's own
# (unshare): the mounts it makes are seen nowhere else and are undone when
# it ends, and when it ends, however it ends, the kernel ends whatever
# process is still running in the root; no other process is touched.
# Ctrl-C or SIGTERM stop the check: the mounts are undone and the root is
# removed as at a normal end.
set -euo pipefail

suite=trixie
debootstrap_packages=make,git,ca-certificates
chroot_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

# The URI of the first Debian archive in apt's sources (one-line .list files
# and deb822 .sources files) that serves a release itself rather than its
# security or updates suites.
debian_mirror() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk '$1 == "deb" {
           i = 2
           if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
           if ($i !~ /security/ && $(i + 1) ~ /^[a-z]+$/) { print $i; exit }
         }' "$file"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
         {
           types = uris = suites = ""; enabled = "yes"
           for (i = 1; i <= NF; i++) {
             if ($i ~ /^#/) continue
             split($i, kv, ":[ \t]*")
             key = tolower(kv[1]); value = substr($i, length(kv[1]) + 2)
             sub(/^[ \t]+/, "", value)
             if (key == "types") types = value
             else if (key == "uris") uris = value
             else if (key == "suites") suites = value
             else if (key == "enabled") enabled = value
           }
           if (enabled == "no" || (" " types " ") !~ / deb /) next
           split(uris, uri, /[ \t]+/); split(suites, suite, /[ \t]+/)
           if (uri[1] !~ /security/ && suite[1] ~ /^[a-z]+$/) { print uri[1]; exit }
         }' "$file"
  done
}

# -- inside the namespaces: PID 1 of its own process namespace ------------
inside() {
  local root=$1 mirror=$2 repo=$3
  local mounted=() summary=() failed=0
  undo_mounts() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
      umount -l "${mounted[i]}" 2>/dev/null || true
    done
    mounted=()
  }
  trap undo_mounts EXIT
  trap 'echo "==> interrupted"; exit 130' INT
  trap 'echo "==> stopped"; exit 143' TERM
  mount_in_root() {  # TYPE WHERE [OPTIONS]
    mount -t "$1" ${3:+-o "$3"} "$1" "$root/$2"
    mounted+=("$root/$2")
  }
  # A step runs in the background and is waited for, so that a signal
  # reaches this shell's traps at once.
  step() {  # NAME COMMAND...
    local name=$1 start=$SECONDS status=0
    shift
    "$@" &
    wait $! || status=$?
    local took=$((SECONDS - start))
    if [ $status -eq 0 ]; then
      summary+=("$name: passed in $took s")
    else
      summary+=("$name: FAILED (exit status $status) after $took s")
      failed=1
    fi
    echo "==> $name: ${summary[-1]#*: }"
    return $status
  }
  in_root() {  # COMMAND: a shell command run in the clone, in the root
    chroot "$root" /usr/bin/env -i HOME=/root PATH="$chroot_path" TMPDIR=/var/tmp \
      /bin/bash -c "cd /srv/setup && $1"
  }
  debootstrap_quietly() {
    if ! debootstrap --variant=minbase --include="$debootstrap_packages" "$suite" "$root" \
           "$mirror" >"$root.debootstrap.log" 2>&1; then
      tail -n 20 "$root.debootstrap.log"
      return 1
    fi
  }

  echo "==> making a minimal Debian 13 root from $mirror (debootstrap)"
  step "debootstrap" debootstrap_quietly || { printf '%s\n' "${summary[@]}"; exit 1; }
  mount_in_root proc proc
  mount_in_root sysfs sys
  mount_in_root devpts dev/pts newinstance,ptmxmode=0666
  mount_in_root tmpfs dev/shm mode=1777
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  echo "==> cloning the checkout ($(git -C "$repo" rev-parse --short HEAD)) into the root"
  git clone -q "$repo" "$root/srv/setup"
  echo "==> make"
  step "make" in_root make || true
  echo "==> make test"
  step "make test" in_root "make test" || true
  echo "==> Debian 13 ($(. "$root/etc/os-release" && echo "$VERSION")):"
  printf '    %s\n' "${summary[@]}"
  exit $failed
}

if [ "${1:-}" = --inside ]; then
  shift
  inside "$@"
fi

# -- outside: the root's folder, the namespaces, the clean-up -------------
if [ "$(id -u)" -ne 0 ]; then
  echo "$0 makes a Debian root with debootstrap and chroot: run it as root" >&2
  exit 1
fi
repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
  echo "==> note: uncommitted changes are not checked; the root gets the commit $(git -C "$repo" rev-parse --short HEAD)"
fi
mirror=${DEBIAN13_MIRROR:-$(debian_mirror | head -n 1)}
if [ -z "$mirror" ]; then
  echo "no Debian archive in apt's sources (/etc/apt/sources.list, /etc/apt/sources.list.d): name one in DEBIAN13_MIRROR" >&2
  exit 1
fi
if ! command -v debootstrap >/dev/null; then
  echo "==> installing debootstrap"
  apt-get install -y -q -o DPkg::Lock::Timeout=600 debootstrap >/dev/null
fi
parent=${1:-${TMPDIR:-/tmp}}
root=$(mktemp -d "$parent/debian13-check.XXXXXX")
root=$(realpath "$root")

child=
stop_child() {
  # The namespace's first process (the shell running inside()) is the one
  # child of unshare; it stops the check through its own traps.
  local inner
  [ -n "$child" ] || return 0
  inner=$(cat "/proc/$child/task/$child/children" 2>/dev/null || true)
  [ -z "$inner" ] || kill -TERM $inner 2>/dev/null || true
}
remove_root() {
  if grep -qF " $root/" /proc/self/mountinfo || grep -qF " $root " /proc/self/mountinfo; then
    echo "something is still mounted in $root: not removed" >&2
    return 1
  fi
  rm -rf --one-file-system "$root" "$root.debootstrap.log"
}
trap remove_root EXIT
trap stop_child INT TERM

unshare --mount --pid --fork --propagation private "$0" --inside "$root" "$mirror" "$repo" &
child=$!
status=0
while :; do
  wait "$child" && status=0 || status=$?
  # A signal ends the wait early; the namespace ends when its first
  # process has, and only then is the root free to remove.
  [ -d "/proc/$child" ] || break
done
exit "$status"
