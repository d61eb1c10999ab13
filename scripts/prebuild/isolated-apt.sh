# Sourced by the prebuild's fetch scripts: apt-get and apt-cache run over a
# sources list of their own, with their own lists, cache and an empty package
# status, so that what they fetch leaves the host's apt as it was.

# Debian's archive, signed by the keys every Debian machine has.
debian_archive="[signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian"
debian_security="[signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security"

# isolated_apt_init DIR LINE...: DIR/apt holds the sources list made of the
# LINEs and apt's state; the package lists are fetched once, afresh when the
# list changes. Leaves the options in the array apt_options. With
# apt_architecture set (a Debian architecture, arm64), the lists and packages
# are that architecture's rather than the host's.
isolated_apt_init() {
  local dir=$1/apt
  shift
  mkdir -p "$dir/lists/partial" "$dir/archives/partial" "$dir/preferences.d"
  : >"$dir/status"
  local wanted
  wanted=$(printf '%s\n' "$@")
  apt_options=(-o "Dir::State=$dir" -o "Dir::State::Lists=$dir/lists" -o "Dir::State::status=$dir/status"
    -o "Dir::Cache=$dir" -o "Dir::Cache::archives=$dir/archives" -o "Dir::Etc::sourcelist=$dir/sources.list"
    -o "Dir::Etc::sourceparts=-" -o "Dir::Etc::preferencesparts=$dir/preferences.d"
    -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root" -o "Acquire::Retries=3")
  [ -z "${apt_architecture:-}" ] || apt_options+=(-o "APT::Architecture=$apt_architecture" -o "APT::Architectures=$apt_architecture")
  if [ "$(cat "$dir/sources.list" 2>/dev/null)" != "$wanted" ] || [ ! -e "$dir/.updated" ]; then
    printf '%s\n' "$wanted" >"$dir/sources.list"
    rm -f "$dir/.updated"
    apt-get "${apt_options[@]}" -qq update >&2
    touch "$dir/.updated"
  fi
}
