# Sourced by the prebuild stage: runs the linux-arm64 prebuilds on this x86-64
# machine as an arm64 one runs them. run_emulated starts a command in user,
# mount and PID namespaces of its own, whose uids and gids 0 to 65535 are the
# host's, whose /proc shows its own processes, and whose binfmt_misc (an
# instance of that user namespace alone, which Linux 6.7 and later give) hands
# every aarch64 program to qemu-user: a node started there starts others of
# its machine as it would at home, and the host's binfmt_misc stays as it was.
# Everything left in the namespaces ends with the command. QEMU_LD_PREFIX, in
# the environment, names the folder of that machine's libraries.

# ELF, 64-bit, little-endian, an executable or shared object (type 2 or 3),
# machine 183 (AArch64), as qemu's own binfmt registration says.
aarch64_magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
aarch64_mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

# run_emulated EMULATOR COMMAND...: COMMAND with aarch64 programs run by
# EMULATOR (qemu-aarch64-static). Its exit status is COMMAND's.
run_emulated() {
  local emulator=$1 pid status=0
  shift
  # Inside, bash waits until the host has written its maps, and stays the
  # namespace's first process, which reaps the processes whose parents end. The
  # interpreter is opened once, as it is registered (flag F), so that every
  # user may run it.
  unshare --user --mount --pid --fork --kill-child --propagation private -- bash -c '
    for _ in {1..1000}; do [ -z "$(cat /proc/self/uid_map)" ] || break; sleep 0.01; done
    [ -n "$(cat /proc/self/uid_map)" ] &&
      mount -t proc proc /proc &&
      mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc &&
      printf ":hivekit-aarch64:M::%s:%s:%s:F\n" "$1" "$2" "$3" >/proc/sys/fs/binfmt_misc/register || exit 125
    shift 3
    "$@"
    exit $?' run_emulated "$aarch64_magic" "$aarch64_mask" "$emulator" "$@" &
  pid=$!
  # The maps are the host's to write, once unshare is in its user namespace.
  while [ -e "/proc/$pid" ] && [ "$(readlink "/proc/$pid/ns/user")" = "$(readlink /proc/self/ns/user)" ]; do
    sleep 0.01
  done
  { echo '0 0 65536' >"/proc/$pid/uid_map" && echo '0 0 65536' >"/proc/$pid/gid_map"; } 2>/dev/null || true
  wait "$pid" || status=$?
  return "$status"
}

# emulation_missing EMULATOR NODE: why aarch64 programs such as NODE, an arm64
# node, cannot be run so here, in one line, or nothing.
emulation_missing() {
  command -v unshare >/dev/null || { echo "unshare is not installed (apt-get install util-linux)"; return; }
  [ "$(id -u)" = 0 ] || { echo "mapping the host's uids into a user namespace needs root"; return; }
  local status=0 arch
  arch=$(run_emulated "$1" "$2" -p process.arch 2>&1) || status=$?
  if [ "$status" -eq 125 ]; then
    echo "this kernel ($(uname -r)) gives no user namespace a binfmt_misc of its own (Linux 6.7 and later do)"
  elif [ "$status" -ne 0 ] || [ "$arch" != arm64 ]; then
    echo "qemu-user does not run Node.js for arm64 here (exit status $status): $(head -c 300 <<<"$arch" | tr '\n' ' ')"
  fi
}
