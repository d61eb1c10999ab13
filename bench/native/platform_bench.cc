// The registry operations through the platform interface, one trial per kind of
// access the addon makes. The same source runs on the stand-in store and, built
// for Windows, against advapi32 (under Wine here), so the two compare directly.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/root_keys.h"
#include "common/status.h"
#include "common/types.h"
#include "platform/registry_operations.h"

namespace hivekit {
namespace {

// The writing, deleting and listing trials each have their own key, so none changes the values
// another counts on. Only the two reading trials share one.
constexpr WideChar kReadKey[] = u"Software\\hivekit-bench\\native\\read";
constexpr WideChar kWriteKey[] = u"Software\\hivekit-bench\\native\\write";
constexpr WideChar kDeleteKey[] = u"Software\\hivekit-bench\\native\\delete";
constexpr WideChar kListKey[] = u"Software\\hivekit-bench\\native\\list10";
constexpr WideChar kTextName[] = u"text";
constexpr WideChar kCounterName[] = u"counter";
constexpr std::uint32_t kTextBufferBytes = 4096;
constexpr std::uint32_t kNameBufferUnits = 255;
constexpr std::uint32_t kDataBufferBytes = 8191;
constexpr int kListedValues = 10;
// Also the number of deletions between two untimed refills.
constexpr std::size_t kDeleteBatch = 1000;

// REG_SZ bytes of text with its terminator.
std::vector<std::uint8_t> stringBytes(const std::u16string& text) {
  // Each unit goes in low byte first: u"A" becomes 41 00, then the terminator 00 00.
  std::vector<std::uint8_t> bytes;
  for (WideChar unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// Widens each char by itself, which is right for ASCII only; the callers pass "value" and a
// number.
std::u16string ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Creates subkey and sets each named value to a REG_SZ of text; false on any failure.
bool seedStrings(const WideChar* subkey, const std::vector<std::u16string>& names,
                 const std::u16string& text) {
  KeyHandle key = nullptr;
  if (platform::createKey(currentUserKey(), subkey, access::kSetValue, &key) != status::kSuccess) {
    return false;
  }
  const std::vector<std::uint8_t> data = stringBytes(text);
  bool stored = true;
  for (const std::u16string& name : names) {
    // After the first failure the && skips the remaining writes, but the loop still runs out
    // normally, so the key is closed on either path.
    stored =
        stored && platform::setValue(key, name.c_str(), value_type::kString, data.data(),
                                     static_cast<std::uint32_t>(data.size())) == status::kSuccess;
  }
  platform::closeKey(key);
  return stored;
}

void openQueryClose(benchmark::State& state) {
  // Seeding comes before the loop and so is not timed. It is repeated whenever the runner calls
  // the trial with a new iteration count, and simply stores the same value again.
  if (!seedStrings(kReadKey, {kTextName}, u"a registry text value")) {
    state.SkipWithError("could not seed the value to read");
    return;
  }
  std::uint8_t data[kTextBufferBytes];
  for (auto _ : state) {
    KeyHandle key = nullptr;
    if (platform::openKey(currentUserKey(), kReadKey, access::kQueryValue, &key) !=
        status::kSuccess) {
      // SkipWithError only records the failure and does not leave the loop body; the break keeps
      // the query from using a key that did not open.
      state.SkipWithError("open failed");
      break;
    }
    ValueType type = value_type::kNone;
    // Set again for every call, because it is passed by address and may come back holding the size
    // of the data instead of the buffer's.
    std::uint32_t byteCount = sizeof data;
    const Status status = platform::queryValue(key, kTextName, &type, data, &byteCount);
    // Closed before the status is examined, so a failed query does not leave the key open.
    platform::closeKey(key);
    if (status != status::kSuccess || type != value_type::kString) {
      state.SkipWithError("query failed");
      break;
    }
    // Makes the compiler treat the data as used, so the read cannot be dropped as having no
    // effect.
    benchmark::DoNotOptimize(data[0]);
  }
}
BENCHMARK(openQueryClose);

// The same read as the readers make it: open, query and close in one step.
void queryInOneStep(benchmark::State& state) {
  if (!seedStrings(kReadKey, {kTextName}, u"a registry text value")) {
    state.SkipWithError("could not seed the value to read");
    return;
  }
  std::uint8_t data[kTextBufferBytes];
  for (auto _ : state) {
    ValueType type = value_type::kNone;
    std::uint32_t byteCount = sizeof data;
    bool opened = false;
    const Status status =
        platform::queryValueBeneath(currentUserKey(), kReadKey, access::kQueryValue, kTextName,
                                    &type, data, &byteCount, &opened);
    // Status and type alone decide whether the read succeeded; opened is passed because the call
    // takes it. There is no key to close here.
    if (status != status::kSuccess || type != value_type::kString) {
      state.SkipWithError("query failed");
      break;
    }
    benchmark::DoNotOptimize(data[0]);
  }
}
BENCHMARK(queryInOneStep);

void createSetClose(benchmark::State& state) {
  std::uint32_t counter = 0;
  for (auto _ : state) {
    KeyHandle key = nullptr;
    if (platform::createKey(currentUserKey(), kWriteKey, access::kSetValue, &key) !=
        status::kSuccess) {
      state.SkipWithError("create failed");
      break;
    }
    // Changes the data on each pass, so no write repeats the one before it in the same run.
    ++counter;
    // Least significant byte first, whatever the host's own order: 258 is stored as 02 01 00 00.
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(counter), static_cast<std::uint8_t>(counter >> 8),
        static_cast<std::uint8_t>(counter >> 16), static_cast<std::uint8_t>(counter >> 24)};
    const Status status =
        platform::setValue(key, kCounterName, value_type::kDword, bytes, sizeof bytes);
    platform::closeKey(key);
    if (status != status::kSuccess) {
      state.SkipWithError("set failed");
      break;
    }
  }
}
BENCHMARK(createSetClose);

// Each iteration deletes a value that exists; the values are made in untimed
// batches.
void openDeleteClose(benchmark::State& state) {
  std::vector<std::u16string> names;
  for (std::size_t i = 0; i < kDeleteBatch; ++i)
    names.push_back(ascii("value" + std::to_string(i)));
  // Starting at the end makes the first iteration seed the first batch, with no separate setup.
  std::size_t next = names.size();
  for (auto _ : state) {
    if (next == names.size()) {
      // The clock stops while the batch is written. A run of 2500 iterations seeds at 0, 1000 and
      // 2000 and leaves 500 values behind, which the next run's first batch overwrites.
      state.PauseTiming();
      const bool seeded = seedStrings(kDeleteKey, names, u"to be deleted");
      next = 0;
      state.ResumeTiming();
      if (!seeded) {
        state.SkipWithError("could not seed the values to delete");
        break;
      }
    }
    KeyHandle key = nullptr;
    if (platform::openKey(currentUserKey(), kDeleteKey, access::kSetValue, &key) !=
        status::kSuccess) {
      state.SkipWithError("open failed");
      break;
    }
    // The refill above keeps next below names.size() here, and the step past this name ensures
    // that no value is deleted twice in a batch.
    const Status status = platform::deleteValue(key, names[next++].c_str());
    platform::closeKey(key);
    if (status != status::kSuccess) {
      state.SkipWithError("delete failed");
      break;
    }
  }
}
BENCHMARK(openDeleteClose);

// What the addon's listing does: open, value count, one enumeration per index,
// close.
void listTenValues(benchmark::State& state) {
  std::vector<std::u16string> names;
  for (int i = 0; i < kListedValues; ++i) names.push_back(ascii("value" + std::to_string(i)));
  // Seeding adds or overwrites values but removes none, so the key must hold no other values for
  // the count check below to pass.
  if (!seedStrings(kListKey, names, u"listed data")) {
    state.SkipWithError("could not seed the values to list");
    return;
  }
  WideChar name[kNameBufferUnits];
  std::uint8_t data[kDataBufferBytes];
  for (auto _ : state) {
    KeyHandle key = nullptr;
    if (platform::openKey(currentUserKey(), kListKey, access::kRead, &key) != status::kSuccess) {
      state.SkipWithError("open failed");
      break;
    }
    std::uint32_t valueCount = 0;
    Status status = platform::queryValueCount(key, &valueCount);
    // Testing status here skips the enumeration if the count failed, and stops it at the first
    // index that fails.
    for (std::uint32_t index = 0; status == status::kSuccess && index < valueCount; ++index) {
      // Both sizes are restored for each index, so a short name or value does not shrink the room
      // offered to the next.
      std::uint32_t nameLength = kNameBufferUnits;
      std::uint32_t byteCount = kDataBufferBytes;
      status = platform::enumValue(key, index, name, &nameLength, nullptr, data, &byteCount);
    }
    platform::closeKey(key);
    // The count is checked as well, since a listing of fewer values would succeed and report a
    // misleadingly short time.
    if (status != status::kSuccess || valueCount != kListedValues) {
      state.SkipWithError("listing failed");
      break;
    }
    benchmark::DoNotOptimize(name[0]);
    benchmark::DoNotOptimize(data[0]);
  }
}
BENCHMARK(listTenValues);

}  // namespace
}  // namespace hivekit

// By the time main starts, the BENCHMARK lines above have registered their trials, in the order
// they stand in the file.
BENCHMARK_MAIN();
