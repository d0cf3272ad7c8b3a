# Sourced by the set-up scripts: installs Debian packages (as root). The test
# command installs in the background beside its build, so every apt-get call
# that changes the machine takes turns through one lock.

# Runs a command holding that lock.
with_apt_lock() {
  (
    flock 9
    "$@"
  ) 9>/run/lock/tarnik-apt.lock
}

# Installs those of the packages named that are not installed yet, with one
# apt-get update before; what is missing is looked up once the lock is held.
install_missing() {
  export DEBIAN_FRONTEND=noninteractive
  with_apt_lock install_missing_now "$@"
}

install_missing_now() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
