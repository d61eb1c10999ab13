# Sourced by the test and benchmark drivers: build_is_stale succeeds when the
# default build (build/, scripts/build/build.js) lacks the addon or the hivekit
# command, or is older than a source, so that no run uses a build of older
# sources.
build_is_stale() {
  local addon command
  addon=$(HIVEKIT_ADDON= node -p "require('./lib/built').addon")
  command=$(node -p "require('./lib/built').command")
  [ ! -f "$addon" ] || [ ! -f "$command" ] ||
    [ -n "$(find src binding.gyp hivekit.gypi -newer "$addon" -print -quit)" ]
}
