#!/usr/bin/env bash
# Tries `make run` as a newcomer would, in a fresh clone of this checkout's HEAD that an
# ordinary user owns:
#   1. as root: the build, the start lines, a second start's failure lines in the running
#      service's log, Ctrl-C (SIGINT), the files, and build/ still owned by the clone's owner;
#   2. as the ordinary user, with the socket folder root's start left: the one-line
#      explanation, the failed start and its exit status;
#   3. as the ordinary user, once that folder is gone: the start lines, a second start's
#      warning about the first, then SIGTERM;
#   4. Ctrl-C on a terminal: `make run` ends with status 0;
#   5. `make deps` as the ordinary user on a PATH without sudo, and `make test` with a T that
#      matches no test: both fail with one clear line.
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

# on_terminal OUT HOME COMMAND...: COMMAND as root on a terminal of its own (a pty) in the
# clone; Ctrl-C is typed once its service listens. Writes what the terminal showed to OUT and
# the exit status to OUT.status.
on_terminal() {
  local out=$1 home=$2
  shift 2
  (cd "$clone" && HOME="$home" /usr/bin/python3 - "$out" "$@" <<'PY'
import os, pty, select, sys, time
out, argv = sys.argv[1], sys.argv[2:]
pid, fd = pty.fork()
if pid == 0:
    os.execvp(argv[0], argv)
shown, typed, deadline = b"", False, time.time() + 300
while time.time() < deadline:
    if select.select([fd], [], [], 0.2)[0]:
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        if not data:
            break
        shown += data
    if not typed and b"Started protected ipc service server" in shown:
        time.sleep(0.5)
        os.write(fd, b"\x03")
        typed = True
_, status = os.waitpid(pid, 0)
open(out, "wb").write(shown)
open(out + ".status", "w").write(str(os.waitstatus_to_exitcode(status)))
PY
  )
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

# See it work: the example client, under the application's name, reads and writes the records.
client="$clone/build/bin/$app"
cp "$clone/build/bin/Vantrel" "$client" && chown "$uid:$gid" "$client"
settings="$work/root-home/Library/Preferences/com.morvent.$app/${app}2.toml"
HOME="$work/root-home" "$client" read >"$work/client.out" 2>&1
check "client: a read shows the device id" grep -q '^id: [0-9]' "$work/client.out"
check "client: no settings file before a write" test ! -e "$settings"
HOME="$work/root-home" "$client" set-option enable-udp-punch N >>"$work/client.out" 2>&1
check "client: the write is acknowledged" has "$work/client.out" "stored option enable-udp-punch = N"
check "client: the settings file holds the option" has "$settings" "enable-udp-punch = 'N'"
HOME="$work/root-home" "$clone/build/bin/Vantrel" read >>"$work/client.out" 2>&1
check "client: under another name it is refused" has "$root_log/service_rCURRENT.log" "Rejected unauthorized connection on protected service-scoped IPC channel"

kill -INT -- "-$job"
wait_end 30
check "root: SIGINT to make's group stops it" test "$status" != timeout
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
first_pid=$(cat "$socket_dir/ipc_service.pid")
first_job=$job
# A second start as the same user: the first does not serve its own user, so this one takes
# the socket over, and it says so first.
start_make "$work/user3.out" "$work/user-home" user
wait_for "$work/user3.out" "Started protected ipc service server: postfix=_service" 120
check "user, second start: warned of the running one" has "$work/user3.out" "make run: a service of $user is already running (pid $first_pid); it does not serve $user, so this start takes its socket over"
check "user, second start: it serves the socket" test "$(cat "$socket_dir/ipc_service.pid")" != "$first_pid"
check "user, second start: the first goes on running" kill -0 "$first_pid"
kill -TERM "$job"
wait_end 30
check "user, second start: SIGTERM stops it" test "$status" != timeout
job=$first_job
kill -TERM "$job"
wait_end 30
check "user: SIGTERM to make stops it" test "$status" != timeout
check "user: stop said" has "$work/user2.out" "make run: the service was stopped by SIGTERM."
check "user: the earlier file was moved aside" test "$(ls "$work/user-home/Library/Logs/$app/service" | wc -l)" -eq 2

# 4. Ctrl-C on a terminal reaches the service alone, and `make run` ends with status 0.
rm -rf "$socket_dir"
on_terminal "$work/tty.out" "$work/root-home" make run
check "terminal: Ctrl-C stop said" has "$work/tty.out" "make run: the service was stopped by SIGINT."
check "terminal: make run ends with status 0" test "$(cat "$work/tty.out.status")" = 0
check "terminal: make reports no error" test "$(count_lines "$work/tty.out" "make: ***")" -eq 0

# 5. Failures that fail. `make deps` as the ordinary user, one package missing (a stand-in
# dpkg-query says so) and no sudo on PATH.
fake="$work/no-sudo-bin"
mkdir -p "$fake"
for t in make bash id grep; do ln -s "$(command -v "$t")" "$fake/$t"; done
cat >"$fake/dpkg-query" <<'SH'
#!/bin/bash
[ "${@: -1}" = coturn ] && { printf 'unknown ok not-installed'; exit 0; }
exec /usr/bin/dpkg-query "$@"
SH
chmod 0755 "$fake" "$fake/dpkg-query"
(cd "$clone" && setpriv --reuid="$uid" --regid="$gid" --clear-groups env PATH="$fake" HOME="$work/user-home" make deps) >"$work/deps.out" 2>&1
deps=$?
check "no sudo: make deps fails" test "$deps" -ne 0
check "no sudo: one line says what to do" has "$work/deps.out" "install-deps: missing coturn; installing needs root and sudo is not installed: run \`make deps\` as root, or \`su -c 'make deps'\`, then try again"
check "no sudo: no shell error" test "$(count_lines "$work/deps.out" "command not found")" -eq 0
# A T that matches no test (this builds everything in the clone).
(cd "$clone" && setpriv --reuid="$uid" --regid="$gid" --clear-groups env HOME="$work/user-home" make test T=NoSuchTestName) >"$work/typo.out" 2>&1
typo=$?
check "typo in T: make test fails" test "$typo" -ne 0
check "typo in T: one line says so" has "$work/typo.out" "make: no test name matches T='NoSuchTestName'"

for f in root second client user1 user2 user3 tty deps typo; do
  echo "---- output of $f"
  cat "$work/$f.out"
done
echo "make_run_check: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
