# A keyring of a test's or a benchmark's own, for shell scripts to source
# (sh or bash): a session bus (dbus-daemon) listening in a folder of the
# script's, and a keyring daemon on it (gnome-keyring-daemon) with its login
# keyring unlocked, nothing of the user's session touched. testlib's
# KeyringBench is the same for the C++ tests.
#
#   . tests/testlib/keyring_session.sh
#   keyring_session_available || skip
#   keyring_session_start "$work" HOME="$work/home" ... || fail   # the daemons' environment
#   DBUS_SESSION_BUS_ADDRESS=$keyring_bus_address tarvolin ...
#   keyring_session_stop                                           # ends both by their pids

keyring_bus_pid= keyring_daemon_pid= keyring_bus_address=

# Whether the three programs are installed.
keyring_session_available() {
  for tool in dbus-daemon gnome-keyring-daemon gdbus; do
    command -v "$tool" >/dev/null 2>&1 || return 1
  done
}

# keyring_session_start DIR NAME=VALUE...: starts both daemons with only
# PATH, the bus's address and the assignments in their environment, and
# waits until the keyring answers on the bus; sets keyring_bus_address. On
# a failure it prints what the daemons said and returns 1.
keyring_session_start() {
  ks_dir=$1
  shift
  mkdir -p "$ks_dir/run"
  chmod 700 "$ks_dir/run"
  keyring_bus_address="unix:path=$ks_dir/run/bus"
  cat >"$ks_dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>$keyring_bus_address</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  # env runs each daemon in its own place, so $! is the daemon's pid.
  env -i PATH="$PATH" "$@" dbus-daemon --config-file="$ks_dir/bus.conf" --nofork \
    >"$ks_dir/bus.out" 2>&1 </dev/null &
  keyring_bus_pid=$!
  ks_tries=0
  until [ -S "$ks_dir/run/bus" ]; do
    if [ "$ks_tries" -ge 100 ] || ! kill -0 "$keyring_bus_pid" 2>/dev/null; then
      cat "$ks_dir/bus.out" >&2
      echo "dbus-daemon did not start" >&2
      return 1
    fi
    sleep 0.1
    ks_tries=$((ks_tries + 1))
  done
  printf 'session' >"$ks_dir/keyring.password"
  env -i PATH="$PATH" DBUS_SESSION_BUS_ADDRESS="$keyring_bus_address" "$@" \
    gnome-keyring-daemon --foreground --components=secrets --unlock <"$ks_dir/keyring.password" \
    >"$ks_dir/keyring.out" 2>&1 &
  keyring_daemon_pid=$!
  if ! env -i PATH="$PATH" DBUS_SESSION_BUS_ADDRESS="$keyring_bus_address" "$@" \
    gdbus wait --session --timeout 10 org.freedesktop.secrets >"$ks_dir/wait.out" 2>&1; then
    cat "$ks_dir/keyring.out" "$ks_dir/wait.out" >&2
    echo "gnome-keyring-daemon did not start" >&2
    return 1
  fi
}

# Ends both daemons by their pids and reaps them.
keyring_session_stop() {
  for ks_pid in $keyring_daemon_pid $keyring_bus_pid; do
    kill -TERM "$ks_pid" 2>/dev/null || true
    wait "$ks_pid" 2>/dev/null || true
  done
  keyring_bus_pid= keyring_daemon_pid= keyring_bus_address=
}
