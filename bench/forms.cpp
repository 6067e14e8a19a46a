// Costs that must grow linearly with their input, each measured at two sizes
// in the same run. The counter "ratio" is the cost per unit of the large
// input over that of the small one: about 1 when linear, about the size
// factor (8) when quadratic. Goal: ratio at most 2.
//   FormReadPerChild: reading a form of 16,000 children against 2,000.
//   HexWidthPerDigit: Format("%.800000x") against Format("%.100000x").
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "host/Streaming.h"

namespace {

using namespace vozez;
using Clock = std::chrono::steady_clock;

String FormWithChildren(int children) {
  String text = "object Root: TComponent\n";
  for (int i = 0; i < children; ++i) text += "  object C" + IntToStr(i) + ": TComponent\n    Tag = 1\n  end\n";
  return text + "end\n";
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <class F>
double PerUnit(F&& f, int units) {
  const auto t0 = Clock::now();
  f();
  return Seconds(Clock::now() - t0) / units;
}

void BM_FormReadPerChild(benchmark::State& state) {
  RegisterClasses({&TComponent::StaticClass()});
  constexpr int kSmall = 2000, kLarge = 16000;
  const String small = FormWithChildren(kSmall), large = FormWithChildren(kLarge);
  double smallCost = 0, largeCost = 0;
  auto read = [](const String& text) {
    std::unique_ptr<TComponent> root(CreateComponentFromText(text, nullptr));
    benchmark::DoNotOptimize(root.get());
  };
  for (auto _ : state) {
    smallCost += PerUnit([&] { read(small); }, kSmall);
    const double cost = PerUnit([&] { read(large); }, kLarge);
    largeCost += cost;
    state.SetIterationTime(cost * kLarge);
  }
  state.counters["ratio"] = largeCost / smallCost;
}
BENCHMARK(BM_FormReadPerChild)->UseManualTime()->MinTime(0.5);

void BM_HexWidthPerDigit(benchmark::State& state) {
  constexpr int kSmall = 100000, kLarge = 800000;
  double smallCost = 0, largeCost = 0;
  for (auto _ : state) {
    smallCost += PerUnit([&] { benchmark::DoNotOptimize(Format("%.*x", {kSmall, 255})); }, kSmall);
    const double cost = PerUnit([&] { benchmark::DoNotOptimize(Format("%.*x", {kLarge, 255})); }, kLarge);
    largeCost += cost;
    state.SetIterationTime(cost * kLarge);
  }
  state.counters["ratio"] = largeCost / smallCost;
}
BENCHMARK(BM_HexWidthPerDigit)->UseManualTime()->MinTime(0.2);

}  // namespace

BENCHMARK_MAIN();
