// The write road's safety on a save of the real size, each beside its peer,
// interleaved iteration by iteration so that both meet the same state of the
// machine: the changed-file guard against the same road without it, and a
// backup history copy against a plain C durable copy of the same bytes.
#include "backuphistory.h"
#include "moneyslots.h"
#include "qmxbkup.h"
#include "qmxfileio.h"
#include "savewriter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string dataDir;

void MakeSave(const std::string& path) {
    std::vector<char> bytes(static_cast<std::size_t>(app::kMinimumSaveSize));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 131 + i / 251);
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
        std::perror("fixture");
        std::exit(1);
    }
    std::fclose(out);
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The peer of a history copy: read the whole file, write it beside the
// target, sync it, rename it over the target, sync the folder.
bool PlainDurableCopy(const std::string& from, const std::string& folder, const std::string& name) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (in < 0 || ::fstat(in, &info) != 0) {
        return false;
    }
    std::vector<char> buffer(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t got = ::read(in, buffer.data() + done, buffer.size() - done);
        if (got <= 0) {
            ::close(in);
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    ::close(in);
    const std::string temporary = folder + "/.plain.tmp";
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        return false;
    }
    const bool written =
        ::write(out, buffer.data(), buffer.size()) == static_cast<ssize_t>(buffer.size()) &&
        ::fsync(out) == 0;
    ::close(out);
    if (!written || ::rename(temporary.c_str(), (folder + "/" + name).c_str()) != 0) {
        return false;
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0) {
        ::close(dir);
    }
    return synced;
}

// One loaded save with its road.
struct Loaded {
    explicit Loaded(const std::string& save, app::BackupHistory& history)
        : writer(dump, backUp, history) {
        MakeSave(save);
        dump.SetFileName(save);
        if (!dump.LoadFile()) {
            std::exit(1);
        }
        writer.Loaded();
    }
    void Edit(std::int32_t value) {
        dump.SetOffset(0);
        dump.WriteLong(value, app::kSlotPositions[0]);
    }
    components::TQmxFileDump dump{nullptr};
    components::TQmxBackUpFile backUp{nullptr};
    app::SaveWriter writer;
};

// Every round's two times; the median of the rounds' ratios stands against
// the odd slow sync of a shared disk, the ratio of the sums is printed beside it.
struct Totals {
    double with = 0;
    double without = 0;
    long rounds = 0;
    std::vector<double> withTimes;
    std::vector<double> withoutTimes;

    void Add(double withSeconds, double withoutSeconds) {
        with += withSeconds;
        without += withoutSeconds;
        ++rounds;
        withTimes.push_back(withSeconds);
        withoutTimes.push_back(withoutSeconds);
    }
};

double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times.empty() ? 0 : times[times.size() / 2];
}
Totals guardTotals;
Totals copyTotals;

void Report(benchmark::State& state, const Totals& totals, const char* with, const char* without) {
    state.counters[with] = totals.with / static_cast<double>(totals.rounds) * 1e3;
    state.counters[without] = totals.without / static_cast<double>(totals.rounds) * 1e3;
    state.counters["ratio_of_sums"] = totals.with / totals.without;
}

// The whole write road with the guard (its read and hash of the file on disk,
// the comparison, the state of the written file) against the same road
// without it: .BAK, history copy (which hashes the file itself then), write.
void BM_WriteRoad_GuardedVersusUnguarded(benchmark::State& state) {
    app::BackupHistory history(dataDir + "/state/backups");
    Loaded guarded(dataDir + "/GUARDED.RSM", history);
    Loaded unguarded(dataDir + "/UNGUARDED.RSM", history);
    const app::MessageBoxFn refuse = [](const std::string&, const std::string&, unsigned) {
        return 7; // IDNO: never asked while nothing changes on disk
    };
    std::int32_t value = 1;
    bool guardedFirst = true;
    for (auto _ : state) {
        Clock::duration tookWith{};
        Clock::duration tookWithout{};
        const auto runGuarded = [&] {
            guarded.Edit(++value);
            const auto start = Clock::now();
            const auto result = guarded.writer.Write(refuse);
            tookWith = Clock::now() - start;
            if (result.outcome != app::WriteOutcome::Written) {
                state.SkipWithError("guarded write failed");
            }
        };
        const auto runUnguarded = [&] {
            unguarded.Edit(++value);
            const auto start = Clock::now();
            unguarded.backUp.SetOrgFileName(unguarded.dump.FileName());
            unguarded.backUp.SetBackUpFileName("");
            const bool copied = unguarded.backUp.BackUp() &&
                                history.Keep(unguarded.dump.FileName()) &&
                                unguarded.dump.SaveFile();
            tookWithout = Clock::now() - start;
            if (!copied) {
                state.SkipWithError("unguarded write failed");
            }
        };
        if (guardedFirst) {
            runGuarded();
            runUnguarded();
        } else {
            runUnguarded();
            runGuarded();
        }
        guardedFirst = !guardedFirst;
        guardTotals.Add(Seconds(tookWith), Seconds(tookWithout));
        state.SetIterationTime(Seconds(tookWith + tookWithout));
    }
    Report(state, guardTotals, "guarded_ms", "unguarded_ms");
}

// A history copy of a save that changed since the last one, against the
// plain C durable copy of the same bytes into the same file system.
void BM_HistoryCopy_VersusPlainDurableCopy(benchmark::State& state) {
    app::BackupHistory history(dataDir + "/state/backups");
    const std::string save = dataDir + "/COPIED.RSM";
    MakeSave(save);
    const std::string plainFolder = dataDir + "/state/plain";
    std::filesystem::create_directories(plainFolder);
    std::int32_t value = 1;
    bool historyFirst = true;
    for (auto _ : state) {
        // A new version each round, as each write follows an edit.
        const int fd = ::open(save.c_str(), O_WRONLY);
        ++value;
        if (fd < 0 || ::pwrite(fd, &value, sizeof value, app::kSlotPositions[0]) != sizeof value) {
            state.SkipWithError("edit failed");
        }
        ::close(fd);
        Clock::duration tookHistory{};
        Clock::duration tookPlain{};
        const auto runHistory = [&] {
            // The save read once, the copy made from those bytes, as the write does.
            const auto start = Clock::now();
            const app::FileContent read = app::ReadFileContent(save);
            const bool kept = read.status == app::FileContent::Status::Read &&
                              history.Keep(save, read.state, read.bytes.get(), read.size, read.fd);
            tookHistory = Clock::now() - start;
            if (!kept) {
                state.SkipWithError("history copy failed");
            }
        };
        const auto runPlain = [&] {
            const auto start = Clock::now();
            const bool copied = PlainDurableCopy(save, plainFolder, "COPIED.RSM");
            tookPlain = Clock::now() - start;
            if (!copied) {
                state.SkipWithError("plain copy failed");
            }
        };
        if (historyFirst) {
            runHistory();
            runPlain();
        } else {
            runPlain();
            runHistory();
        }
        historyFirst = !historyFirst;
        copyTotals.Add(Seconds(tookHistory), Seconds(tookPlain));
        state.SetIterationTime(Seconds(tookHistory + tookPlain));
    }
    Report(state, copyTotals, "history_ms", "plain_ms");
}

BENCHMARK(BM_WriteRoad_GuardedVersusUnguarded)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);
BENCHMARK(BM_HistoryCopy_VersusPlainDurableCopy)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

} // namespace

int main(int argc, char** argv) {
    // Beside the build, on the file system saves usually live on (not a tmpfs).
    std::string pattern =
        (std::filesystem::current_path() / "vcaredit-history-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    dataDir = pattern;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto print = [](const char* what, const char* peer, const Totals& totals, double limit) {
        if (totals.rounds == 0) {
            return;
        }
        std::vector<double> ratios;
        for (std::size_t i = 0; i < totals.withTimes.size(); ++i) {
            ratios.push_back(totals.withTimes[i] / totals.withoutTimes[i]);
        }
        std::printf("%s: %.3fx %s (median of the pairs' ratios; %.2f ms against %.2f ms by "
                    "medians), %.3fx by sums; %ld rounds; at most %.2fx asked\n",
                    what, Median(ratios), peer, Median(totals.withTimes) * 1e3,
                    Median(totals.withoutTimes) * 1e3, totals.with / totals.without, totals.rounds,
                    limit);
    };
    print("write road with the guard", "the road without it", guardTotals, 1.05);
    print("history copy", "a plain C durable copy", copyTotals, 1.1);
    std::filesystem::remove_all(dataDir);
    return 0;
}
