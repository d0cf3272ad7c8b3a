# Sourced by the set-up scripts: installs Debian packages (as root). The test
# command installs in the background beside its build, so installs take turns
# through one lock, and what is missing is looked up once the lock is held.

# Installs those of the packages named that are not installed yet, with one
# apt-get update before.
install_missing() {
  export DEBIAN_FRONTEND=noninteractive
  (
    flock 9
    local missing=() p
    for p in "$@"; do
      dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && exit 0
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  ) 9>/run/lock/tarnik-apt.lock
}

# Runs a command holding the same lock: for other apt-get calls that change its lists.
with_apt_lock() {
  (
    flock 9
    "$@"
  ) 9>/run/lock/tarnik-apt.lock
}
