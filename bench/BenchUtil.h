// Small statistics and the ratio report shared by the benchmark programs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vozez::bench {

/// The median of the samples (the upper one of an even count); 0 for none.
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

/// One line of the ratio report: benchmark `a` against benchmark `b`.
struct Ratio {
  const char* what;
  const char* a;
  const char* b;
  const char* goal;  // printed as it stands ("<= 1.5", "reported")
};

/// The console table, then each ratio of the same run in wall clock and CPU
/// time (the latter for a loaded machine). A benchmark is found by the
/// prefix of its name ("BM_X" finds "BM_X/real_time"); with repetitions its
/// median counts, otherwise its one run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      const std::string name = r.run_name.str();
      if (r.run_type == Run::RT_Iteration && median_.count(name)) continue;
      if (r.run_type == Run::RT_Aggregate) median_.insert(name);
      wall_[name] = r.GetAdjustedRealTime();
      cpu_[name] = r.GetAdjustedCPUTime();
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rate_[name] = it->second.value;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nRatios (same run; wall clock, and CPU time for a loaded machine):\n");
    for (const Ratio& r : ratios_) {
      const double wa = Find(wall_, r.a), wb = Find(wall_, r.b), ca = Find(cpu_, r.a), cb = Find(cpu_, r.b);
      if (wa > 0 && wb > 0 && ca > 0 && cb > 0)
        std::printf("  %-48s wall %6.3f  cpu %6.3f  (goal %s)\n", r.what, wa / wb, ca / cb, r.goal);
      else
        std::printf("  %-48s n/a\n", r.what);
    }
  }

 protected:
  /// Items per second of the first benchmark whose name contains `part`; 0 if none.
  double RateOf(const std::string& part) const {
    for (const auto& [name, v] : rate_)
      if (name.find(part) != std::string::npos) return v;
    return 0;
  }

 private:
  static double Find(const std::map<std::string, double>& m, const std::string& prefix) {
    for (const auto& [name, v] : m)
      if (name.rfind(prefix, 0) == 0) return v;
    return 0;
  }

  std::vector<Ratio> ratios_;
  std::map<std::string, double> wall_, cpu_, rate_;
  std::set<std::string> median_;
};

}  // namespace vozez::bench
