// A minimal stand-in for Google Benchmark, for toolchains that have no build of
// it (MinGW-w64 here). It offers the part of the interface the trials use, with
// the same meaning: the range-for loop over State, PauseTiming/ResumeTiming,
// SkipWithError, DoNotOptimize, BENCHMARK and BENCHMARK_MAIN; the flags
// --benchmark_min_time, --benchmark_repetitions, --benchmark_filter and
// --benchmark_format=json; and the JSON report's fields for each repetition
// (name, run_type, repetition_index, iterations, real_time, cpu_time, time_unit,
// error_occurred, error_message). Times are wall-clock, from std::chrono::steady_clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace benchmark {

class State {
 public:
  using Clock = std::chrono::steady_clock;

  explicit State(std::int64_t iterations) : iterations_(iterations) {}

  // Marked unused so that the loop variable of `for (auto _ : state)` is not warned about.
  struct __attribute__((unused)) Value {};

  class Iterator {
   public:
    explicit Iterator(State* state) : state_(state), remaining_(state ? state->iterations_ : 0) {}
    Value operator*() const { return Value(); }
    Iterator& operator++() {
      --remaining_;
      return *this;
    }
    bool operator!=(const Iterator&) {
      if (remaining_ > 0 && !state_->skipped_) return true;
      state_->finish();
      return false;
    }

   private:
    State* state_;
    std::int64_t remaining_;
  };

  Iterator begin() {
    ResumeTiming();
    return Iterator(this);
  }
  Iterator end() { return Iterator(nullptr); }

  void PauseTiming() {
    elapsed_ += Clock::now() - started_;
    running_ = false;
  }
  void ResumeTiming() {
    started_ = Clock::now();
    running_ = true;
  }
  void SkipWithError(const char* message) {
    skipped_ = true;
    error_ = message;
  }

  std::int64_t iterations() const { return iterations_; }
  bool error_occurred() const { return skipped_; }
  const std::string& error_message() const { return error_; }
  double elapsedNanoseconds() const {
    return std::chrono::duration<double, std::nano>(elapsed_).count();
  }

 private:
  void finish() {
    if (running_) PauseTiming();
  }

  std::int64_t iterations_;
  Clock::time_point started_{};
  Clock::duration elapsed_{};
  bool running_ = false;
  bool skipped_ = false;
  std::string error_;
};

template <class T>
inline void DoNotOptimize(T const& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}
template <class T>
inline void DoNotOptimize(T& value) {
  asm volatile("" : "+r,m"(value) : : "memory");
}

namespace internal {
using Function = void (*)(State&);
int registerBenchmark(const char* name, Function function);
}  // namespace internal

void Initialize(int* argc, char** argv);
void RunSpecifiedBenchmarks();
void Shutdown();

}  // namespace benchmark

#define BENCHMARK_CONCAT_(a, b) a##b
#define BENCHMARK_CONCAT(a, b) BENCHMARK_CONCAT_(a, b)
#define BENCHMARK(function)                                                               \
  static const int BENCHMARK_CONCAT(benchmark_registration_, __LINE__) [[maybe_unused]] = \
      ::benchmark::internal::registerBenchmark(#function, function)

#define BENCHMARK_MAIN()                   \
  int main(int argc, char** argv) {        \
    ::benchmark::Initialize(&argc, argv);  \
    ::benchmark::RunSpecifiedBenchmarks(); \
    ::benchmark::Shutdown();               \
    return 0;                              \
  }
