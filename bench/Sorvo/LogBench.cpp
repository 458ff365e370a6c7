// A log call that the print level filters out, and an enabled line handed to
// a log printer, against spdlog with its level check and a sink that formats
// the same line (time, level word, text, newline) and drops it.
#include "Zarorove/Sorvo/Log.h"

#include <benchmark/benchmark.h>

#if __has_include(<spdlog/spdlog.h>)
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>
#define ZAROROVE_BENCH_SPDLOG 1
#endif

#include <cstring>

namespace {

namespace Sorvo = Olvex::Sorvo;

size_t g_printed = 0;
void nullPrinter(const char* text) {
    benchmark::DoNotOptimize(text);
    ++g_printed;
}

class LogSettings {
public:
    LogSettings(int level, bool printer) {
        Sorvo::setPrintLogLevel(level);
        if (printer)
            Sorvo::setLogPrinter(Sorvo::TFunction1<void, char const*>(&nullPrinter));
    }
    ~LogSettings() {
        Sorvo::setLogPrinter(Sorvo::TFunction1<void, char const*>());
        Sorvo::setPrintLogLevel(3);
    }
};

void logFilteredZarorove(benchmark::State& state) {
    LogSettings settings(3, true);
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(Sorvo::logDebug("value %d of %s\n", ++i, "filtered"));
}
BENCHMARK(logFilteredZarorove)->Name("log_filtered.zarorove")->MinTime(0.05);

void logLineZarorove(benchmark::State& state) {
    LogSettings settings(6, true);
    Sorvo::PrintOptions options{};
    options.noColor = 1;  // the console is not part of this measure
    Sorvo::setPrintOptions(options);
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(Sorvo::logInfo("value %d of %s\n", ++i, "enabled"));
    Sorvo::setPrintOptions(Sorvo::PrintOptions{});
}
BENCHMARK(logLineZarorove)->Name("log_line_to_printer.zarorove")->MinTime(0.05);

#ifdef ZAROROVE_BENCH_SPDLOG
// Formats every line as ours reaches its printer, "10:05:07|info  text\n",
// and hands the formatted text to the same kind of consumer.
class FormattingSink : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        line.push_back('\0');
        nullPrinter(line.data());
    }
    void flush_() override {}
};

std::shared_ptr<spdlog::logger> makeLogger(spdlog::level::level_enum level) {
    auto logger = std::make_shared<spdlog::logger>("bench", std::make_shared<FormattingSink>());
    logger->set_pattern("%H:%M:%S|%-6l%v");
    logger->set_level(level);
    return logger;
}

void logFilteredSpdlog(benchmark::State& state) {
    auto logger = makeLogger(spdlog::level::warn);
    int i = 0;
    for (auto _ : state)
        logger->debug("value {} of {}", ++i, "filtered");
    benchmark::DoNotOptimize(i);
}
BENCHMARK(logFilteredSpdlog)->Name("log_filtered.spdlog")->MinTime(0.05);

void logLineSpdlog(benchmark::State& state) {
    auto logger = makeLogger(spdlog::level::trace);
    int i = 0;
    for (auto _ : state)
        logger->info("value {} of {}", ++i, "enabled");
    benchmark::DoNotOptimize(i);
}
BENCHMARK(logLineSpdlog)->Name("log_line_to_printer.spdlog")->MinTime(0.05);
#endif

} // namespace
