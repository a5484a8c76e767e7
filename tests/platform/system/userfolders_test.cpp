/*
 * Checks where the platform code looks for a user's folders and how it makes missing ones. The
 * lookup tests change HOME and the XDG variables through ScopedEnv, then compare what the platform
 * functions return with a path worked out in the test. Two of them fall back on the real password
 * entry of the user running the tests, so that user needs one. The last test works on disk below a
 * temporary folder.
 */
#include "userfolders.h"

#include "testfiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// One rule for every folder: an absolute setting stands, an unset, empty or
// relative one gives the default below the home folder.
TEST(UserFoldersTest, SettingsThatAreUnsetEmptyOrRelativeGiveTheDefault) {
    struct Folder {
        const char* variable;
        std::function<std::string()> find;
        std::optional<std::string> belowHome; // none: no default
    };
    const Folder folders[] = {
        {"XDG_CONFIG_HOME", platform::ConfigHome, "/.config"},
        {"XDG_STATE_HOME", platform::StateHome, "/.local/state"},
        {"XDG_RUNTIME_DIR", platform::RuntimeDir, std::nullopt},
    };
    struct Setting {
        const char* name;
        std::optional<std::string> value;
        bool stands;
    };
    const Setting settings[] = {
        {"unset", std::nullopt, false},
        {"empty", std::string(), false},
        {"relative", std::string("relative/folder"), false},
        {"absolute", std::string("/somewhere/else"), true},
    };
    // With HOME fixed, the defaults are known paths: /home/player/.config and
    // /home/player/.local/state.
    const ScopedEnv home("HOME", "/home/player");
    for (const auto& folder : folders) {
        for (const auto& setting : settings) {
            SCOPED_TRACE(std::string(folder.variable) + " " + setting.name);
            const ScopedEnv env(folder.variable, setting.value);
            // A relative XDG_STATE_HOME gives /home/player/.local/state, while a relative
            // XDG_RUNTIME_DIR gives an empty string, as that folder has no default to fall back
            // on.
            const std::string expected =
                setting.stands ? *setting.value
                               : (folder.belowHome ? "/home/player" + *folder.belowHome : "");
            EXPECT_EQ(folder.find(), expected);
        }
    }
}

TEST(UserFoldersTest, ARelativeHomeIsIgnoredForThePasswordEntry) {
    // An absolute XDG_CONFIG_HOME from the caller's environment would win over the home folder and
    // hide what is tested here.
    const ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    const ScopedEnv home("HOME", "not/absolute");
    const std::string found = platform::HomeFolder();
    ASSERT_FALSE(found.empty()) << "this user has a home folder in the password database";
    EXPECT_EQ(found.front(), '/');
    EXPECT_EQ(platform::ConfigHome(), found + "/.config");
}

// The account's own home comes from the password database whatever HOME
// says; HomeFolder still prefers an absolute HOME.
TEST(UserFoldersTest, TheAccountHomeIsThePasswordEntrysWhateverHomeSays) {
    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    // Copied at once, since getpwuid may return static storage that a later lookup overwrites.
    const std::string expected = entry->pw_dir;
    const std::optional<std::string> homes[] = {std::nullopt, std::string("/somewhere/else"),
                                                std::string("not/absolute"), std::string()};
    for (const auto& home : homes) {
        SCOPED_TRACE(home.value_or("(unset)"));
        const ScopedEnv env("HOME", home);
        EXPECT_EQ(platform::AccountHome(), expected);
        // Of the four values only /somewhere/else is absolute and comes back as it is; the other
        // three give the password entry's folder. The empty check has to come before front().
        EXPECT_EQ(platform::HomeFolder(),
                  home && !home->empty() && home->front() == '/' ? *home : expected);
    }
}

TEST(UserFoldersTest, MissingFoldersAreMadePrivateToTheUser) {
    TempDir dir;
    const std::string deep = dir.File("a/b/c");
    ASSERT_TRUE(platform::MakeUserFolders(deep));
    // Each level is checked, because a private last folder would say nothing about the mode of the
    // parents made on the way.
    for (const std::string& folder : {dir.File("a"), dir.File("a/b"), deep}) {
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        EXPECT_EQ(testsupport::FileMode(folder), 0700u) << folder;
    }
    EXPECT_TRUE(platform::MakeUserFolders(deep)) << "an existing folder is fine";
    testsupport::WriteBytes(dir.File("file"), {1});
    EXPECT_FALSE(platform::MakeUserFolders(dir.File("file"))) << "a file is no folder";
    EXPECT_FALSE(platform::MakeUserFolders("relative/path"));
    EXPECT_FALSE(platform::MakeUserFolders(""));
}

} // namespace
