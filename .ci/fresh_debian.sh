#!/bin/bash
# Proves the README's set-up on a brand-new minimal Debian 12: makes a minbase bookworm root with
# debootstrap from this machine's own Debian mirror, clones the checkout's HEAD into it and runs
# the README's main-job command there (install script, build, the example's demo run), then the
# README's test command in the same clone (it reuses the main job's build folder and builds and
# runs everything else: all tests).
#   .ci/fresh_debian.sh [--keep]
# Needs root (debootstrap, chroot, mounts) and network access to the mirror; without either it
# fails with a message. Every run starts from a new root, so a package that only the machine
# running CI happens to have cannot hide a gap in tools/install_dependencies.sh. Uncommitted
# changes are not part of the clone. --keep leaves the root in place for a look afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
REPO="$(pwd)"
KEEP=0
[ "${1:-}" = "--keep" ] && KEEP=1

fail() {
  echo "fresh Debian stage FAILED: $*" >&2
  exit 1
}

elapsed() {
  echo "    ($1: $(( $(date +%s) - $2 )) s)"
}

# Prints the mirror URI of the first enabled "deb" entry in the machine's apt sources whose
# suite is bookworm, else of the first entry of a plain release suite (no "-security" and the
# like): the same archive carries bookworm. Reads one-line *.list files and deb822 *.sources.
host_mirror() {
  local files=()
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && files+=("$f")
  done
  [ ${#files[@]} -gt 0 ] || return 0
  awk '
    function consider(type, uri, suite) {
      if (type != "deb" || uri !~ /^https?:\/\//) return
      if (suite == "bookworm" && exact == "") exact = uri
      if (suite !~ /-/ && plain == "") plain = uri
    }
    function flush_stanza(   nt, nu, ns, i, j, k, t, u, s) {
      if (enabled != "no") {
        nt = split(types, t, " "); nu = split(uris, u, " "); ns = split(suites, s, " ")
        for (i = 1; i <= nt; i++) for (j = 1; j <= nu; j++) for (k = 1; k <= ns; k++)
          consider(t[i], u[j], s[k])
      }
      types = uris = suites = enabled = ""; key = ""
    }
    FNR == 1 { flush_stanza() }
    /^[ \t]*#/ { next }
    FILENAME ~ /\.sources$/ {
      if ($0 ~ /^[ \t]*$/) { flush_stanza(); next }
      if ($0 ~ /^[ \t]/) {            # continuation of the previous field
        if (key == "uris") uris = uris " " $0
        else if (key == "suites") suites = suites " " $0
        else if (key == "types") types = types " " $0
        next
      }
      line = $0; sub(/#.*/, "", line)
      key = tolower(line); sub(/:.*/, "", key)
      value = line; sub(/^[^:]*:[ \t]*/, "", value)
      if (key == "types") types = value
      else if (key == "uris") uris = value
      else if (key == "suites") suites = value
      else if (key == "enabled") enabled = tolower(value)
      next
    }
    {
      line = $0; sub(/#.*/, "", line)
      gsub(/\[[^]]*\]/, "", line)       # options such as [arch=amd64 signed-by=...]
      n = split(line, w, /[ \t]+/)
      i = (w[1] == "") ? 2 : 1
      if (n >= i + 2) consider(w[i], w[i + 1], w[i + 2])
    }
    END {
      flush_stanza()
      if (exact != "") print exact; else if (plain != "") print plain
    }
  ' "${files[@]}"
}

[ "$(id -u)" = 0 ] || fail "needs root (debootstrap, chroot and mounts); run .ci/run as root"
command -v git >/dev/null || fail "git is missing on this machine"
git -C "$REPO" rev-parse --verify HEAD >/dev/null 2>&1 || fail "$REPO is not a git checkout"
if [ -n "$(git -C "$REPO" status --porcelain --untracked-files=no)" ]; then
  echo "note: uncommitted changes are not part of this stage (it clones HEAD)"
fi

MIRROR="$(host_mirror)"
[ -n "$MIRROR" ] || fail "no http(s) Debian mirror found in /etc/apt/sources.list or /etc/apt/sources.list.d/"

# The README's main-job command: the first line of README.md that runs the install script and
# the example.
COMMAND="$(grep -m1 -E '^sh tools/install_dependencies.sh .*track_image_target$' README.md || true)"
[ -n "$COMMAND" ] || fail "README.md has no main-job command (install script ... track_image_target)"
# The README's test command: the first line that runs the install script and ctest.
TEST_COMMAND="$(grep -m1 -E '^sh tools/install_dependencies.sh .*&& ctest ' README.md || true)"
[ -n "$TEST_COMMAND" ] || fail "README.md has no test command (install script ... ctest)"

if ! command -v debootstrap >/dev/null; then
  echo "--- installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null ||
    fail "apt-get update failed: no network access to the apt sources?"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap >/dev/null ||
    fail "could not install debootstrap with apt-get"
fi

WORK="$(mktemp -d "${TMPDIR:-/var/tmp}/okaapi-fresh-debian.XXXXXX")"
ROOT="$WORK/root"
MOUNTS=()

# Ends the processes still running inside the root (a README command that failed or was stopped
# can leave some, such as the tests' virtual X server), so that its mounts can be undone.
stop_processes_in_root() {
  local link pid stopped=0
  for link in /proc/[0-9]*/root; do
    if [ "$(readlink "$link" 2>/dev/null || true)" = "$ROOT" ]; then
      pid="${link#/proc/}"
      pid="${pid%/root}"
      kill -TERM "$pid" 2>/dev/null && stopped=1 || true
    fi
  done
  if [ "$stopped" = 1 ]; then
    sleep 2
  fi
}

# Unmounts what this script mounted (innermost first), then removes the root unless --keep; a
# root with something still mounted is never removed.
cleanup() {
  local status=$?
  local i
  stop_processes_in_root
  for (( i=${#MOUNTS[@]}-1; i>=0; i-- )); do
    umount -R "${MOUNTS[$i]}" 2>/dev/null || umount -R -l "${MOUNTS[$i]}" 2>/dev/null ||
      echo "warning: could not unmount ${MOUNTS[$i]}" >&2
  done
  if grep -q " $WORK/" /proc/self/mounts; then
    echo "warning: something is still mounted under $WORK; left in place" >&2
  elif [ "$KEEP" = 1 ]; then
    echo "root kept in $ROOT"
  else
    rm -rf --one-file-system "$WORK"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mount_into_root() {
  local target="$ROOT$1"
  shift
  mount "$@" "$target" || fail "cannot mount $target (needs a privileged machine or container)"
  MOUNTS+=("$target")
}

# Downloaded packages are kept in this machine's apt cache and taken from there by the next run
# (debootstrap and apt check each against the mirror's signed indexes): every run still starts
# from a new root and installs from the mirror's current package lists, without fetching the
# same files again.
PACKAGE_CACHE=/var/cache/apt/archives
CACHE_ARGS=()
if [ -d "$PACKAGE_CACHE" ]; then
  CACHE_ARGS=(--cache-dir="$PACKAGE_CACHE")
fi

echo "--- debootstrap --variant=minbase bookworm from $MIRROR"
start=$(date +%s)
if ! debootstrap --variant=minbase "${CACHE_ARGS[@]}" bookworm "$ROOT" "$MIRROR" \
    >"$WORK/debootstrap.log" 2>&1; then
  tail -20 "$WORK/debootstrap.log" >&2
  fail "debootstrap could not make a Debian 12 root from $MIRROR (no network access?)"
fi
elapsed debootstrap "$start"

# A fresh machine has its own /proc, /sys, /dev and name resolution.
mount_into_root /proc -t proc proc
mount_into_root /sys -t sysfs sysfs
mount_into_root /dev --rbind /dev
mount --make-rslave "$ROOT/dev"
if [ -d "$PACKAGE_CACHE" ]; then
  mkdir -p "$ROOT$PACKAGE_CACHE"
  mount_into_root "$PACKAGE_CACHE" --bind "$PACKAGE_CACHE"
fi
cp /etc/resolv.conf "$ROOT/etc/resolv.conf"

echo "--- cloning $(git -C "$REPO" rev-parse --short HEAD) into the root"
git clone -q --no-hardlinks "$REPO" "$ROOT/root/okaapi"
git -C "$ROOT/root/okaapi" checkout -q --detach "$(git -C "$REPO" rev-parse HEAD)"

proxies=()
for name in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
  [ -n "${!name:-}" ] && proxies+=("$name=${!name}")
done

# Runs a README command in the clone, as root with a clean environment; its output goes to
# $WORK/<log name>.log. Returns the command's status.
run_in_root() {
  chroot "$ROOT" /usr/bin/env -i HOME=/root TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${proxies[@]}" \
    /bin/sh -c "cd /root/okaapi && $2" >"$WORK/$1.log" 2>&1
}

echo "--- in the root, as root: $COMMAND"
start=$(date +%s)
if ! run_in_root main-job "$COMMAND"; then
  tail -40 "$WORK/main-job.log" >&2
  fail "the README's main-job command failed on a fresh Debian 12 (log above)"
fi
elapsed "install, build and demo" "$start"

# The demo prints one line per frame and target; an empty run is not a pass.
frames="$(grep -cE '^[0-9]+ [^ ]+ [0-9]+ t=' "$WORK/main-job.log" || true)"
[ "$frames" -gt 0 ] || fail "the example's demo printed no frames"
echo "fresh Debian 12: set-up, build and demo passed ($frames frame lines)"

echo "--- in the root, as root: $TEST_COMMAND"
start=$(date +%s)
if ! run_in_root test "$TEST_COMMAND"; then
  # ctest lists the failed tests at the end; a build error is just before the end.
  tail -60 "$WORK/test.log" >&2
  fail "the README's test command failed on a fresh Debian 12 (log above)"
fi
elapsed "build and tests" "$start"

# ctest's summary ("100% tests passed, 0 tests failed out of N"); no tests run is not a pass.
summary="$(grep -E '^[0-9]+% tests passed, 0 tests failed out of [0-9]+' "$WORK/test.log" | tail -1 || true)"
[ -n "$summary" ] || fail "the README's test command ran no tests"
grep -E '^Total Test time' "$WORK/test.log" | tail -1 || true
echo "fresh Debian 12: README test command passed ($summary)"
