// Loading and saving through TQmxFileDump beside a plain C read and durable
// write of the same bytes, the cost of the typed accessors, and the peak
// memory while loading.
#include "qmxfileio.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::atomic<long> allocations{0};

constexpr std::int64_t kSaveSize = 2448616;
constexpr std::int64_t kLargeSize = std::int64_t{256} << 20;

std::string dataDir;

std::string FixturePath(std::int64_t size) {
    return dataDir + "/image-" + std::to_string(size);
}

void MakeFixture(std::int64_t size) {
    std::FILE* out = std::fopen(FixturePath(size).c_str(), "wb");
    if (out == nullptr) {
        std::perror("fixture");
        std::exit(1);
    }
    std::string chunk(1 << 20, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        chunk[i] = static_cast<char>(i * 131 + i / 251);
    }
    for (std::int64_t done = 0; done < size;) {
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(size - done, static_cast<std::int64_t>(chunk.size())));
        std::fwrite(chunk.data(), 1, n, out);
        done += static_cast<std::int64_t>(n);
    }
    std::fclose(out);
}

// The reference: read the whole file into one buffer, then write it to a new
// file beside the target, sync it, rename it over the target, sync the folder.
bool PlainLoadSave(const std::string& path) {
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (in < 0 || ::fstat(in, &info) != 0) {
        return false;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    char* buffer = static_cast<char*>(std::malloc(size));
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(in, buffer + done, size - done);
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    ::close(in);

    const std::string temp = path + ".tmp";
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    std::size_t written = 0;
    while (out >= 0 && written < size) {
        const ssize_t put = ::write(out, buffer + written, size - written);
        if (put <= 0) {
            break;
        }
        written += static_cast<std::size_t>(put);
    }
    const bool ok = out >= 0 && written == size && ::fsync(out) == 0;
    if (out >= 0) {
        ::close(out);
    }
    std::free(buffer);
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        return false;
    }
    const int folder = ::open(dataDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = folder >= 0 && ::fsync(folder) == 0;
    if (folder >= 0) {
        ::close(folder);
    }
    return synced && done == size;
}

void BM_FileDump_LoadSave(benchmark::State& state) {
    components::TQmxFileDump dump(nullptr);
    dump.SetFileName(FixturePath(state.range(0)));
    for (auto _ : state) {
        if (!dump.LoadFile() || !dump.SaveFile()) {
            state.SkipWithError(dump.ErrMsg().c_str());
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}

void BM_PlainC_LoadSave(benchmark::State& state) {
    const std::string path = FixturePath(state.range(0));
    for (auto _ : state) {
        if (!PlainLoadSave(path)) {
            state.SkipWithError(std::strerror(errno));
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}

// Interleaved per size so that both meet the same state of the machine.
BENCHMARK(BM_FileDump_LoadSave)->Arg(kSaveSize)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainC_LoadSave)->Arg(kSaveSize)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FileDump_LoadSave)->Arg(kLargeSize)->Unit(benchmark::kMillisecond)->MinTime(4.0);
BENCHMARK(BM_PlainC_LoadSave)->Arg(kLargeSize)->Unit(benchmark::kMillisecond)->MinTime(4.0);

class AccessorFixture : public benchmark::Fixture {
public:
    void SetUp(const benchmark::State&) override {
        dump = std::make_unique<components::TQmxFileDump>(nullptr);
        dump->SetFileName(FixturePath(kSaveSize));
        if (!dump->LoadFile()) {
            std::abort();
        }
        dump->SetOffset(2448612);
    }
    void TearDown(const benchmark::State&) override { dump.reset(); }
    std::unique_ptr<components::TQmxFileDump> dump;
};

BENCHMARK_F(AccessorFixture, ReadLong)(benchmark::State& state) {
    const long before = allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(dump->ReadLong(0));
    }
    state.counters["allocs/op"] = benchmark::Counter(
        static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}

BENCHMARK_F(AccessorFixture, WriteLong)(benchmark::State& state) {
    const long before = allocations.load();
    std::int32_t value = 0;
    for (auto _ : state) {
        dump->WriteLong(++value, 0);
        benchmark::ClobberMemory();
    }
    state.counters["allocs/op"] = benchmark::Counter(
        static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}

BENCHMARK_F(AccessorFixture, ReadByte)(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(dump->ReadByte(1));
    }
}

BENCHMARK_F(AccessorFixture, WriteShort)(benchmark::State& state) {
    std::int32_t value = 0;
    for (auto _ : state) {
        dump->WriteShort(++value, 2);
        benchmark::ClobberMemory();
    }
}

// Remembers the time of every run and prints each load+save ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const std::int64_t size : {kSaveSize, kLargeSize}) {
            std::string suffix = "/";
            suffix += std::to_string(size);
            suffix += size == kSaveSize ? "/min_time:2.000" : "/min_time:4.000";
            const auto ours = times_.find("BM_FileDump_LoadSave" + suffix);
            const auto plain = times_.find("BM_PlainC_LoadSave" + suffix);
            if (ours != times_.end() && plain != times_.end() && plain->second > 0) {
                std::printf("load+save of %lld bytes: TQmxFileDump / plain C = %.3f\n",
                            static_cast<long long>(size), ours->second / plain->second);
            }
        }
    }

private:
    std::map<std::string, double> times_;
};

long ReadStatusKiB(const char* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return -1;
    }
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, field, length) == 0) {
            value = std::strtol(line + length, nullptr, 10);
        }
    }
    std::fclose(status);
    return value;
}

// Peak resident memory gained while loading, measured in a child of its own.
void ReportLoadPeak(std::int64_t size) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        components::TQmxFileDump dump(nullptr);
        dump.SetFileName(FixturePath(size));
        if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", clear); // resets the peak to the current size
            std::fclose(clear);
        }
        const long before = ReadStatusKiB("VmHWM:");
        const bool loaded = dump.LoadFile();
        const long after = ReadStatusKiB("VmHWM:");
        const long result[3] = {loaded ? 1L : 0L, before, after};
        if (::write(pipeEnds[1], result, sizeof result) != sizeof result) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    long result[3] = {0, 0, 0};
    const bool got = ::read(pipeEnds[0], result, sizeof result) == sizeof result;
    ::close(pipeEnds[0]);
    ::waitpid(child, nullptr, 0);
    if (got && result[0] == 1) {
        const double fileKiB = static_cast<double>(size) / 1024.0;
        std::printf(
            "peak memory while loading %lld bytes: +%ld KiB (file %.0f KiB, overhead %+.0f KiB)\n",
            static_cast<long long>(size), result[2] - result[1], fileKiB,
            static_cast<double>(result[2] - result[1]) - fileKiB);
    }
}

} // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

int main(int argc, char** argv) {
    std::string pattern = (std::filesystem::current_path() / "vcaredit-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    dataDir = pattern;
    MakeFixture(kSaveSize);
    MakeFixture(kLargeSize);

    // Before the benchmarks, whose freed buffers the allocator may keep.
    ReportLoadPeak(kSaveSize);
    ReportLoadPeak(kLargeSize);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::filesystem::remove_all(dataDir);
    return 0;
}
