// Write rate with many processes holding the store open: HOLDERS processes,
// started one after another, each read a value and then stay connected,
// reading again every READ_EVERY_MS (default 0: never), while WRITERS
// processes (default 1) write in tight loops for SECONDS. With KILLED_READER
// 1, one more process, past the holders, is killed in the middle of a read
// before the writers start, as a process killed at any moment may be. Prints
// one JSON line: the writes acknowledged and refused, and the largest size the
// WAL reached.
//
//   HIVEKIT_STORE=/tmp/h/registry.db holders_bench HOLDERS SECONDS [WRITERS [READ_EVERY_MS
//   [KILLED_READER]]]
//
// Past 240 holders the lock table's slots are all owned and the rest share its
// overflow; 0 holders gives the rate to compare with.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/root_keys.h"
#include "common/status.h"
#include "common/types.h"
#include "platform/registry_operations.h"
#include "store/process_store_operations.h"

namespace hivekit {
namespace {

constexpr WideChar kKey[] = u"Software\\hivekit-bench\\holders";

std::vector<std::uint8_t> stringBytes(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  for (char c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

bool writeValue(KeyHandle key, const std::string& name, const std::string& text) {
  const std::u16string wide(name.begin(), name.end());
  const std::vector<std::uint8_t> data = stringBytes(text);
  return platform::setValue(key, wide.c_str(), value_type::kString, data.data(),
                            static_cast<std::uint32_t>(data.size())) == status::kSuccess;
}

KeyHandle openBenchKey() {
  KeyHandle key = nullptr;
  if (platform::createKey(currentUserKey(), kKey, access::kSetValue | access::kQueryValue, &key) !=
      status::kSuccess) {
    return nullptr;
  }
  return key;
}

bool readSeed(KeyHandle key) {
  std::uint8_t data[256];
  std::uint32_t size = sizeof data;
  return key != nullptr &&
         platform::queryValue(key, u"seed", nullptr, data, &size) == status::kSuccess;
}

// A holder: one read, so that its connection owns a place in the lock table,
// then another every intervalMs (0: none) until the parent closes the pipe it
// watches.
[[noreturn]] void hold(int ready, int release, int intervalMs) {
  KeyHandle key = openBenchKey();
  const char answer = readSeed(key) ? 'r' : 'f';
  (void)!write(ready, &answer, 1);
  struct pollfd watched {
    release, POLLIN, 0
  };
  while (poll(&watched, 1, intervalMs > 0 ? intervalMs : -1) == 0) readSeed(key);
  platform::closeKey(key);
  std::exit(0);
}

// A reader that stops inside its read, with its snapshot held, once it has
// said so; it is killed there.
[[noreturn]] void readUntilKilled(int ready) {
  store::exportAllKeys([ready](const regfile::ExportedKey&) {
    (void)!write(ready, "r", 1);
    for (;;) pause();
    return true;
  });
  std::exit(1);
}

// A writer: writes in a tight loop until the deadline, then reports its counts.
[[noreturn]] void writeUntil(int report, int id, std::chrono::steady_clock::time_point deadline) {
  KeyHandle key = openBenchKey();
  std::uint64_t counts[2] = {0, 0};  // acknowledged, refused
  for (std::uint64_t i = 0; key != nullptr && std::chrono::steady_clock::now() < deadline; ++i) {
    const bool ok = writeValue(key, "w" + std::to_string(id) + "-" + std::to_string(i % 1000),
                               "value " + std::to_string(i));
    ++counts[ok ? 0 : 1];
  }
  (void)!write(report, counts, sizeof counts);
  platform::closeKey(key);
  std::exit(0);
}

long long walSize(const std::string& store) {
  struct stat info {};
  return stat((store + "-wal").c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

int run(int holders, double seconds, int writers, int intervalMs, bool killedReader) {
  const char* store = std::getenv("HIVEKIT_STORE");
  if (store == nullptr) {
    std::fprintf(stderr, "holders_bench: set HIVEKIT_STORE\n");
    return 2;
  }
  // The store and the value the holders read, made by a process of its own so
  // that this one never holds a connection its children would inherit.
  const pid_t seeder = fork();
  if (seeder == 0) {
    KeyHandle key = openBenchKey();
    std::exit(key != nullptr && writeValue(key, "seed", "seed") ? 0 : 1);
  }
  int status = 0;
  waitpid(seeder, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "holders_bench: the store could not be written\n");
    return 1;
  }

  int ready[2], release[2], report[2];
  if (pipe(ready) != 0 || pipe(release) != 0 || pipe(report) != 0) return 1;
  // One after another, as processes come to hold a store over time.
  std::vector<pid_t> children;
  int holding = 0;
  for (int i = 0; i < holders; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      close(release[1]);
      hold(ready[1], release[0], intervalMs);
    }
    children.push_back(child);
    char answer = 0;
    if (read(ready[0], &answer, 1) == 1 && answer == 'r') ++holding;
  }
  if (killedReader) {
    const pid_t reader = fork();
    if (reader == 0) readUntilKilled(ready[1]);
    char answer = 0;
    if (read(ready[0], &answer, 1) != 1) return 1;
    kill(reader, SIGKILL);
    waitpid(reader, nullptr, 0);
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  for (int i = 0; i < writers; ++i) {
    const pid_t child = fork();
    if (child == 0) writeUntil(report[1], i, deadline);
    children.push_back(child);
  }
  long long walPeak = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const long long size = walSize(store);
    if (size > walPeak) walPeak = size;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::uint64_t acknowledged = 0, refused = 0;
  for (int i = 0; i < writers; ++i) {
    std::uint64_t counts[2] = {0, 0};
    if (read(report[0], counts, sizeof counts) == sizeof counts) {
      acknowledged += counts[0];
      refused += counts[1];
    }
  }
  close(release[1]);  // the holders go
  for (pid_t child : children) waitpid(child, nullptr, 0);
  std::printf(
      "{\"holders\":%d,\"holding\":%d,\"killedReader\":%s,\"writers\":%d,\"seconds\":%g,"
      "\"acknowledged\":%llu,\"refused\":%llu,\"walPeakBytes\":%lld}\n",
      holders, holding, killedReader ? "true" : "false", writers, seconds,
      static_cast<unsigned long long>(acknowledged), static_cast<unsigned long long>(refused),
      walPeak);
  return 0;
}

}  // namespace
}  // namespace hivekit

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(
        stderr, "usage: holders_bench HOLDERS SECONDS [WRITERS [READ_EVERY_MS [KILLED_READER]]]\n");
    return 2;
  }
  return hivekit::run(std::atoi(argv[1]), std::atof(argv[2]), argc > 3 ? std::atoi(argv[3]) : 1,
                      argc > 4 ? std::atoi(argv[4]) : 0, argc > 5 && std::atoi(argv[5]) != 0);
}
