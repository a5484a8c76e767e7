// The write road of the editor beside a plain C program that moves the same
// bytes with the same syncs, the typed accessors beside plain memory reads
// and writes, and the peak memory while loading. Every comparison runs in
// interleaved pairs; allocations are counted at malloc, calloc and realloc.
#include "alloccount.h"
#include "backuphistory.h"
#include "messageflags.h"
#include "moneyslots.h"
#include "pairs.h"
#include "qmxbkup.h"
#include "qmxfileio.h"
#include "savewriter.h"
#include "sysutils.h"

#include <xxhash.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::int64_t kSaveSize = 2448616;
// The largest file the road takes for a save.
constexpr std::int64_t kLargeSize = app::kLargestSaveSize;

std::string dataDir;

double NowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

std::string FixturePath(std::int64_t size, const char* side) {
    return dataDir + "/" + side + "-" + std::to_string(size) + ".RSM";
}

void MakeFixture(const std::string& path, std::int64_t size) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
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

// ---- The project: the road the window's buttons take.

// The write button's road as the window runs it: the save's writer lock, one
// read of the save for the changed-file guard, the .BAK and the backup
// history copy, then the save. A new amount every time, so the history keeps
// a copy on every run.
bool ProjectWriteButton(components::TQmxFileDump& dump, app::SaveWriter& writer,
                        std::int32_t amount) {
    app::WriteSlot(dump, 0, amount);
    const auto neverAsked = [](const std::string&, const std::string&, unsigned) {
        return platform::IDNO; // a question would mean the road went wrong
    };
    const app::WriteResult result = writer.Write(neverAsked);
    return result.outcome == app::WriteOutcome::Written && result.backUpMade && result.historyKept;
}

// Load (the read button), then the write button.
bool ProjectRoad(const std::string& path, std::int32_t amount) {
    components::TQmxFileDump dump(nullptr);
    components::TQmxBackUpFile backup(nullptr);
    app::BackupHistory history(dataDir + "/project-history");
    app::SaveWriter writer(dump, backup, history);
    dump.SetFileName(path);
    if (!dump.LoadFile()) {
        return false;
    }
    writer.Loaded();
    return ProjectWriteButton(dump, writer, amount);
}

// ---- The peer: plain C, the same bytes and syncs. Each copy on the road is
// one function call in PlainWriteButton; a further copy is one more call.

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put <= 0) {
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool SyncFolderOf(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return synced;
}

// A new file beside target that replaces it once written and synced, as the
// platform's replacements do: fsync, rename, then the folder.
int OpenBeside(const std::string& target, std::string& temp) {
    temp = target + ".XXXXXX";
    return ::mkostemp(temp.data(), O_CLOEXEC);
}

bool FinishBeside(int fd, const std::string& temp, const std::string& target) {
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return SyncFolderOf(target);
}

bool PlainLoad(const std::string& path, std::vector<char>& image) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        return false;
    }
    image.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < image.size()) {
        const ssize_t got = ::read(fd, image.data() + done, image.size() - done);
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return done == image.size();
}

bool PlainSave(const std::string& path, const std::vector<char>& image) {
    std::string temp;
    const int fd = OpenBeside(path, temp);
    if (fd < 0) {
        return false;
    }
    if (!WriteAll(fd, image.data(), image.size())) {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    return FinishBeside(fd, temp, path);
}

std::string BackUpName(const std::string& path) {
    return path.substr(0, path.rfind('.')) + ".BAK";
}

// One writer at a time: an exclusive lock on a file of its own.
class PlainLock {
public:
    explicit PlainLock(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
    ~PlainLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    PlainLock(const PlainLock&) = delete;
    PlainLock& operator=(const PlainLock&) = delete;
    [[nodiscard]] bool Held() const { return fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0; }

private:
    int fd_;
};

// Under the lock, the save read once: the guard's hash, and both copies
// written from the same bytes.
bool PlainWriteButton(const std::string& path, std::vector<char>& image, XXH64_hash_t loaded,
                      std::int32_t amount, int run) {
    std::memcpy(image.data() + app::kSlotPositions[0], &amount, sizeof amount);
    const PlainLock lock(dataDir + "/plain.lock");
    std::vector<char> now;
    if (!lock.Held() || !PlainLoad(path, now) ||
        XXH3_64bits(now.data(), now.size()) != loaded) { // the guard
        return false;
    }
    const std::string history = dataDir + "/plain-history/" + std::to_string(run) + ".RSM";
    return PlainSave(BackUpName(path), now) && PlainSave(history, now) && PlainSave(path, image);
}

bool PlainRoad(const std::string& path, std::int32_t amount, int run) {
    std::vector<char> image;
    if (!PlainLoad(path, image)) {
        return false;
    }
    const XXH64_hash_t loaded = XXH3_64bits(image.data(), image.size());
    return PlainWriteButton(path, image, loaded, amount, run);
}

// Runs road once and gives its time, and its allocations in allocations.
double Timed(const std::function<bool()>& road, long& allocations) {
    const long before = bench::Allocations();
    const double start = NowMs();
    const bool ok = road();
    const double took = NowMs() - start;
    allocations = bench::Allocations() - before;
    return ok ? took : -1;
}

void WriteRoad(benchmark::State& state, std::int64_t size, int pairs) {
    const std::string ours = FixturePath(size, "project");
    const std::string plain = FixturePath(size, "plain");
    long ourAllocations = 0;
    long plainAllocations = 0;
    std::int32_t amount = 0;
    std::int32_t plainAmount = 0;
    int plainRun = 0;
    std::filesystem::create_directories(dataDir + "/plain-history");
    bench::RunPairs(
        state, "write road " + std::to_string(size) + " bytes", "ms", pairs, 1,
        [&] { return Timed([&] { return ProjectRoad(ours, ++amount); }, ourAllocations); },
        [&] {
            const int run = ++plainRun;
            return Timed([&] { return PlainRoad(plain, ++plainAmount, run % 21); },
                         plainAllocations);
        });
    state.counters["project_allocs"] = static_cast<double>(ourAllocations);
    state.counters["peer_allocs"] = static_cast<double>(plainAllocations);
    // Load, the guard's read, two copies written, the save.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size * 5 * pairs);
}

void BM_WriteRoad_Save(benchmark::State& state) {
    WriteRoad(state, kSaveSize, 101);
}
void BM_WriteRoad_Large(benchmark::State& state) {
    WriteRoad(state, kLargeSize, 5);
}
BENCHMARK(BM_WriteRoad_Save)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRoad_Large)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- The typed accessors beside the plain reads and writes of four bytes.

constexpr int kAccessesPerRun = 1 << 20;
constexpr std::int32_t kMoneyOffset = 2448612;

void BM_Accessors(benchmark::State& state) {
    components::TQmxFileDump dump(nullptr);
    dump.SetFileName(FixturePath(kSaveSize, "project"));
    if (!dump.LoadFile()) {
        state.SkipWithError("the fixture did not load");
        return;
    }
    dump.SetOffset(kMoneyOffset);
    std::vector<char> image;
    if (!PlainLoad(FixturePath(kSaveSize, "plain"), image)) {
        state.SkipWithError("the fixture did not load");
        return;
    }
    long ourAllocations = 0;
    long plainAllocations = 0;
    bench::RunPairs(
        state, "ReadLong + WriteLong, 2^20 each", "ms", 21, 1,
        [&] {
            return Timed(
                [&] {
                    for (std::int32_t i = 0; i < kAccessesPerRun; ++i) {
                        dump.WriteLong(dump.ReadLong(0) + i, 0);
                        benchmark::ClobberMemory();
                    }
                    return true;
                },
                ourAllocations);
        },
        [&] {
            return Timed(
                [&] {
                    char* field = image.data() + kMoneyOffset;
                    for (std::int32_t i = 0; i < kAccessesPerRun; ++i) {
                        std::int32_t value = 0;
                        std::memcpy(&value, field, sizeof value);
                        value += i;
                        std::memcpy(field, &value, sizeof value);
                        benchmark::ClobberMemory();
                    }
                    return true;
                },
                plainAllocations);
        });
    state.counters["project_allocs"] = static_cast<double>(ourAllocations);
    state.counters["peer_allocs"] = static_cast<double>(plainAllocations);
}
BENCHMARK(BM_Accessors)->Iterations(1)->Unit(benchmark::kMillisecond);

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

// Peak resident memory gained while loading, measured in a child of its own,
// for the project and for the plain load.
void ReportLoadPeak(std::int64_t size) {
    long gained[2] = {-1, -1};
    for (int side = 0; side < 2; ++side) {
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0) {
            return;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeEnds[0]);
            if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
                std::fputs("5", clear); // resets the peak to the current size
                std::fclose(clear);
            }
            const long before = ReadStatusKiB("VmHWM:");
            bool loaded = false;
            if (side == 0) {
                components::TQmxFileDump dump(nullptr);
                dump.SetFileName(FixturePath(size, "project"));
                loaded = dump.LoadFile();
            } else {
                std::vector<char> image;
                loaded = PlainLoad(FixturePath(size, "plain"), image);
            }
            const long result = loaded ? ReadStatusKiB("VmHWM:") - before : -1;
            if (::write(pipeEnds[1], &result, sizeof result) != sizeof result) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(pipeEnds[1]);
        if (::read(pipeEnds[0], &gained[side], sizeof gained[side]) != sizeof gained[side]) {
            gained[side] = -1;
        }
        ::close(pipeEnds[0]);
        ::waitpid(child, nullptr, 0);
    }
    std::printf("peak memory gained while loading %lld bytes (%.0f KiB): project +%ld KiB, "
                "plain C +%ld KiB\n",
                static_cast<long long>(size), static_cast<double>(size) / 1024.0, gained[0],
                gained[1]);
}

} // namespace

int main(int argc, char** argv) {
    std::string pattern = (std::filesystem::current_path() / "vcaredit-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    dataDir = pattern;
    for (const std::int64_t size : {kSaveSize, kLargeSize}) {
        MakeFixture(FixturePath(size, "project"), size);
        MakeFixture(FixturePath(size, "plain"), size);
    }
    // Before the benchmarks, whose freed buffers the allocator may keep.
    ReportLoadPeak(kSaveSize);
    ReportLoadPeak(kLargeSize);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::PrintPairSummary();
    std::filesystem::remove_all(dataDir);
    return 0;
}
