#pragma once

// What every benchmark here shares: the project and its peer run in pairs,
// one after the other, the first of each pair in turn (A B B A A B ...), so
// that both meet the same state of the machine, and the result is the median of the per-pair
// ratios. Each paired benchmark is one Google Benchmark run of one iteration that holds all its
// pairs; its counters carry the medians, and PrintPairSummary lists every
// ratio once more at the end of the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bench {

[[nodiscard]] inline double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct PairSummary {
    std::string name;
    std::string unit;
    double projectMedian = 0;
    double peerMedian = 0;
    double ratioMedian = 0;
    double deltaMedian = 0; // of the per-pair differences, project less peer
    double ratioMin = 0;
    double ratioMax = 0;
    int pairs = 0;
};

inline std::vector<PairSummary>& Summaries() {
    static std::vector<PairSummary> summaries;
    return summaries;
}

// One measurement of a side: a cost in unit (milliseconds, say), or a
// negative value when the run failed.
using Side = std::function<double()>;

// Runs pairs pairs of project and peer, each after warmups unmeasured pairs,
// and reports them in state and in the summary as name. A failed run ends
// the benchmark with an error.
inline void RunPairs(benchmark::State& state, const std::string& name, const std::string& unit,
                     int pairs, int warmups, const Side& project, const Side& peer) {
    std::vector<double> projectCosts;
    std::vector<double> peerCosts;
    std::vector<double> ratios;
    std::vector<double> deltas;
    for (auto _ : state) {
        for (int i = 0; i < warmups + pairs; ++i) {
            // Which side goes first alternates: the first of two runs in a
            // row meets a colder machine, and that bias falls on both sides.
            double a = 0;
            double b = 0;
            if (i % 2 == 0) {
                a = project();
                b = peer();
            } else {
                b = peer();
                a = project();
            }
            if (a < 0 || b < 0) {
                state.SkipWithError((name + ": a run failed").c_str());
                return;
            }
            if (i < warmups) {
                continue;
            }
            projectCosts.push_back(a);
            peerCosts.push_back(b);
            ratios.push_back(b > 0 ? a / b : 0);
            deltas.push_back(a - b);
        }
    }
    PairSummary summary{name,
                        unit,
                        Median(projectCosts),
                        Median(peerCosts),
                        Median(ratios),
                        Median(deltas),
                        *std::min_element(ratios.begin(), ratios.end()),
                        *std::max_element(ratios.begin(), ratios.end()),
                        pairs};
    state.counters["project_" + unit] = summary.projectMedian;
    state.counters["peer_" + unit] = summary.peerMedian;
    state.counters["ratio"] = summary.ratioMedian;
    state.counters["delta_" + unit] = summary.deltaMedian;
    Summaries().push_back(summary);
}

inline void PrintPairSummary() {
    std::printf("\nmedians of %s, project against its peer, interleaved pairs:\n",
                "per-pair ratios");
    for (const auto& s : Summaries()) {
        std::printf("  %-44s project %10.3f %-3s peer %10.3f %-3s ratio %.3f "
                    "(min %.3f, max %.3f, %d pairs), delta %+.3f %s\n",
                    s.name.c_str(), s.projectMedian, s.unit.c_str(), s.peerMedian, s.unit.c_str(),
                    s.ratioMedian, s.ratioMin, s.ratioMax, s.pairs, s.deltaMedian, s.unit.c_str());
    }
}

} // namespace bench
