# shellcheck shell=bash
# An Xvfb of the script's own, for scripts/test and scripts/run-main (sourced; bash).
# It takes the lowest display number that has neither a socket file nor a lock file, and makes
# that number's lock file before the server starts, as X servers do: -displayfd, which here only
# says when the server is ready, would alone neither look at lock files nor write one, and so
# take the number of a server of another network namespace (which sees ours only by its files)
# or lose ours to such a server started later.

# xvfb_start ERRLOG [XVFB-ARGS...]: starts it with its standard error appended to ERRLOG; sets
# xvfb_pid and xvfb_lock and exports DISPLAY. Status 1 when no server came up.
xvfb_start() {
  local errlog=$1 n=0 fifo disp before
  shift
  [ -w /tmp ] || return 1
  while [ "$n" -le 59535 ]; do
    if [ -e "/tmp/.X11-unix/X$n" ] || ! (set -C; printf '%10d\n' $$ >"/tmp/.X$n-lock") 2>/dev/null; then
      n=$((n + 1))
      continue
    fi
    xvfb_lock=/tmp/.X$n-lock
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    before=$(wc -c <"$errlog" 2>/dev/null || echo 0)
    Xvfb ":$n" -displayfd 3 "$@" 3>"$fifo" 2>>"$errlog" &
    xvfb_pid=$!
    # From now on the lock names the server.
    printf '%10d\n' "$xvfb_pid" >"$xvfb_lock.$$" && mv -f "$xvfb_lock.$$" "$xvfb_lock"
    disp=
    read -r -t 10 disp <"$fifo" || true
    rm -f "$fifo"
    if [ "$disp" = "$n" ]; then
      export DISPLAY=":$n"
      return 0
    fi
    xvfb_stop
    # A server of this namespace holds the number without a socket file: the next one.
    grep -q "Cannot establish any listening sockets" < <(tail -c +"$((before + 1))" "$errlog") ||
      return 1
    n=$((n + 1))
  done
  return 1
}

# Ends the server started by xvfb_start and removes its lock file.
xvfb_stop() {
  if [ -n "${xvfb_pid:-}" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  if [ -n "${xvfb_lock:-}" ] && [ "$(tr -d ' \n' 2>/dev/null <"$xvfb_lock")" = "${xvfb_pid:-$$}" ]; then
    rm -f "$xvfb_lock"
  fi
  xvfb_pid=
  xvfb_lock=
}
