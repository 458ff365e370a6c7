// Benchmark main that runs our cases and their peers in interleaved rounds
// and prints, for every pair, the median and the range of the per-round
// ratio of our time to the peer's (above 1: ours is slower).
//
// Naming rule: a benchmark's first name component is "<case>.zarorove" for
// our implementation and "<case>.<peer>" for a peer; the rest of the name
// (arguments) must match. Minimum times and the timing mode ("/min_time:...",
// "/real_time", "/manual_time") are not part of the pairing. A peer pairs
// with our run of the same thread count; when ours runs with one thread
// count only, every peer of the case pairs with it, and a row whose sides
// differ in threads states both.
//
// A round runs every member of every case once, each in its own run (its own
// iteration count estimate), ours and the peers back to back; the order
// within a case alternates from round to round so that neither side always
// runs first (warm caches, a freshly idle machine).
//
//   --rounds=N   rounds to run (default 5, at least 1)
// Every other flag goes to Google Benchmark (--benchmark_filter=... selects
// the cases).
#include <benchmark/benchmark.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Case, peer and the pairing key of one benchmark name.
struct Name {
    std::string full;    // as Google Benchmark names it
    std::string caseKey; // "<case><rest without threads and timing options>"
    std::string who;     // "zarorove" or the peer's name
    int threads = 1;
};

bool isTimingOption(const std::string& part, int* threads) {
    static const char* const kPrefixes[] = {"min_time:", "real_time", "manual_time", "process_time",
                                            "iterations:", "repeats:"};
    if (part.compare(0, 8, "threads:") == 0) {
        *threads = std::atoi(part.c_str() + 8);
        return true;
    }
    for (const char* p : kPrefixes)
        if (part.compare(0, std::strlen(p), p) == 0)
            return true;
    return false;
}

bool parseName(const std::string& full, Name* out) {
    std::string first = full.substr(0, full.find('/'));
    std::string::size_type dot = first.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == first.size())
        return false;
    out->full = full;
    out->who = first.substr(dot + 1);
    out->caseKey = first.substr(0, dot);
    std::string::size_type pos = first.size();
    while (pos < full.size()) {
        std::string::size_type next = full.find('/', pos + 1);
        std::string part = full.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
        if (!isTimingOption(part, &out->threads))
            out->caseKey += "/" + part;
        pos = next == std::string::npos ? full.size() : next;
    }
    return true;
}

// The names the given filter selects, as the program itself lists them
// (--benchmark_list_tests in a child, so nothing runs).
std::vector<std::string> listBenchmarks(const char* self, const std::string& filter) {
    std::vector<std::string> names;
    int fds[2];
    if (pipe(fds) != 0)
        return names;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::string filterArg = "--benchmark_filter=" + filter;
        const char* args[] = {self, "--benchmark_list_tests=true", filterArg.c_str(), nullptr};
        execv("/proc/self/exe", const_cast<char* const*>(args));
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::string anchoredRegex(const std::string& name) {
    std::string out = "^";
    for (char c : name) {
        if (std::strchr(".[]()*+?{}|^$\\", c))
            out += '\\';
        out += c;
    }
    return out + "$";
}

// One measured run: the time per iteration and the user counters.
struct Sample {
    double seconds = 0;
    std::map<std::string, double> counters;
};

// Collects the runs of one RunSpecifiedBenchmarks call, printing nothing.
class CollectingReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration)
                continue;
            if (run.error_occurred) {
                errors.push_back(run.benchmark_name() + ": " + run.error_message);
                continue;
            }
            Sample s;
            double multiplier = benchmark::GetTimeUnitMultiplier(run.time_unit);
            s.seconds = run.GetAdjustedRealTime() / multiplier;
            for (const auto& c : run.counters)
                s.counters[c.first] = c.second.value;
            samples.push_back(s);
        }
    }
    std::vector<Sample> samples;
    std::vector<std::string> errors;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string formatTime(double seconds) {
    char buf[32];
    if (seconds >= 1)
        std::snprintf(buf, sizeof buf, "%.3g s", seconds);
    else if (seconds >= 1e-3)
        std::snprintf(buf, sizeof buf, "%.3g ms", seconds * 1e3);
    else if (seconds >= 1e-6)
        std::snprintf(buf, sizeof buf, "%.3g us", seconds * 1e6);
    else
        std::snprintf(buf, sizeof buf, "%.3g ns", seconds * 1e9);
    return buf;
}

struct Member {
    Name name;
    std::vector<Sample> samples; // one per round
};

struct Case {
    std::string key;
    std::vector<Member> members; // ours first when present, then the peers
};

std::string counterMedians(const Member& m) {
    std::map<std::string, std::vector<double>> byName;
    for (const Sample& s : m.samples)
        for (const auto& c : s.counters)
            if (c.first != "bytes_per_second" && c.first != "items_per_second") // the time says as much
                byName[c.first].push_back(c.second);
    std::string out;
    char buf[96];
    for (const auto& c : byName) {
        std::snprintf(buf, sizeof buf, "%s%s=%.4g", out.empty() ? "" : " ", c.first.c_str(), median(c.second));
        out += buf;
    }
    return out;
}

std::string label(const Member& m, bool withThreads) {
    if (!withThreads)
        return m.name.who;
    return m.name.who + " (" + std::to_string(m.name.threads) + (m.name.threads == 1 ? " thread)" : " threads)");
}

void printTable(const std::vector<Case>& cases, int rounds) {
    std::printf("\n%d interleaved rounds; ratio = our time / peer time per round (above 1: ours is slower)\n",
                rounds);
    std::printf("%-52s %-22s %10s %10s %8s %18s\n", "case", "peer", "ours", "peer", "median", "range");
    for (const Case& c : cases) {
        const Member* ours = nullptr;
        for (const Member& m : c.members)
            if (m.name.who == "zarorove")
                ours = &m;
        for (const Member& m : c.members) {
            if (&m == ours)
                continue;
            if (!ours || ours->samples.empty() || m.samples.empty())
                continue;
            bool threadsDiffer = m.name.threads != ours->name.threads;
            std::vector<double> ratios;
            std::vector<double> ourTimes, peerTimes;
            size_t n = std::min(ours->samples.size(), m.samples.size());
            for (size_t i = 0; i < n; ++i) {
                ourTimes.push_back(ours->samples[i].seconds);
                peerTimes.push_back(m.samples[i].seconds);
                if (m.samples[i].seconds > 0)
                    ratios.push_back(ours->samples[i].seconds / m.samples[i].seconds);
            }
            if (ratios.empty())
                continue;
            char range[48];
            std::snprintf(range, sizeof range, "%.2f-%.2f", *std::min_element(ratios.begin(), ratios.end()),
                          *std::max_element(ratios.begin(), ratios.end()));
            std::string caseLabel = c.key;
            std::printf("%-52s %-22s %10s %10s %7.2fx %18s\n", caseLabel.c_str(), label(m, threadsDiffer).c_str(),
                        formatTime(median(ourTimes)).c_str(), formatTime(median(peerTimes)).c_str(),
                        median(ratios), range);
        }
        // Counters (lateness, early firings, ...) as medians over the rounds.
        for (const Member& m : c.members) {
            std::string counters = counterMedians(m);
            if (!counters.empty())
                std::printf("    %-20s %s\n", m.name.who.c_str(), counters.c_str());
        }
        // Cases measured without a peer print their own time.
        if (c.members.size() == 1 && !c.members[0].samples.empty()) {
            std::vector<double> times;
            for (const Sample& s : c.members[0].samples)
                times.push_back(s.seconds);
            std::printf("%-52s %-22s %10s\n", c.key.c_str(), "(no peer)", formatTime(median(times)).c_str());
        }
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::max(1, std::atoi(argv[i] + 9));
            continue;
        }
        args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;

    // A listing run (the child of listBenchmarks, or the user's own
    // --benchmark_list_tests) goes straight to Google Benchmark.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_list_tests", 22) == 0 &&
            std::strcmp(argv[i], "--benchmark_list_tests=false") != 0) {
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            return 0;
        }

    std::string filter = benchmark::GetBenchmarkFilter();
    std::vector<Name> names;
    std::map<std::string, std::vector<int>> ourThreads; // by case: the thread counts ours runs with
    for (const std::string& full : listBenchmarks(argv[0], filter.empty() ? "." : filter)) {
        Name name;
        if (!parseName(full, &name)) {
            name.full = full;
            name.caseKey = full;
            name.who = "zarorove";
        }
        if (name.who == "zarorove")
            ourThreads[name.caseKey].push_back(name.threads);
        names.push_back(name);
    }
    // A peer pairs with our run of the same thread count; when ours runs
    // with one thread count only, every peer of the case pairs with it.
    std::vector<Case> cases;
    std::map<std::string, size_t> index;
    for (const Name& name : names) {
        const std::vector<int>& ours = ourThreads[name.caseKey];
        int threads = name.threads;
        if (name.who != "zarorove" && ours.size() == 1)
            threads = ours.front();
        std::string key = name.caseKey;
        if (ours.size() > 1 || threads != 1)
            key += "/threads:" + std::to_string(threads);
        auto it = index.find(key);
        if (it == index.end()) {
            it = index.emplace(key, cases.size()).first;
            cases.push_back(Case{key, {}});
        }
        Member m;
        m.name = name;
        std::vector<Member>& members = cases[it->second].members;
        if (name.who == "zarorove")
            members.insert(members.begin(), m);
        else
            members.push_back(m);
    }
    if (cases.empty()) {
        std::fprintf(stderr, "no benchmark matches the filter\n");
        return 1;
    }

    int status = 0;
    for (int round = 0; round < rounds; ++round) {
        std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
        for (Case& c : cases) {
            std::vector<size_t> order(c.members.size());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            if (round % 2)
                std::reverse(order.begin(), order.end());
            for (size_t i : order) {
                Member& m = c.members[i];
                CollectingReporter reporter;
                benchmark::RunSpecifiedBenchmarks(&reporter, anchoredRegex(m.name.full));
                for (const std::string& e : reporter.errors) {
                    std::fprintf(stderr, "error: %s\n", e.c_str());
                    status = 1;
                }
                if (!reporter.samples.empty())
                    m.samples.push_back(reporter.samples.front());
            }
        }
    }
    printTable(cases, rounds);
    benchmark::Shutdown();
    return status;
}
