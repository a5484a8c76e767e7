/*
 * Tests for TRegistry, which keeps registry keys and values in a JSON file,
 * vcaredit/registry.json, below the user's config folder. Changes stay with the open key until it
 * is closed and then replace the file as a whole, so most tests close a key before they look at
 * the store. They look through a fresh TRegistry, a probe process or the file's own bytes.
 * SyncRecorder counts syncs and renames and lets a test fail one or act just before it. The
 * fixture gives each test a config folder of its own.
 */
#include "registry.h"

#include "process.h"
#include "syncrecorder.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

using platform::ERegistryException;
using platform::HKEY;
using platform::HKEY_CURRENT_USER;
using platform::HKEY_LOCAL_MACHINE;
using platform::TRegistry;
using testsupport::Bytes;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Four levels deep, so creating it also creates the three keys above it.
const std::string kUnit1 = "SOFTWARE\\QMX\\VCAREDIT\\UNIT1";

// The exact message of a failed write. The name is that of the value, or the key's path when a key
// was created and no value written.
std::string SetFailed(const std::string& name) {
    return "'" + name + "' の設定に失敗しました";
}

Bytes BytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

using testsupport::EntryCount;
using testsupport::ScopedEnv;

// Runs the probe with args and returns its exit code and what it printed.
struct ProbeResult {
    // Stays -1 when the probe did not end in time, a code the probe itself does not return, so a
    // timeout cannot be taken for a result.
    int exitCode = -1;
    std::string output;
};
ProbeResult RunProbe(const std::vector<std::string>& args) {
    testsupport::Process probe(REGISTRY_PROBE_PATH, args);
    const auto code = probe.Wait(std::chrono::seconds(30));
    if (!code) {
        ADD_FAILURE() << "the probe did not end";
        return {};
    }
    return {*code, probe.Output()};
}

// Text that is no JSON gives a null document, so a comparison with the expected content fails
// instead of the test stopping here.
QJsonDocument StoreJson(const std::string& path) {
    const Bytes bytes = ReadBytes(path);
    return QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size())));
}

class RegistryTest : public ::testing::Test {
protected:
    [[nodiscard]] std::string StoreFile() const { return dir.File("vcaredit/registry.json"); }
    [[nodiscard]] std::string StoreFolder() const { return dir.File("vcaredit"); }

    // The value is written when the local registry goes out of scope and its destructor closes the
    // key. The destructor drops a failure, so a write that did not get through shows only in what
    // is read afterwards.
    static void Put(HKEY root, const std::string& key, const std::string& name,
                    std::int32_t value) {
        TRegistry registry;
        registry.SetRootKey(root);
        ASSERT_TRUE(registry.OpenKey(key, true)) << key;
        registry.WriteInteger(name, value);
    }

    // Reads through a key of its own and so sees only what reached the file. A key that does not
    // open gives nullopt, but a missing value in an existing key throws ERegistryException.
    static std::optional<std::int32_t> Get(HKEY root, const std::string& key,
                                           const std::string& name) {
        TRegistry registry;
        registry.SetRootKey(root);
        if (!registry.OpenKey(key, false)) {
            return std::nullopt;
        }
        return registry.ReadInteger(name);
    }

    // Must be declared before the variable below, whose initialiser reads its path.
    TempDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", dir.Path()};
};

TEST_F(RegistryTest, RootKeyStartsAtTheCurrentUserAndChangingItClosesTheKey) {
    TRegistry registry;
    EXPECT_EQ(registry.RootKey(), HKEY_CURRENT_USER);
    ASSERT_TRUE(registry.OpenKey(kUnit1, true));
    registry.WriteInteger("Top", 1);
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_EQ(registry.RootKey(), HKEY_LOCAL_MACHINE);
    // The key was open under the old root. Reading must fail rather than go on with the old key or
    // look for the same path under the new root.
    EXPECT_THROW(static_cast<void>(registry.ReadInteger("Top")), ERegistryException);
    // Closing through the change of root still wrote the pending value, and wrote it under the
    // root the key was opened with.
    EXPECT_EQ(Get(HKEY_CURRENT_USER, kUnit1, "Top"), 1);
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kUnit1, "Top"), std::nullopt);
}

TEST_F(RegistryTest, ValuesPersistAcrossProcessesInBothDirections) {
    struct Case {
        const char* name;
        HKEY root;
        const char* rootArg;
        std::string key;
        std::string valueName;
        const char* type;
        std::string fromProbe;
        std::string fromTest;
    };
    // The integers include both ends of the 32-bit range. The second case uses the first one's key
    // and value name under the other root, so roots that shared their values would show in the two
    // reads at the end. The text written back holds quotes and a backslash, which JSON must
    // escape.
    const Case cases[] = {
        {"lowest integer", HKEY_LOCAL_MACHINE, "HKLM", kUnit1, "Top", "int", "-2147483648", "7"},
        {"same key under the other root", HKEY_CURRENT_USER, "HKCU", kUnit1, "Top", "int",
         "2147483647", "-7"},
        {"new key, deeper", HKEY_LOCAL_MACHINE, "HKLM", "SOFTWARE\\QMX\\VCAREDIT\\Aboutman",
         "Height", "int", "0", "505"},
        {"text", HKEY_LOCAL_MACHINE, "HKLM", kUnit1, "Caption", "text", "所持金 ＭＳ Ｐゴシック",
         "'%s' \\ \"quoted\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool text = std::string_view(c.type) == "text";
        const auto written =
            RunProbe({"write", c.rootArg, c.key, c.valueName, c.type, c.fromProbe});
        ASSERT_EQ(written.exitCode, 0);
        {
            // This object lives in a scope of its own, because its change reaches the store only
            // when the key closes, and the probe reads the store right after.
            TRegistry registry;
            registry.SetRootKey(c.root);
            ASSERT_TRUE(registry.OpenKey(c.key, false));
            EXPECT_EQ(text ? registry.ReadString(c.valueName)
                           : std::to_string(registry.ReadInteger(c.valueName)),
                      c.fromProbe);
            if (text) {
                registry.WriteString(c.valueName, c.fromTest);
            } else {
                registry.WriteInteger(c.valueName, std::stoi(c.fromTest));
            }
        }
        const auto read = RunProbe({"read", c.rootArg, c.key, c.valueName, c.type});
        EXPECT_EQ(read.exitCode, 0);
        EXPECT_EQ(read.output, c.fromTest);
    }
    // The two roots kept their own values.
    EXPECT_EQ(RunProbe({"read", "HKLM", kUnit1, "Top", "int"}).output, "7");
    EXPECT_EQ(RunProbe({"read", "HKCU", kUnit1, "Top", "int"}).output, "-7");
}

// A key path may start with one backslash and matches in any case. An empty part, a trailing
// backslash or an empty path opens nothing, and a slash is an ordinary character of a name.
TEST_F(RegistryTest, OpenKeyFindsKeysCaseInsensitivelyAndNothingElse) {
    Put(HKEY_LOCAL_MACHINE, kUnit1, "Top", 42);
    // Kept to show at the end that none of the opens wrote the file, not even the successful ones.
    const Bytes store = ReadBytes(StoreFile());
    struct Case {
        const char* name;
        HKEY root;
        std::string key;
        bool opens;
    };
    const Case cases[] = {
        {"the key", HKEY_LOCAL_MACHINE, kUnit1, true},
        {"other case", HKEY_LOCAL_MACHINE, "software\\qmx\\vcaredit\\unit1", true},
        {"leading backslash", HKEY_LOCAL_MACHINE, "\\" + kUnit1, true},
        {"key above, created with it", HKEY_LOCAL_MACHINE, "SOFTWARE\\QMX", true},
        {"sibling", HKEY_LOCAL_MACHINE, "SOFTWARE\\QMX\\VCAREDIT\\Aboutman", false},
        {"key below", HKEY_LOCAL_MACHINE, kUnit1 + "\\More", false},
        {"other root", HKEY_CURRENT_USER, kUnit1, false},
        {"unknown root", HKEY{0x80000003u}, kUnit1, false},
        {"empty part", HKEY_LOCAL_MACHINE, "SOFTWARE\\\\QMX", false},
        {"trailing backslash", HKEY_LOCAL_MACHINE, kUnit1 + "\\", false},
        {"empty path", HKEY_LOCAL_MACHINE, "", false},
        {"only a backslash", HKEY_LOCAL_MACHINE, "\\", false},
        {"slashes are no separators", HKEY_LOCAL_MACHINE, "SOFTWARE/QMX", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRegistry registry;
        registry.SetRootKey(c.root);
        // Only this root has the key, so only here can another key be open first.
        if (c.root == HKEY_LOCAL_MACHINE) {
            ASSERT_TRUE(registry.OpenKey(kUnit1, false)); // a key for a failed open to close
        }
        EXPECT_EQ(registry.OpenKey(c.key, false), c.opens);
        if (!c.opens) {
            // A valid key was open before, so this read would succeed if the failed open had left
            // it in place.
            EXPECT_THROW(static_cast<void>(registry.ReadInteger("Top")), ERegistryException)
                << "a failed open must leave no key open";
        } else if (c.key.ends_with("UNIT1")) {
            // Only paths that end in UNIT1 are checked for the value; "SOFTWARE\QMX" opens as well
            // but holds no Top. The other spelling shows that value names match in any case too.
            EXPECT_EQ(registry.ReadInteger("TOP"), 42);
        }
    }
    EXPECT_EQ(ReadBytes(StoreFile()), store) << "opening without creating wrote the store";
}

TEST_F(RegistryTest, CreatingAKeyCreatesTheKeysAboveItAndPersists) {
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey("A\\B\\C", true));
        // Opening again closes the first key, which writes it; the lower-case path must then find
        // that key instead of making a second one.
        ASSERT_TRUE(registry.OpenKey("a\\b\\c", true)) << "an existing key opens as it is";
    }
    // Each level is opened without leave to create, so it must have been stored as a key in its
    // own right.
    for (const char* key : {"A", "A\\B", "A\\B\\C"}) {
        SCOPED_TRACE(key);
        TRegistry registry;
        EXPECT_TRUE(registry.OpenKey(key, false));
    }
    TRegistry registry;
    EXPECT_FALSE(registry.OpenKey("A\\B\\C\\D", false));
}

// A path that is not well formed or a root that is not known is refused even when creating is
// allowed, and refused before a store is written.
TEST_F(RegistryTest, KeysThatCannotBeCreatedLeaveNoStore) {
    for (const std::string key : {"", "\\", "A\\\\B", "A\\"}) {
        SCOPED_TRACE(key);
        TRegistry registry;
        EXPECT_FALSE(registry.OpenKey(key, true));
    }
    TRegistry registry;
    registry.SetRootKey(HKEY{0x80000003u});
    EXPECT_FALSE(registry.OpenKey(kUnit1, true));
    EXPECT_FALSE(std::filesystem::exists(StoreFile()));
}

// A value is read only as the type it was written with: the text "5" does not turn into the number
// 5, nor the number into a text.
TEST_F(RegistryTest, ReadsFailOnAMissingValueOrTheOtherType) {
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(kUnit1, true));
        registry.WriteInteger("Top", 5);
        registry.WriteString("Caption", "5");
    }
    enum class Read { Integer, Text };
    struct Case {
        const char* name;
        std::string value;
        Read read;
    };
    const Case cases[] = {
        {"missing value", "Bottom", Read::Integer},
        {"missing text", "Bottom", Read::Text},
        {"text read as an integer", "Caption", Read::Integer},
        {"integer read as a text", "Top", Read::Text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(kUnit1, false));
        if (c.read == Read::Integer) {
            EXPECT_THROW(static_cast<void>(registry.ReadInteger(c.value)), ERegistryException);
        } else {
            EXPECT_THROW(static_cast<void>(registry.ReadString(c.value)), ERegistryException);
        }
    }
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kUnit1, false));
    EXPECT_EQ(registry.ReadInteger("top"), 5);
    EXPECT_EQ(registry.ReadString("CAPTION"), "5");
}

TEST_F(RegistryTest, ReadsAndWritesFailWithoutAnOpenKey) {
    // Three ways to have no usable key: none was opened, it was closed, or the store vanished
    // beneath it. In the last the object still believes its key is open and must notice on the
    // next access that the file is gone.
    enum class Step { NeverOpened, Closed, StoreRemovedWhileOpen };
    for (const auto step : {Step::NeverOpened, Step::Closed, Step::StoreRemovedWhileOpen}) {
        SCOPED_TRACE(static_cast<int>(step));
        // Each round starts with a sound store that holds the value, so a failure can come only
        // from the state of the key.
        Put(HKEY_CURRENT_USER, kUnit1, "Top", 5);
        TRegistry registry;
        if (step != Step::NeverOpened) {
            ASSERT_TRUE(registry.OpenKey(kUnit1, false));
        }
        if (step == Step::Closed) {
            registry.CloseKey();
        } else if (step == Step::StoreRemovedWhileOpen) {
            std::filesystem::remove(StoreFile());
        }
        EXPECT_THROW(static_cast<void>(registry.ReadInteger("Top")), ERegistryException);
        // Without a usable key the write itself throws; it does not wait for a close to report the
        // failure.
        try {
            registry.WriteInteger("Left", 1);
            ADD_FAILURE() << "the write did not fail";
        } catch (const ERegistryException& failure) {
            EXPECT_EQ(failure.Message(), SetFailed("Left"));
        }
    }
}

// Writing under another spelling finds the existing value, replaces its type and data, and leaves
// the name as it was first written.
TEST_F(RegistryTest, AWriteReplacesAValueOfEitherTypeAndKeepsTheFirstSpelling) {
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kUnit1, true));
    registry.WriteInteger("Top", 1);
    registry.WriteString("TOP", "text now");
    EXPECT_EQ(registry.ReadString("top"), "text now");
    EXPECT_THROW(static_cast<void>(registry.ReadInteger("Top")), ERegistryException);
    registry.WriteInteger("tOP", -3);
    EXPECT_EQ(registry.ReadInteger("Top"), -3);
    registry.CloseKey(); // writes the changes

    // The store is flat: the whole key path, backslashes included, is one member name below its
    // root, and the key's values lie directly in it.
    const auto values =
        StoreJson(StoreFile())["HKEY_CURRENT_USER"][QString::fromStdString(kUnit1)].toObject();
    // Three writes under three spellings must have left one member, not three.
    EXPECT_EQ(values.keys(), QStringList{"Top"});
}

TEST_F(RegistryTest, TheStoreIsReadableJsonInTheUsersConfigFolder) {
    const std::string home = dir.File("home");
    struct Case {
        const char* name;
        std::optional<std::string> xdg;
        std::string expected;
    };
    const Case cases[] = {
        {"XDG_CONFIG_HOME, created when missing", dir.File("config/deeper"),
         dir.File("config/deeper/vcaredit/registry.json")},
        {"unset: ~/.config", std::nullopt, home + "/.config/vcaredit/registry.json"},
        {"empty: ~/.config", "", home + "/.config/vcaredit/registry.json"},
        {"relative: ignored", "relative", home + "/.config/vcaredit/registry.json"},
    };
    const ScopedEnv homeEnv("HOME", home);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Three of the cases expect the same file below this folder, so it is emptied for the
        // store found there to be the case's own.
        std::filesystem::remove_all(home);
        std::filesystem::create_directory(home);
        const ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        {
            TRegistry registry;
            registry.SetRootKey(HKEY_LOCAL_MACHINE);
            ASSERT_TRUE(registry.OpenKey("SOFTWARE\\QMX", true));
            registry.WriteInteger("Top", -80);
            registry.WriteString("Caption", "ＭＳ");
        }
        ASSERT_TRUE(std::filesystem::exists(c.expected));
        const std::string folder = std::filesystem::path(c.expected).parent_path();
        EXPECT_EQ(testsupport::FileMode(folder), 0700u) << "the folder is the user's alone";
        const auto actual = StoreJson(c.expected);
        // The key above is stored as an empty object of its own, and the root that has no keys is
        // left out. In the raw literal the double backslash is JSON's escape for one. The
        // comparison is between parsed documents, so the order of members and the white space do
        // not matter.
        const auto expected = QJsonDocument::fromJson(R"({
            "HKEY_LOCAL_MACHINE": {
                "SOFTWARE": {},
                "SOFTWARE\\QMX": {
                    "Caption": {"type": "REG_SZ", "data": "ＭＳ"},
                    "Top": {"type": "REG_DWORD", "data": -80}
                }
            }
        })");
        // A slip in the literal would give a null document here, and this reports it before the
        // comparison can mislead.
        ASSERT_FALSE(expected.isNull());
        const Bytes bytes = ReadBytes(c.expected);
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_EQ(actual, expected) << text;
        EXPECT_NE(text.find("\n    "), std::string::npos) << "one member a line, indented";
    }
}

// Damage anywhere makes the whole store count as empty, even if the key asked for is intact. The
// file then stays as it is until a change is written, which replaces it by a store with that
// change alone.
TEST_F(RegistryTest, ADamagedStoreReadsAsEmptyAndOnlyAChangeReplacesIt) {
    const std::string sound =
        R"({"HKEY_LOCAL_MACHINE": {"K": {"Top": {"type": "REG_DWORD", "data": 5}}}})";
    struct Case {
        const char* name;
        std::string content;
        bool damaged;
    };
    // Several damaged rows keep a sound K with Top 5, so a reader that skipped just the bad part
    // would open K and be caught. The garbage row needs the s suffix, because a plain literal
    // would end at its leading zero byte. 2147483648 is one more than a 32-bit integer holds, and
    // the escaped "K\\\\L" stands for two backslashes in a row, which enclose an empty part.
    const Case cases[] = {
        {"sound store", sound, false},
        {"garbage", "\x00\xff\x01 no json {"s, true},
        {"empty file", "", true},
        {"cut short", sound.substr(0, sound.size() / 2), true},
        {"array at the top", "[" + sound + "]", true},
        {"unknown root",
         R"({"HKEY_USERS": {}, "HKEY_LOCAL_MACHINE": {"K": {"Top": {"type": "REG_DWORD", "data": 5}}}})",
         true},
        {"root no object", R"({"HKEY_LOCAL_MACHINE": [], "HKEY_CURRENT_USER": {}})", true},
        {"key no object",
         R"({"HKEY_LOCAL_MACHINE": {"K": {"Top": {"type": "REG_DWORD", "data": 5}}, "L": 5}})",
         true},
        {"value without type", R"({"HKEY_LOCAL_MACHINE": {"K": {"Top": {"data": 5}}}})", true},
        {"unknown type",
         R"({"HKEY_LOCAL_MACHINE": {"K": {"Top": {"type": "REG_QWORD", "data": 5}}}})", true},
        {"integer out of range",
         R"({"HKEY_LOCAL_MACHINE": {"K": {"Top": {"type": "REG_DWORD", "data": 2147483648}}}})",
         true},
        {"fraction",
         R"({"HKEY_LOCAL_MACHINE": {"K": {"Top": {"type": "REG_DWORD", "data": 5.5}}}})", true},
        {"integer given as text",
         R"({"HKEY_LOCAL_MACHINE": {"K": {"Top": {"type": "REG_DWORD", "data": "5"}}}})", true},
        {"extra member",
         R"({"HKEY_LOCAL_MACHINE": {"K": {"Top": {"type": "REG_DWORD", "data": 5, "x": 1}}}})",
         true},
        {"empty part in a key path",
         R"({"HKEY_LOCAL_MACHINE": {"K": {"Top": {"type": "REG_DWORD", "data": 5}}, "K\\\\L": {}}})",
         true},
        {"one key spelled twice",
         R"({"HKEY_LOCAL_MACHINE": {"K": {"Top": {"type": "REG_DWORD", "data": 5}}, "k": {}}})",
         true},
        {"one value spelled twice",
         R"({"HKEY_LOCAL_MACHINE": {"K": {"Top": {"type": "REG_DWORD", "data": 5},
                                          "TOP": {"type": "REG_DWORD", "data": 6}}}})",
         true},
    };
    std::filesystem::create_directory(StoreFolder());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(StoreFile(), BytesOf(c.content));
        {
            TRegistry registry;
            registry.SetRootKey(HKEY_LOCAL_MACHINE);
            EXPECT_EQ(registry.OpenKey("K", false), !c.damaged);
            if (!c.damaged) {
                EXPECT_EQ(registry.ReadInteger("Top"), 5);
            }
            // A missing key must not open in the sound store either; the write further down
            // creates it.
            EXPECT_FALSE(registry.OpenKey("Other", false));
        }
        EXPECT_EQ(ReadBytes(StoreFile()), BytesOf(c.content)) << "a read changed the store";

        Put(HKEY_LOCAL_MACHINE, "Other", "Left", 9);
        EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "Other", "Left"), 9);
        // The write started from what the store was read as: from a sound store K survives with
        // its 5, from a damaged one only the new key is there.
        EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "K", "Top"),
                  c.damaged ? std::nullopt : std::optional<std::int32_t>(5));
    }
}

TEST_F(RegistryTest, AStoreThatIsNoFileReadsAsEmptyAndIsLeftAlone) {
    // A folder stands where the store file should be. The subfolder gives the test something to
    // find again, so that a folder removed or emptied on the way would show.
    std::filesystem::create_directories(StoreFile() + "/inside");
    TRegistry registry;
    EXPECT_FALSE(registry.OpenKey(kUnit1, false));
    // Leave to create does not help, since the store cannot be replaced. The open reports this at
    // once instead of leaving it to the close.
    EXPECT_FALSE(registry.OpenKey(kUnit1, true));
    try {
        registry.WriteInteger("Top", 1);
        ADD_FAILURE() << "the write did not fail";
    } catch (const ERegistryException& failure) {
        EXPECT_EQ(failure.Message(), SetFailed("Top"));
    }
    EXPECT_TRUE(std::filesystem::is_directory(StoreFile() + "/inside"));
    EXPECT_EQ(EntryCount(StoreFolder()), 1u);
}

// A store the user may read but not write: its keys may not be opened with
// full access, so they count as missing, and writes fail, even through a key
// opened before. The folder stays writable, so only the file's own permission
// keeps it from being replaced.
TEST_F(RegistryTest, AStoreThatMayNotBeWrittenOpensNoKeyAndRefusesWrites) {
    Put(HKEY_LOCAL_MACHINE, kUnit1, "Top", 5);
    // Opened while the file could still be written. Its later write must fail as well, so the
    // permission has to be looked at again at the write and not just at the open.
    TRegistry openedBefore;
    openedBefore.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(openedBefore.OpenKey(kUnit1, false));

    ASSERT_EQ(::chmod(StoreFile().c_str(), 0444), 0);
    // Root ignores file modes, so under root the checks run as another user. That user needs a
    // folder it may write and a way through the temporary folder above it; the store itself stays
    // root's.
    if (testsupport::RunningAsRoot()) {
        ASSERT_EQ(::chown(StoreFolder().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    }
    const Bytes before = ReadBytes(StoreFile());

    const auto outcome = testsupport::RunUnprivileged(
        [&] {
            // Makes sure of the setting first. If the store could not be read, or the folder not
            // written, the refusals below would come for another reason and prove nothing.
            if (!std::ifstream(StoreFile()).good() || ::access(StoreFolder().c_str(), W_OK) != 0) {
                return 11;
            }
            // Answers true only for a write that throws with the message naming this very value;
            // success or another text counts as false.
            const auto writeFails = [](TRegistry& registry, const std::string& name) {
                try {
                    registry.WriteInteger(name, 1);
                } catch (const ERegistryException& failure) {
                    return failure.Message() == SetFailed(name);
                }
                return false;
            };
            if (!writeFails(openedBefore, "Left")) {
                return 1;
            }
            TRegistry registry;
            registry.SetRootKey(HKEY_LOCAL_MACHINE);
            if (registry.OpenKey(kUnit1, false)) {
                return 2;
            }
            // Leave to create must not turn an existing key that cannot be written into one that
            // opens.
            if (registry.OpenKey(kUnit1, true)) {
                return 3;
            }
            if (registry.OpenKey("SOFTWARE\\QMX\\VCAREDIT\\Aboutman", true)) {
                return 4;
            }
            // The opens before this have all failed, so no key may be open, and reading a value
            // the file does hold has to throw.
            try {
                static_cast<void>(registry.ReadInteger("Top"));
                return 5;
            } catch (const ERegistryException&) {
            }
            try {
                registry.WriteString("Caption", "x");
                return 6;
            } catch (const ERegistryException& failure) {
                if (failure.Message() != SetFailed("Caption")) {
                    return 6;
                }
            }
            return writeFails(registry, "Width") ? 0 : 7;
        },
        20s, 10);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.exitCode, 0)
        << "1: write through the key opened before, 2/3/4: a key opened, 5: read with no key, "
           "6/7: write with no key, 10: could not drop privileges, 11: store not readable or "
           "folder not writable";
    EXPECT_EQ(ReadBytes(StoreFile()), before);
    EXPECT_EQ(EntryCount(StoreFolder()), 1u) << "something was left beside the store";
}

TEST_F(RegistryTest, EveryChangeReplacesTheStoreWholeAndLeavesNothingBeside) {
    Put(HKEY_LOCAL_MACHINE, kUnit1, "Top", 1);
    for (std::int32_t round = 2; round <= 4; ++round) {
        SCOPED_TRACE(round);
        const Bytes old = ReadBytes(StoreFile());
        // The descriptor stays on the old file after the rename has put a new one under the name,
        // which lets the test read what a slow reader would still be seeing.
        const int oldFd = ::open(StoreFile().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(oldFd, 0);
        Put(HKEY_LOCAL_MACHINE, kUnit1, "Top", round);
        // The old file is untouched, so a reader never meets half a store.
        Bytes seen(old.size() + 1);
        // The buffer has room for one byte more than the old file had, so a file that grew would
        // show as well as one whose bytes changed.
        const ssize_t got = ::pread(oldFd, seen.data(), seen.size(), 0);
        ::close(oldFd);
        ASSERT_GE(got, 0);
        seen.resize(static_cast<std::size_t>(got));
        EXPECT_EQ(seen, old);
        EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kUnit1, "Top"), round);
        EXPECT_EQ(EntryCount(StoreFolder()), 1u);
    }
}

// The store is replaced as a save is: a replaced store keeps its mode, its
// owner (run as root), its user attributes and its ACL; one made new is the
// user's alone, whatever the umask.
TEST_F(RegistryTest, AReplacedStoreKeepsItsMetadataAndANewOneIsTheUsersAlone) {
    // Under this mask a file made with the usual 0666 would become 0644 and be readable by others,
    // so 0600 must have been asked for.
    const mode_t mask = ::umask(022);
    Put(HKEY_LOCAL_MACHINE, kUnit1, "Top", 1);
    ::umask(mask);
    EXPECT_EQ(testsupport::FileMode(StoreFile()), 0600u) << "a new store";

    // Differs from the 0600 of a new store, so that a mode that was kept can be told from one that
    // was set afresh.
    ASSERT_EQ(::chmod(StoreFile().c_str(), 0640), 0);
    const bool root = testsupport::RunningAsRoot();
    if (root) {
        ASSERT_EQ(::chown(StoreFile().c_str(), 65534, 65534), 0);
    }
    const std::string note = "ウィンドウの位置";
    // Not every file system takes user attributes. A refusal is remembered and only the checks
    // that rest on the attribute are left out.
    const bool withNote =
        ::setxattr(StoreFile().c_str(), "user.note", note.data(), note.size(), 0) == 0;
    // A POSIX ACL in the kernel's form: version 2, then (tag, perm, id) entries.
    const std::uint8_t acl[] = {
        0x02, 0x00, 0x00, 0x00,                         // version
        0x01, 0x00, 0x06, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, // user::rw-
        0x02, 0x00, 0x04, 0x00, 0xE8, 0x03, 0x00, 0x00, // user:1000:r--
        0x04, 0x00, 0x04, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, // group::r--
        0x10, 0x00, 0x04, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, // mask::r--
        0x20, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, // other::---
    };
    // The entries for owner, mask and others are rw-, r-- and ---, which agree with the mode 0640
    // set above. If the file system refuses the list, its check further down is left out.
    const bool withAcl =
        ::setxattr(StoreFile().c_str(), "system.posix_acl_access", acl, sizeof acl, 0) == 0;
    // Taken after all the changes above, because setting an access list or an owner can itself
    // alter the mode.
    struct stat before {};
    ASSERT_EQ(::stat(StoreFile().c_str(), &before), 0);

    Put(HKEY_LOCAL_MACHINE, kUnit1, "Top", 2);
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kUnit1, "Top"), 2);
    struct stat after {};
    ASSERT_EQ(::stat(StoreFile().c_str(), &after), 0);
    // Without a new inode the comparisons below would hold trivially, as the old file would just
    // have been written over. The old file still exists while the new one is made, so the number
    // cannot be a reused one.
    EXPECT_NE(after.st_ino, before.st_ino) << "the store was not replaced";
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    // A missing attribute gives an empty vector, which equals neither expected value. The 256
    // bytes are ample for the 44 of the access list and the 24 of the note.
    const auto attribute = [&](const char* name) {
        std::vector<char> value(256);
        const ssize_t size = ::getxattr(StoreFile().c_str(), name, value.data(), value.size());
        value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
        return value;
    };
    if (withAcl) {
        EXPECT_EQ(attribute("system.posix_acl_access"),
                  std::vector<char>(std::begin(acl), std::end(acl)));
    }
    EXPECT_EQ(EntryCount(StoreFolder()), 1u) << "something was left beside the store";
    // Comes last because a skip leaves the test, and the checks above hold on any file system.
    if (!withNote) {
        GTEST_SKIP() << "this file system keeps no user attributes";
    }
    EXPECT_EQ(attribute("user.note"), std::vector<char>(note.begin(), note.end()));
}

// A writer killed between making its unfinished store and renaming it leaves
// that file behind; the next write removes such leftovers, and only those:
// files of exactly their form that no live writer holds. Both forms count: the
// replacement's own short names and the store's name with ".tmp-" that
// earlier writers used.
TEST_F(RegistryTest, AWriteRemovesTheUnfinishedStoresOfKilledWriters) {
    TempDir outside;
    Put(HKEY_LOCAL_MACHINE, kUnit1, "Top", 1);
    std::vector<int> held;
    // Both names have a form that the clean-up removes, one of each, so only the lock held on them
    // can save them.
    const std::vector<std::string> heldNames = {"registry.json.tmp-Held00", ".vcheld0000.tmp"};
    for (const auto& name : heldNames) {
        WriteBytes(StoreFolder() + "/" + name, Bytes{1});
        held.push_back(::open((StoreFolder() + "/" + name).c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(held.back(), 0);
        ASSERT_EQ(::flock(held.back(), LOCK_EX), 0) << "as a writer still at work holds it";
    }

    struct Entry {
        std::string name;
        enum Kind { File, Folder, Link } kind;
        bool removed;
    };
    // The first form is the store's name, ".tmp-" and six letters or digits; the second is ".vc",
    // eight lower-case letters or digits and ".tmp". The rows that stay miss by little: five or
    // seven characters instead of six, seven or nine instead of eight, a dot, a capital, something
    // added at the end. Folders and links stay even when their names fit, since only regular files
    // are removed.
    const std::vector<Entry> entries = {
        {"registry.json.tmp-AbC123", Entry::File, true},
        {"registry.json.tmp-000000", Entry::File, true},
        {"registry.json.bak", Entry::File, false},
        {"registry.json.tmp-AbC12", Entry::File, false},
        {"registry.json.tmp-AbC1234", Entry::File, false},
        {"registry.json.tmp-AbC12.", Entry::File, false},
        {"registry.json.AbC123", Entry::File, false},
        {"registry.json.tmp-AbC123~", Entry::File, false},
        {"other.json.tmp-AbC123", Entry::File, false},
        {"registry.json.tmp-Dir000", Entry::Folder, false},
        {"registry.json.tmp-Link00", Entry::Link, false},
        {".vc0a1b2c3d.tmp", Entry::File, true},
        {".vczzzz9999.tmp", Entry::File, true},
        {".vc0a1b2c3.tmp", Entry::File, false},
        {".vc0a1b2c3d4.tmp", Entry::File, false},
        {".vc0A1B2C3D.tmp", Entry::File, false},
        {".vc0a1b2c3d.tmp~", Entry::File, false},
        {".vc0a1b2c3d.tmq", Entry::File, false},
        {"vc0a1b2c3d.tmp", Entry::File, false},
        {".vcdir00000.tmp", Entry::Folder, false},
        {".vclink0000.tmp", Entry::Link, false},
    };
    const auto removed = static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.removed; }));
    WriteBytes(outside.File("target"), Bytes{2});
    for (const auto& entry : entries) {
        const std::string path = StoreFolder() + "/" + entry.name;
        switch (entry.kind) {
        case Entry::File:
            WriteBytes(path, Bytes{3});
            break;
        case Entry::Folder:
            std::filesystem::create_directory(path);
            break;
        case Entry::Link:
            std::filesystem::create_symlink(outside.File("target"), path);
            break;
        }
    }

    Put(HKEY_LOCAL_MACHINE, kUnit1, "Top", 2);
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kUnit1, "Top"), 2);
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        // Looks at the entry itself. Following the link would ask about its target and could not
        // tell whether the link was removed.
        EXPECT_EQ(std::filesystem::exists(
                      std::filesystem::symlink_status(StoreFolder() + "/" + entry.name)),
                  !entry.removed);
    }
    for (const auto& name : heldNames) {
        EXPECT_TRUE(std::filesystem::exists(StoreFolder() + "/" + name)) << "a live writer's";
    }
    // The link's target must be neither removed nor changed by way of the link.
    EXPECT_EQ(ReadBytes(outside.File("target")), Bytes{2});
    // Closing the descriptors releases the locks, as the end of a writer's process would, so the
    // next write may take the files for leftovers.
    for (const int fd : held) {
        ::close(fd);
    }

    Put(HKEY_LOCAL_MACHINE, kUnit1, "Top", 3);
    for (const auto& name : heldNames) {
        EXPECT_FALSE(std::filesystem::exists(StoreFolder() + "/" + name))
            << name << " left over once its writer is gone";
    }
    // What stays is the store and the entries not marked as removed: 1 + 21 - 4 = 18.
    EXPECT_EQ(EntryCount(StoreFolder()), 1 + entries.size() - removed);
}

// What a writer killed in the middle of its replacement really leaves beside
// the store is removed by the next write; the store stays the old one until
// then.
TEST_F(RegistryTest, AWriterKilledBeforeItsRenameLeavesOnlyWhatTheNextWriteRemoves) {
    Put(HKEY_LOCAL_MACHINE, kUnit1, "Top", 1);
    const Bytes before = ReadBytes(StoreFile());
    const auto killed = testsupport::RunInChild(
        [] {
            testsupport::SyncRecorder syncs;
            // The sync of the new file comes after it is written and before its rename, so killing
            // the process at this moment leaves the unfinished store in the folder and the old one
            // in place.
            syncs.BeforeNextFileSync([] { ::raise(SIGKILL); });
            TRegistry registry;
            registry.SetRootKey(HKEY_LOCAL_MACHINE);
            if (!registry.OpenKey(kUnit1, false)) {
                return 1;
            }
            registry.WriteInteger("Top", 2);
            // The close is what starts the replacement, so the child should die in this call and
            // not reach the return below it.
            registry.CloseKey();
            return 2;
        },
        20s);
    ASSERT_FALSE(killed.timedOut);
    // A child ended by a signal is reported as 128 plus the signal's number, here 128 + 9 = 137.
    ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << "1: no key, 2: the writer was not killed";
    EXPECT_EQ(ReadBytes(StoreFile()), before) << "a killed writer replaced the store";
    ASSERT_EQ(EntryCount(StoreFolder()), 2u) << "the killed writer's unfinished store";

    Put(HKEY_LOCAL_MACHINE, kUnit1, "Left", 3);
    EXPECT_EQ(EntryCount(StoreFolder()), 1u) << "the leftover stayed";
    // The 2 of the killed writer was lost with its unfinished file, so the value is still the old
    // one while the new write has gone through.
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kUnit1, "Top"), 1);
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kUnit1, "Left"), 3);
}

// A writer's unfinished store is its own while it works: another writer that
// cleans up leftovers meanwhile leaves it alone, and the first one's
// replacement goes through.
TEST_F(RegistryTest, AnotherWritersCleanUpLeavesAWriterAtWorkAlone) {
    Put(HKEY_LOCAL_MACHINE, kUnit1, "Top", 1);
    testsupport::SyncRecorder syncs;
    std::size_t entriesMidway = 0;
    // Runs in the middle of the close below, when that writer's unfinished store is written but
    // not yet renamed. The Put inside is a whole replacement of its own, with its clean-up of
    // leftovers.
    syncs.BeforeNextFileSync([&] {
        Put(HKEY_LOCAL_MACHINE, kUnit1, "Left", 2);
        entriesMidway = EntryCount(StoreFolder());
    });
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.OpenKey(kUnit1, false));
    registry.WriteInteger("Top", 5);
    EXPECT_NO_THROW(registry.CloseKey());
    // The two entries are the store just replaced by the other writer and the unfinished one still
    // waiting for its rename.
    EXPECT_EQ(entriesMidway, 2u) << "the unfinished store is not beside the other's";
    // One rename belongs to the Put in the hook and one to the close of this key.
    EXPECT_EQ(syncs.Renames(), 2);
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kUnit1, "Top"), 5);
    EXPECT_EQ(EntryCount(StoreFolder()), 1u) << "something was left beside the store";
}

TEST_F(RegistryTest, AWriteThatFailsForLackOfSpaceLeavesTheStoreAsItWas) {
    std::filesystem::create_directory(StoreFolder());
    // A small file system mounted over the store's folder lets the test use up the space without
    // filling the disk. Where mounting is not possible the test is skipped.
    const testsupport::TinyTmpfs tmpfs(StoreFolder(), std::size_t{64} * 1024, 0700);
    if (!tmpfs.Mounted()) {
        GTEST_SKIP() << tmpfs.Error();
    }

    Put(HKEY_LOCAL_MACHINE, kUnit1, "Top", 1);
    // The key is opened while there is still space, so that the lack of it meets the replacement
    // and not the opening.
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.OpenKey(kUnit1, false));
    const Bytes before = ReadBytes(StoreFile());
    {
        // Take the rest of the space.
        std::ofstream filler(StoreFolder() + "/filler", std::ios::binary);
        // The stream buffers what it is given, so each block is flushed; a full file system then
        // shows at once as a failed stream and ends the loop.
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
               filler.flush()) {
        }
    }
    // The change is written when the key is closed, so the lack of space
    // shows there.
    EXPECT_NO_THROW(registry.WriteString("Caption", std::string(8192, 'y')));
    try {
        registry.CloseKey();
        ADD_FAILURE() << "the close did not fail";
    } catch (const ERegistryException& failure) {
        EXPECT_EQ(failure.Message(), SetFailed("Caption"));
    }
    EXPECT_EQ(ReadBytes(StoreFile()), before);
    // The two entries are the store and the filler, so the half-written new store must have been
    // removed after the failure.
    EXPECT_EQ(EntryCount(StoreFolder()), 2u) << "the unfinished store was left behind";
}

// Changes stay with the open key, which reads them back, until it is closed;
// closing it writes them as one replacement of the store, with one sync of
// the file and one of its folder, however many changes the key took.
TEST_F(RegistryTest, ChangesAreWrittenAndSyncedOnceWhenTheKeyCloses) {
    // The ways an open key can end. All of them must write its changes, each exactly once.
    enum class Close { CloseKey, Destructor, OpenAnother, SetRootKey };
    struct Case {
        const char* name;
        bool keyExists;
        int writes;
        Close close;
        int fileSyncs;
        int folderSyncs;
    };
    // What a reader with a key of its own sees.
    const auto seenByAnother = [](const std::string& name) -> std::optional<std::int32_t> {
        // The key may not exist yet, which gives nullopt, or exist without this value, which
        // throws. Both mean that the change has not been written.
        try {
            return Get(HKEY_LOCAL_MACHINE, kUnit1, name);
        } catch (const ERegistryException&) {
            return std::nullopt;
        }
    };
    // Creating a key is a change even if no value follows, so it costs one replacement. Opening an
    // existing key and closing it again costs nothing, though it was opened with leave to create.
    const Case cases[] = {
        {"new key, four values, CloseKey", false, 4, Close::CloseKey, 1, 1},
        {"existing key, four values, CloseKey", true, 4, Close::CloseKey, 1, 1},
        {"new key, no value", false, 0, Close::CloseKey, 1, 1},
        {"existing key, nothing changed", true, 0, Close::CloseKey, 0, 0},
        {"closed by the destructor", true, 2, Close::Destructor, 1, 1},
        {"closed by opening another key", true, 3, Close::OpenAnother, 1, 1},
        {"closed by changing the root", true, 1, Close::SetRootKey, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(StoreFolder());
        if (c.keyExists) {
            Put(HKEY_LOCAL_MACHINE, kUnit1, "Top", -1);
        }
        // Made only after the Put above, so that the syncs and the rename of the preparation are
        // not counted.
        const testsupport::SyncRecorder syncs;
        {
            // Held by pointer so that the destructor case can end the object in the middle of the
            // block and be checked like the others.
            auto registry = std::make_unique<TRegistry>();
            registry->SetRootKey(HKEY_LOCAL_MACHINE);
            ASSERT_TRUE(registry->OpenKey(kUnit1, true));
            for (int i = 0; i < c.writes; ++i) {
                const std::string name = "Value" + std::to_string(i);
                registry->WriteInteger(name, i * 10);
                EXPECT_EQ(registry->ReadInteger(name), i * 10) << "the key does not see its change";
                EXPECT_EQ(seenByAnother(name), std::nullopt) << "written before the close";
            }
            EXPECT_EQ(syncs.FileSyncs() + syncs.FolderSyncs(), 0) << "synced before the close";
            EXPECT_EQ(syncs.Renames(), 0) << "replaced before the close";
            switch (c.close) {
            case Close::CloseKey:
                registry->CloseKey();
                EXPECT_THROW(static_cast<void>(registry->ReadInteger("Top")), ERegistryException)
                    << "the key is still open";
                break;
            case Close::Destructor:
                registry.reset();
                break;
            case Close::OpenAnother:
                // This key was created along with the one below it, so it opens without leave to
                // create; opening it first closes and writes the key that was open.
                EXPECT_TRUE(registry->OpenKey("SOFTWARE", false));
                break;
            case Close::SetRootKey:
                registry->SetRootKey(HKEY_CURRENT_USER);
                break;
            }
            EXPECT_EQ(syncs.FileSyncs(), c.fileSyncs);
            EXPECT_EQ(syncs.FolderSyncs(), c.folderSyncs);
            EXPECT_EQ(syncs.Renames(), c.fileSyncs) << "one replacement per change set";
            for (int i = 0; i < c.writes; ++i) {
                EXPECT_EQ(seenByAnother("Value" + std::to_string(i)), i * 10)
                    << "the close did not write the change";
            }
        }
        // By now the object itself has gone. A key that was already closed, or another one opened
        // without changes, must not have caused a further replacement.
        EXPECT_EQ(syncs.FileSyncs(), c.fileSyncs) << "synced again when the object went";
        EXPECT_EQ(syncs.FolderSyncs(), c.folderSyncs);
        EXPECT_EQ(testsupport::EntryCount(StoreFolder()), 1u)
            << "something was left beside the store";
    }
}

// Values written as the store holds them change nothing: the close leaves
// the file as it was, down to its inode and time, and syncs nothing.
TEST_F(RegistryTest, ValuesWrittenAsTheStoreHoldsThemWriteNothing) {
    // The flag chooses which of the two fields is written: the words as a text, or the number as
    // an integer.
    struct Write {
        const char* name;
        bool text;
        std::int32_t number;
        const char* words;
    };
    struct Case {
        const char* what;
        std::vector<Write> writes;
        bool replaced;
    };
    // A value counts as the same if its type and data are, whatever the spelling of its name. The
    // comparison is made at each write with what the key holds then: going from -1 to 5 and back
    // to -1 is two changes, so the store is replaced although it ends with the old value.
    const Case cases[] = {
        {"the same number", {{"Top", false, -1, ""}}, false},
        {"the same text", {{"Caption", true, 0, "Velcaro"}}, false},
        {"the same numbers again and again",
         {{"Top", false, -1, ""}, {"Left", false, 20, ""}, {"Top", false, -1, ""}},
         false},
        {"the same number under another spelling", {{"TOP", false, -1, ""}}, false},
        {"the same digits as text", {{"Top", true, 0, "-1"}}, true},
        {"one the same and one new", {{"Top", false, -1, ""}, {"Width", false, 640, ""}}, true},
        {"changed and changed back", {{"Top", false, 5, ""}, {"Top", false, -1, ""}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(StoreFolder());
        Put(HKEY_LOCAL_MACHINE, kUnit1, "Top", -1);
        Put(HKEY_LOCAL_MACHINE, kUnit1, "Left", 20);
        {
            TRegistry registry;
            registry.SetRootKey(HKEY_LOCAL_MACHINE);
            ASSERT_TRUE(registry.OpenKey(kUnit1, false));
            // Put writes integers only, so the text is stored through a key of its own, closed
            // before the file is looked at.
            registry.WriteString("Caption", "Velcaro");
            registry.CloseKey();
        }
        struct stat before {};
        ASSERT_EQ(::stat(StoreFile().c_str(), &before), 0);
        const testsupport::SyncRecorder syncs;
        TRegistry registry;
        registry.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(registry.OpenKey(kUnit1, false));
        for (const auto& w : c.writes) {
            if (w.text) {
                registry.WriteString(w.name, w.words);
            } else {
                registry.WriteInteger(w.name, w.number);
            }
        }
        registry.CloseKey();
        struct stat after {};
        ASSERT_EQ(::stat(StoreFile().c_str(), &after), 0);
        // A replacement brings a new inode and a write in place a new time, so all three fields
        // together show that the file was not touched in either way.
        const bool same = before.st_ino == after.st_ino &&
                          before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
                          before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
        EXPECT_EQ(!same, c.replaced);
        EXPECT_EQ(syncs.FileSyncs(), c.replaced ? 1 : 0);
        EXPECT_EQ(syncs.Renames(), c.replaced ? 1 : 0);
        // Whatever was written is what a reader sees.
        const auto& last = c.writes.back();
        // Reading back the last number also covers the case that was changed and changed back,
        // where the final -1 must be what is stored.
        if (!last.text) {
            EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kUnit1, last.name), last.number);
        }
    }
}

// A sync that fails at the close reaches the caller of CloseKey as the write
// error of the first value changed. A failed sync of the file leaves the store
// as it was; a failed sync of its folder comes after the rename, so the new
// store is in place, only its durability is not known.
TEST_F(RegistryTest, ASyncThatFailsFailsCloseKeyWithTheFirstChange) {
    enum class Fails { FileSync, FolderSync };
    struct Case {
        const char* name;
        bool keyExists;
        std::vector<std::string> writes;
        // The name the error must give: the first value changed, or the path of the key if the key
        // was created and no value written.
        std::string reported;
        Fails fails = Fails::FileSync;
    };
    const Case cases[] = {
        {"four values", true, {"Top", "Left", "Width", "Height"}, "Top"},
        {"one value", true, {"Height"}, "Height"},
        {"a key created, no value", false, {}, kUnit1},
        {"the folder's, four values",
         true,
         {"Top", "Left", "Width", "Height"},
         "Top",
         Fails::FolderSync},
        {"the folder's, a new store", false, {"Width"}, "Width", Fails::FolderSync},
        {"the folder's, a key created, no value", false, {}, kUnit1, Fails::FolderSync},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(StoreFolder());
        if (c.keyExists) {
            Put(HKEY_LOCAL_MACHINE, kUnit1, "Top", -1);
        }
        // Without a store this is nullopt, which lets the checks below tell a store that was left
        // as it was from one that should not exist at all.
        const auto before = std::filesystem::exists(StoreFile())
                                ? std::optional<Bytes>(ReadBytes(StoreFile()))
                                : std::nullopt;
        // Set up after the preparing Put, so that only the close under test meets the failing
        // sync.
        testsupport::SyncRecorder syncs;
        if (c.fails == Fails::FileSync) {
            syncs.FailFileSyncs();
        } else {
            syncs.FailFolderSyncs();
        }
        TRegistry registry;
        registry.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(registry.OpenKey(kUnit1, true));
        for (const auto& name : c.writes) {
            // Nothing goes to the disk before the close, so the writes cannot meet the failure
            // yet.
            EXPECT_NO_THROW(registry.WriteInteger(name, 7)) << name;
        }
        try {
            registry.CloseKey();
            ADD_FAILURE() << "the close did not fail";
        } catch (const ERegistryException& failure) {
            EXPECT_EQ(failure.Message(), SetFailed(c.reported));
        }
        // The failed close still closes the key. Its changes are given up, which is why the second
        // close below has nothing to write and does not throw.
        EXPECT_THROW(static_cast<void>(registry.ReadInteger("Top")), ERegistryException)
            << "the key stayed open";
        EXPECT_NO_THROW(registry.CloseKey()) << "a closed key has nothing to sync";
        if (c.fails == Fails::FolderSync) {
            EXPECT_EQ(syncs.FileSyncs(), 1);
            EXPECT_EQ(syncs.FolderSyncs(), 1);
            // The error came after the rename, so the file must already differ from the old one,
            // or be there where none was.
            EXPECT_NE(before, std::optional<Bytes>(ReadBytes(StoreFile())))
                << "the new store is not in place";
            TRegistry reader;
            reader.SetRootKey(HKEY_LOCAL_MACHINE);
            ASSERT_TRUE(reader.OpenKey(kUnit1, false)) << "the key is not in the new store";
            for (const auto& name : c.writes) {
                EXPECT_EQ(reader.ReadInteger(name), 7) << name;
            }
            EXPECT_EQ(EntryCount(StoreFolder()), 1u) << "something was left beside the store";
            // The checks below hold for a failed file sync only, where the old store must still be
            // in place.
            continue;
        }
        if (before) {
            EXPECT_EQ(ReadBytes(StoreFile()), *before) << "an unsynced store replaced the old";
        } else {
            EXPECT_FALSE(std::filesystem::exists(StoreFile())) << "an unsynced store was left";
        }
        EXPECT_EQ(EntryCount(StoreFolder()), before ? 1u : 0u) << "the unfinished store was left";
    }
    // The destructor drops the failure.
    testsupport::SyncRecorder syncs;
    syncs.FailFileSyncs();
    EXPECT_NO_THROW({
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(kUnit1, true));
        registry.WriteInteger("Top", 1);
    });
    // One sync was attempted, so the destructor did try to write and kept the failure to itself,
    // rather than passing over the change.
    EXPECT_EQ(syncs.FileSyncs(), 1);
}

// An open key reads the store once. It reads it again when the file is
// replaced or changed by anyone else; a file that looks untouched (same
// inode, size and time) is not read again.
TEST_F(RegistryTest, AnOpenKeyReadsTheStoreOnceAndAgainWhenTheFileChanged) {
    // The ways the file can change beneath an open key, with None as the case in which the key
    // must go on with what it has read.
    enum class Change { None, ReplacedByAnotherKey, ReplacedByAProcess, ChangedInPlace, Removed };
    struct Case {
        const char* name;
        Change change;
        std::optional<std::int32_t> seen;
    };
    const Case cases[] = {
        {"untouched", Change::None, 5},
        {"replaced through another key", Change::ReplacedByAnotherKey, 6},
        {"replaced by another process", Change::ReplacedByAProcess, 8},
        {"changed in place, time moved", Change::ChangedInPlace, 9},
        {"removed", Change::Removed, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(StoreFolder());
        Put(HKEY_LOCAL_MACHINE, kUnit1, "Top", 5);
        TRegistry registry;
        registry.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(registry.OpenKey(kUnit1, false));
        ASSERT_EQ(registry.ReadInteger("Top"), 5);

        // The same bytes with 5 turned to 4, written in place with the old time
        // put back: to the open key the file looks as it was read.
        Bytes bytes = ReadBytes(StoreFile());
        struct stat before {};
        ASSERT_EQ(::stat(StoreFile().c_str(), &before), 0);
        // Searched from the end, because the value's digit is the last 5 in the file.
        const auto digit = std::find(bytes.rbegin(), bytes.rend(), '5');
        ASSERT_NE(digit, bytes.rend());
        *digit = '4';
        {
            const int fd = ::open(StoreFile().c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            // Writing the same number of bytes into the same file keeps its inode and size, so
            // only the time could give the change away, and that is put back next.
            ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0),
                      static_cast<ssize_t>(bytes.size()));
            const timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::futimens(fd, times), 0);
            ::close(fd);
        }
        // The file now says 4. Reading 5 proves that the key answered from what it had read before
        // and did not open the file again.
        EXPECT_EQ(registry.ReadInteger("Top"), 5) << "the store was read again";

        switch (c.change) {
        case Change::None:
            break;
        case Change::ReplacedByAnotherKey:
            Put(HKEY_LOCAL_MACHINE, kUnit1, "Top", 6);
            break;
        case Change::ReplacedByAProcess:
            ASSERT_EQ(RunProbe({"write", "HKLM", kUnit1, "Top", "int", "8"}).exitCode, 0);
            break;
        case Change::ChangedInPlace: {
            *digit = '9';
            const int fd = ::open(StoreFile().c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0),
                      static_cast<ssize_t>(bytes.size()));
            // Inode and size are again the same, so one second more in the modification time is
            // the only sign of the change, and it must be enough.
            const timespec times[2] = {before.st_atim,
                                       {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
            ASSERT_EQ(::futimens(fd, times), 0);
            ::close(fd);
            break;
        }
        case Change::Removed:
            std::filesystem::remove(StoreFile());
            break;
        }
        if (c.seen) {
            EXPECT_EQ(registry.ReadInteger("Top"), *c.seen);
        } else {
            // With the store gone the key is gone too, so the read throws instead of returning the
            // number it still remembers.
            EXPECT_THROW(static_cast<void>(registry.ReadInteger("Top")), ERegistryException);
        }
    }
}

} // namespace
