#!/usr/bin/env bash
# Tries `make run` as a newcomer would, in a fresh clone of this checkout's HEAD that an
# ordinary user owns:
#   1. as root: the build, the start lines, a second start's failure lines in the running
#      service's log, Ctrl-C (SIGINT), the files, and build/ still owned by the clone's owner;
#   2. as the ordinary user, with the socket folder root's start left: the one-line
#      explanation, the failed start and its exit status;
#   3. as the ordinary user, once that folder is gone: the start lines, then SIGTERM.
# Needs root. The ordinary user is CHECK_RUN_USER (default nobody). Every service started
# here gets an application name of its own, so its socket folder and logs never meet those
# of another run. Prints "N passed, N failed" at the end; exits non-zero when a check failed.
set -uo pipefail
set -m  # each background job in a process group of its own, as a terminal would run it

if [ "$(id -u)" -ne 0 ]; then
  echo "make_run_check: skipped: needs root (it runs make run as root and as another user)"
  exit 0
fi

user=${CHECK_RUN_USER:-nobody}
uid=$(id -u "$user") || exit 1
gid=$(id -g "$user")
repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
work=$(mktemp -d /tmp/make_run_check_XXXXXX)
chmod 0755 "$work"
app="VtRunCheck$$"
socket_dir="/tmp/$app-service"
clone="$work/clone"
passed=0
failed=0
job=""

cleanup() {
  if [ -n "$job" ]; then kill -KILL -- "-$job" 2>/dev/null; wait "$job" 2>/dev/null; fi
  rm -rf "$work" "$socket_dir"
}
trap cleanup EXIT

check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $what"
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
  fi
}

# wait_for FILE TEXT SECONDS: until FILE holds a line containing TEXT.
wait_for() {
  local deadline=$((SECONDS + $3))
  while [ $SECONDS -lt $deadline ]; do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}

# wait_end SECONDS: until the background make has ended; sets `status`.
wait_end() {
  local deadline=$((SECONDS + $1))
  while kill -0 "$job" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
  if kill -0 "$job" 2>/dev/null; then
    status=timeout
  else
    wait "$job"
    status=$?
  fi
  job=""
}

# start_make OUT HOME [AS_USER]: `make run` in the clone, in the background.
start_make() {
  local out=$1 home=$2
  if [ "${3:-}" = user ]; then
    (cd "$clone" && exec setpriv --reuid="$uid" --regid="$gid" --clear-groups env HOME="$home" make run) >"$out" 2>&1 &
  else
    (cd "$clone" && HOME="$home" exec make run) >"$out" 2>&1 &
  fi
  job=$!
}

has() { grep -qF -- "$2" "$1"; }
count_lines() { grep -cF -- "$2" "$1"; }
owner_mode() { stat -c '%u %a' "$1"; }

echo "make_run_check: cloning $repo (HEAD) into $clone"
git clone -q "$repo" "$clone" || exit 1
mkdir -p "$clone/build/Resources" "$work/root-home" "$work/user-home"
printf '{"app-name": "%s"}' "$app" | base64 -w0 >"$clone/build/Resources/custom_.txt"
chown -R "$uid:$gid" "$clone" "$work/user-home"
root_log="$work/root-home/Library/Logs/$app/service"

# 1. As root, from the fresh clone: the build and the start.
begin=$SECONDS
start_make "$work/root.out" "$work/root-home"
wait_for "$work/root.out" "Started protected ipc service server: postfix=_service" 900
check "root: start lines shown" has "$work/root.out" "] Started protected ipc service server: postfix=_service"
check "root: Username line shown" has "$work/root.out" "] Username: root"
echo "make_run_check: fresh clone to running service as root: $((SECONDS - begin)) s"
echo "make_run_check: build/ of the service alone: $(du -sh "$clone/build" | cut -f1)"
check "root: no ordinary-user explanation" test "$(count_lines "$work/root.out" "not root")" -eq 0
check "socket folder 0711 owned by root" test "$(owner_mode "$socket_dir")" = "0 711"
check "socket 0666" test "$(stat -c '%a' "$socket_dir/ipc_service")" = 666
check "pid file 0600" test "$(stat -c '%a' "$socket_dir/ipc_service.pid")" = 600

# A second start while the first runs: it fails, and its lines go to the running service's file.
(cd "$clone" && HOME="$work/root-home" make run) >"$work/second.out" 2>&1
second=$?
check "second start: exit status 0 said" has "$work/second.out" "make run: the service ended by itself with exit status 0."
check "second start: exit status 0" test "$second" -eq 0
check "second start: its failure shown" has "$work/second.out" "] Failed to start ipc_service: Address already in use (os error 98)"
check "second start: the running service's file is kept" test "$(ls "$root_log")" = service_rCURRENT.log
check "second start: its failure is in the current file" has "$root_log/service_rCURRENT.log" "Failed to start ipc_service: Address already in use"

kill -INT -- "-$job"
wait_end 30
check "root: Ctrl-C stops it" test "$status" != timeout
check "root: stop said" has "$work/root.out" "make run: the service was stopped by SIGINT."
check "root: build/ still all the clone owner's" test -z "$(find "$clone/build" ! -user "$uid" -print -quit)"

# 2. As the ordinary user, with the socket folder of root's run still there.
start_make "$work/user1.out" "$work/user-home" user
wait_end 120
check "user, root's folder: make run ends with the service's status 0" test "$status" = 0
check "user: one explanatory line" test "$(count_lines "$work/user1.out" "not root: the service accepts peers of root and of the console owner only")" -eq 1
check "user: nothing else said before the start" test "$(grep -c '^make run: ' "$work/user1.out")" -eq 3
check "user, root's folder: said in the one line" has "$work/user1.out" "$socket_dir belongs to root, so a start as $user fails until that folder is removed."
check "user, root's folder: failure shown" has "$work/user1.out" "] Failed to start ipc_service: failed to open ipc parent dir (no-follow): postfix=_service, parent=$socket_dir, err=Permission denied (os error 13)"
check "user, root's folder: exit status said" has "$work/user1.out" "make run: the service ended by itself with exit status 0."

# 3. As the ordinary user, once root's folder is gone: it runs, then SIGTERM stops it.
rm -rf "$socket_dir"
start_make "$work/user2.out" "$work/user-home" user
wait_for "$work/user2.out" "Started protected ipc service server: postfix=_service" 120
check "user: start lines shown" has "$work/user2.out" "] Started protected ipc service server: postfix=_service"
check "user: the one line for a folder of its own" has "$work/user2.out" "$socket_dir is owned by $user until a start as root repairs it."
check "user: socket folder 0711 owned by the user" test "$(owner_mode "$socket_dir")" = "$uid 711"
kill -TERM "$job"
wait_end 30
check "user: SIGTERM to make stops it" test "$status" != timeout
check "user: stop said" has "$work/user2.out" "make run: the service was stopped by SIGTERM."
check "user: the earlier file was moved aside" test "$(ls "$work/user-home/Library/Logs/$app/service" | wc -l)" -eq 2

for f in root second user1 user2; do
  echo "---- output of $f"
  cat "$work/$f.out"
done
echo "make_run_check: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
