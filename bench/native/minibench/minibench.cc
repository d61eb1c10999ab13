// The runner of the minimal Google Benchmark stand-in: finds each trial's
// iteration count as Google Benchmark does (grow until a run lasts the minimum
// time), repeats the run, and prints one report entry per repetition.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"

namespace benchmark {
namespace {

// The name serves twice: the filter is searched in it, and the report prints it.
struct Registered {
  std::string name;
  internal::Function function;
};

// These defaults hold for flags that are not given. The pattern "." matches any name with at least
// one character, so no filter means every trial.
struct Options {
  double minTimeSeconds = 0.5;
  int repetitions = 1;
  std::string filter = ".";
  bool json = false;
};

// A function-local static is built at its first use. BENCHMARK registers during static
// initialisation, where a namespace-scope vector in this file might not be constructed yet.
std::vector<Registered>& registered() {
  static std::vector<Registered> benchmarks;
  return benchmarks;
}

Options& options() {
  static Options parsed;
  return parsed;
}

// Ends the growth for a body too fast to reach the minimum time.
constexpr std::int64_t kMaxIterations = 1000000000;

// "--name=value" gives value; anything else gives null.
const char* flagValue(const char* argument, const char* name) {
  const std::size_t length = std::strlen(name);
  // The prefix must match before argument[length] is read, which keeps that read inside the
  // string. "--name=" gives an empty value, not null.
  if (std::strncmp(argument, name, length) != 0 || argument[length] != '=') return nullptr;
  return argument + length + 1;
}

std::string jsonText(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// A non-empty error marks the run as failed, and its time then stays 0.
struct Repetition {
  std::int64_t iterations = 0;
  double nanosecondsPerIteration = 0;
  std::string error;
};

// Each run gets a new State, so no time or error carries over. The trial's own setup before its
// loop runs again too, untimed, since begin() starts the clock.
Repetition runOnce(const Registered& benchmark, std::int64_t iterations) {
  State state(iterations);
  benchmark.function(state);
  Repetition result;
  result.iterations = iterations;
  if (state.error_occurred()) {
    result.error = state.error_message();
  } else {
    result.nanosecondsPerIteration = state.elapsedNanoseconds() / static_cast<double>(iterations);
  }
  return result;
}

// Google Benchmark's rule: aim 40% past the minimum time once a run is long
// enough to predict from, else grow tenfold.
std::int64_t nextIterationCount(std::int64_t iterations, double seconds, double minTime) {
  // With a minimum of 0.5 s, 1000 iterations in 0.1 s give 0.7 / 0.1 = 7, so 7000 come next. The
  // 1e-9 floor avoids dividing by zero.
  double multiplier = minTime * 1.4 / std::max(seconds, 1e-9);
  if (seconds / minTime <= 0.1) multiplier = 10.0;
  // The count must grow by at least one or the caller's loop could stall: 1 iteration in 0.4 s
  // predicts 1.75, which would truncate back to 1.
  const double next =
      std::max(multiplier * static_cast<double>(iterations), static_cast<double>(iterations) + 1.0);
  // The cap is applied while the value is still a double, since converting one too large for the
  // integer is undefined.
  return static_cast<std::int64_t>(std::min(next, static_cast<double>(kMaxIterations)));
}

void printConsole(const std::string& name, int index, const Repetition& run) {
  if (!run.error.empty()) {
    std::printf("%-40s ERROR: %s\n", name.c_str(), run.error.c_str());
  } else {
    std::printf("%-40s rep %d %12.1f ns %12lld iterations\n", name.c_str(), index,
                run.nanosecondsPerIteration, static_cast<long long>(run.iterations));
  }
}

// The comma goes before each entry except the first, so no entry needs to know whether another
// follows.
void printJsonEntry(const std::string& name, int index, const Repetition& run, bool first) {
  std::printf("%s    {\n", first ? "" : ",\n");
  std::printf("      \"name\": %s,\n      \"run_name\": %s,\n", jsonText(name).c_str(),
              jsonText(name).c_str());
  std::printf("      \"run_type\": \"iteration\",\n      \"repetitions\": %d,\n",
              options().repetitions);
  std::printf("      \"repetition_index\": %d,\n", index);
  if (!run.error.empty()) {
    std::printf("      \"error_occurred\": true,\n      \"error_message\": %s\n    }",
                jsonText(run.error).c_str());
    return;
  }
  std::printf("      \"iterations\": %lld,\n", static_cast<long long>(run.iterations));
  // Only one clock is read, so both fields carry the same wall-clock figure.
  std::printf("      \"real_time\": %.4f,\n      \"cpu_time\": %.4f,\n",
              run.nanosecondsPerIteration, run.nanosecondsPerIteration);
  std::printf("      \"time_unit\": \"ns\"\n    }");
}

}  // namespace

namespace internal {
// The result carries nothing; it gives BENCHMARK's static constant an initialiser, which is what
// makes the call happen before main.
int registerBenchmark(const char* name, Function function) {
  registered().push_back({name, function});
  return 0;
}
}  // namespace internal

void Initialize(int* argc, char** argv) {
  Options& parsed = options();
  for (int i = 1; i < *argc; ++i) {
    const char* argument = argv[i];
    if (const char* value = flagValue(argument, "--benchmark_min_time")) {
      // Text without a number reads as 0 and is raised to 1 ms, which keeps nextIterationCount
      // from dividing by zero.
      parsed.minTimeSeconds = std::max(std::atof(value), 1e-3);  // "0.2" and "0.2s" alike
    } else if (const char* value = flagValue(argument, "--benchmark_repetitions")) {
      parsed.repetitions = std::max(std::atoi(value), 1);
    } else if (const char* value = flagValue(argument, "--benchmark_filter")) {
      parsed.filter = value;
    } else if (const char* value = flagValue(argument, "--benchmark_format")) {
      parsed.json = std::strcmp(value, "json") == 0;
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", argument);
      std::exit(2);
    }
  }
}

void RunSpecifiedBenchmarks() {
  const Options& parsed = options();
  const std::regex filter(parsed.filter);
  if (parsed.json)
    std::printf("{\n  \"context\": {\"library\": \"minibench\"},\n  \"benchmarks\": [\n");
  bool first = true;
  for (const Registered& benchmark : registered()) {
    // The pattern may match anywhere in the name: "Close" selects openQueryClose, createSetClose
    // and openDeleteClose.
    if (!std::regex_search(benchmark.name, filter)) continue;
    // Kept across repetitions, so later ones start from the count the first one settled on.
    std::int64_t iterations = 1;
    for (int index = 0; index < parsed.repetitions; ++index) {
      Repetition run;
      for (;;) {
        // A run that falls short is overwritten by the next, longer one; only the last is
        // reported.
        run = runOnce(benchmark, iterations);
        const double seconds = run.nanosecondsPerIteration * static_cast<double>(iterations) / 1e9;
        if (!run.error.empty() || seconds >= parsed.minTimeSeconds ||
            iterations >= kMaxIterations) {
          break;
        }
        iterations = nextIterationCount(iterations, seconds, parsed.minTimeSeconds);
      }
      if (parsed.json) {
        printJsonEntry(benchmark.name, index, run, first);
      } else {
        printConsole(benchmark.name, index, run);
      }
      first = false;
      std::fflush(stdout);
      // A failed trial gives up its remaining repetitions, but the trials after it still run.
      if (!run.error.empty()) break;
    }
  }
  if (parsed.json) std::printf("\n  ]\n}\n");
}

void Shutdown() {}

}  // namespace benchmark
