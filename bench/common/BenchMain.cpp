// Benchmark main that prints, after the usual table, the ratio of each peer's
// time to ours for every case measured both ways.
//
// Naming rule: a benchmark's first name component is "<case>.zarorove" for
// our implementation and "<case>.<peer>" for a peer; the rest of the name
// (arguments, threads) must match. A ratio above 1 means ours is faster.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Key {
    std::string caseName;
    std::string rest;
    bool operator<(const Key& o) const {
        return caseName != o.caseName ? caseName < o.caseName : rest < o.rest;
    }
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            std::string name = run.benchmark_name();
            std::string first = name.substr(0, name.find('/'));
            std::string rest = name.size() > first.size() ? name.substr(first.size()) : "";
            std::string::size_type dot = first.rfind('.');
            if (dot == std::string::npos)
                continue;
            Key key{first.substr(0, dot), rest};
            std::string who = first.substr(dot + 1);
            double t = run.GetAdjustedRealTime();
            if (who == "zarorove")
                ours_[key] = t;
            else
                peers_[key].push_back(std::make_pair(who, t));
        }
    }

    void Finalize() override {
        benchmark::ConsoleReporter::Finalize();
        std::printf("\n%-48s %-16s %12s\n", "case", "peer", "peer/ours");
        for (const auto& entry : peers_) {
            auto it = ours_.find(entry.first);
            if (it == ours_.end() || it->second <= 0)
                continue;
            for (const auto& peer : entry.second)
                std::printf("%-48s %-16s %11.2fx\n", (entry.first.caseName + entry.first.rest).c_str(),
                            peer.first.c_str(), peer.second / it->second);
        }
        std::fflush(stdout);
    }

private:
    std::map<Key, double> ours_;
    std::map<Key, std::vector<std::pair<std::string, double>>> peers_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
