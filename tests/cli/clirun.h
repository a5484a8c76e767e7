#pragma once

// What the tests of vcaredit-cli share: saves made here, the tool run on them
// in-process or as a real process, and what the files hold afterwards.
#include "moneyslots.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace clitest {

using Amounts = app::SlotAmounts;
using testsupport::Bytes;

inline constexpr Amounts kSave1 = {1000, 2000, 3000, 4000};
inline constexpr Amounts kSave2 = {5, 6, 7, 8};

// Sets the slots of a save's bytes.
void Put(Bytes& bytes, const Amounts& amounts);
// A save of the smallest size that holds the slots, every other byte following
// its position, so that any byte moved or lost shows.
[[nodiscard]] Bytes Save(const Amounts& amounts, std::uint8_t seed);

// Where a file's bytes part from expected, in a line short enough to read;
// empty when they are equal.
[[nodiscard]] std::string FileDifference(const std::string& path, const Bytes& expected);
[[nodiscard]] bool Exists(const std::string& path);
// The regular files below folder.
[[nodiscard]] std::vector<std::string> FilesBelow(const std::string& folder);
// The lines of a text, without their ends; the fields of a line.
[[nodiscard]] std::vector<std::string> Lines(const std::string& text);
[[nodiscard]] std::vector<std::string> Fields(const std::string& line);

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// The commands run in this process with folder as the working folder; a
// standard output that fails with outputError (errno) when it is given.
[[nodiscard]] Outcome RunCli(const std::string& folder, const std::vector<std::string>& args,
                             std::optional<int> outputError = std::nullopt);
// The installed program, as a process started in folder.
[[nodiscard]] Outcome RunProgram(const std::string& folder, const std::vector<std::string>& args);
// Any program, as a process started in folder, waited for up to a minute.
[[nodiscard]] Outcome RunProcess(const std::string& folder, const std::string& program,
                                 const std::vector<std::string>& args);

// A folder with SAVE1.RSM (kSave1), SAVE2.RSM (kSave2) and short.RSM (one
// byte short of the last slot), and a private folder for the backup history.
// The writer locks lie in the user's own lock folder, as every writer's do.
class SaveFolderTest : public ::testing::Test {
protected:
    void SetUp() override;

    testsupport::TempDir dir;
    testsupport::TempDir state;
    testsupport::ScopedEnv stateEnv{"XDG_STATE_HOME", state.Path()};
    Bytes save1 = Save(kSave1, 1);
    Bytes save2 = Save(kSave2, 2);
};

} // namespace clitest
