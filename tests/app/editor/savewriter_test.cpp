#include "savewriter.h"

#include "backuphistory.h"
#include "editorprinters.h"
#include "filelock.h"
#include "filestate.h"
#include "fusevolume.h"
#include "historycontents.h"
#include "messageflags.h"
#include "moneyslots.h"
#include "qmxbkup.h"
#include "qmxfileio.h"
#include "savecopies.h"
#include "savefile.h"
#include "savelock.h"
#include "stoppedwriter.h"
#include "syncrecorder.h"
#include "sysutils.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace {

using app::WriteOutcome;
using testsupport::Bytes;
using testsupport::Pattern;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::int32_t kEditAt = 1000;
constexpr std::int32_t kEditValue = 0x11223344;
const std::string kWriteError = "ｽﾄﾘｰﾑへの書き込みｴﾗｰ";
constexpr unsigned kQuestionFlags =
    platform::MB_YESNO | platform::MB_ICONWARNING | platform::MB_DEFBUTTON2;

// The bytes with the edit the road stores (little-endian at kEditAt).
Bytes Edited(Bytes bytes) {
    testsupport::PutLong(bytes, static_cast<std::size_t>(kEditAt), kEditValue);
    return bytes;
}

struct Question {
    std::string text;
    std::string caption;
    unsigned flags = 0;
};

// One save loaded into the road, as the window and the command-line tool hold it.
class Road {
public:
    explicit Road(const std::string& historyRoot) : history(historyRoot) {}

    // A lock folder of the road's own, for a write as another user, who has
    // none of its own.
    TempDir lockHome;

    [[nodiscard]] bool Load(const std::string& save) {
        dump.SetFileName(save);
        if (!dump.LoadFile()) {
            return false;
        }
        writer.Loaded();
        return true;
    }

    // Loads the image from bytes read under the save's lock, as the
    // command-line tool does.
    [[nodiscard]] bool LoadRead(const std::string& save, const app::FileContent& read) {
        dump.SetFileName(save);
        if (!dump.LoadImage(read.bytes.get(), read.size)) {
            return false;
        }
        writer.Loaded(read.state);
        return true;
    }

    // Writes with the edit, answering the questions in order (IDNO when none is left).
    app::WriteResult Write(std::deque<int> answers = {}) {
        return writer.Write(Asking(std::move(answers)), StoreEdit());
    }
    // The same with the save's lock taken in lockHome first, as the
    // command-line tool takes it before its write.
    app::WriteResult WriteLockedInLockHome(std::deque<int> answers = {}) {
        const app::SaveLock lock =
            app::SaveLock::Take(dump.FileName(), app::kSaveLockWait, lockHome.File("locks"));
        return writer.Write(Asking(std::move(answers)), StoreEdit(), &lock);
    }
    // The same under lock, with the save as read under it.
    app::WriteResult WriteRead(const app::SaveLock& lock, app::FileContent read,
                               std::deque<int> answers = {}) {
        return writer.Write(Asking(std::move(answers)), StoreEdit(), lock, std::move(read));
    }
    // Writes with storeEdit as the edit to store (none: nothing stored).
    app::WriteResult WriteStoring(const std::function<void()>& storeEdit,
                                  std::deque<int> answers = {}) {
        return writer.Write(Asking(std::move(answers)), storeEdit);
    }

    // The question of a changed save is asked with three answers, given in
    // order (キャンセル once none is left); each is recorded in asked with
    // no flags.
    void AnswerChangedFile(std::deque<app::ChangedFileAnswer> answers) {
        writer.SetChangedFileQuestion(
            [this, answers = std::move(answers)](const std::string& text,
                                                 const std::string& caption) mutable {
                asked.push_back({text, caption, 0});
                const app::ChangedFileAnswer answer =
                    answers.empty() ? app::ChangedFileAnswer::Cancel : answers.front();
                if (!answers.empty()) {
                    answers.pop_front();
                }
                return answer;
            });
    }

    // Changes the image elsewhere than the stored edit, so that a write that
    // follows has something to write.
    void ChangeImage() {
        dump.SetOffset(0);
        dump.WriteLong(++changes_, kEditAt + 8);
    }

    // What the history holds of save: the bytes of every copy, oldest first.
    [[nodiscard]] std::vector<Bytes> Copies(const std::string& save) const {
        return testsupport::HistoryContents(history, save);
    }

private:
    app::MessageBoxFn Asking(std::deque<int> answers) {
        asked.clear();
        return [this, answers = std::move(answers)](
                   const std::string& text, const std::string& caption, unsigned flags) mutable {
            asked.push_back({text, caption, flags});
            const int answer = answers.empty() ? platform::IDNO : answers.front();
            if (!answers.empty()) {
                answers.pop_front();
            }
            return answer;
        };
    }
    std::function<void()> StoreEdit() {
        return [this] {
            dump.SetOffset(0);
            dump.WriteLong(kEditValue, kEditAt);
        };
    }

    std::int32_t changes_ = 0;

public:
    components::TQmxFileDump dump{nullptr};
    components::TQmxBackUpFile backUp{nullptr};
    app::BackupHistory history;
    app::SaveWriter writer{dump, backUp, history};
    std::vector<Question> asked;
};

// Gives a tree the writing child made back to root, whose history reads only
// folders of its own.
void GiveBackToRoot(const std::string& tree) {
    ASSERT_EQ(::lchown(tree.c_str(), 0, 0), 0);
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), 0, 0), 0) << entry.path();
    }
}

// Rewrites one byte in place and sets the modification time back, as a
// program on a file system with coarse times would leave it.
void ChangeOneByteKeepingTheTime(const std::string& path, std::size_t at) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    std::uint8_t byte = 0;
    const bool changed = ::pread(fd, &byte, 1, static_cast<off_t>(at)) == 1 &&
                         (byte ^= 0x01u, ::pwrite(fd, &byte, 1, static_cast<off_t>(at)) == 1);
    ::close(fd);
    ASSERT_TRUE(changed);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// The file changed on disk between the load and the write: asked, and each
// answer does what it says.
TEST(ChangedFileGuardTest, AsksWhenTheFileOnDiskIsNoLongerTheOneLoaded) {
    struct Case {
        const char* name;
        std::function<void(const std::string& save)> change;
        bool asks;
        bool vanished = false;
    };
    const Case cases[] = {
        {"unchanged", [](const std::string&) {}, false},
        {"one byte of the same size, time set back",
         [](const std::string& save) { ChangeOneByteKeepingTheTime(save, 3000); }, true},
        {"grown", [](const std::string& save) { WriteBytes(save, Pattern(5000, 1)); }, true},
        {"the same bytes in another file",
         [](const std::string& save) {
             const Bytes bytes = ReadBytes(save);
             WriteBytes(save + ".new", bytes);
             ASSERT_EQ(::rename((save + ".new").c_str(), save.c_str()), 0);
         },
         true},
        {"vanished", [](const std::string& save) { ASSERT_TRUE(fs::remove(save)); }, true, true},
    };
    for (const auto& c : cases) {
        for (const int answer : {platform::IDNO, platform::IDYES}) {
            SCOPED_TRACE(std::string(c.name) + (answer == platform::IDYES ? ", はい" : ", いいえ"));
            TempDir files;
            TempDir state;
            const std::string save = files.File("SAVE1.RSM");
            WriteBytes(save, Pattern(4096, 7));
            Road road(state.Path());
            ASSERT_TRUE(road.Load(save));
            c.change(save);
            const bool exists = fs::exists(save);
            const Bytes onDisk = exists ? ReadBytes(save) : Bytes{};

            const app::WriteResult result = road.Write({answer});
            if (!c.asks) {
                EXPECT_TRUE(road.asked.empty());
            } else {
                ASSERT_EQ(road.asked.size(), 1u);
                EXPECT_EQ(road.asked[0].text,
                          "ファイル " + save +
                              (c.vanished
                                   ? " は読み込んだ後に削除されています。作成しますか？"
                                   : " は読み込んだ後にほかのプログラムによって変更されています。"
                                     "上書きしますか？"));
                EXPECT_EQ(road.asked[0].caption, "上書き確認");
                EXPECT_EQ(road.asked[0].flags, kQuestionFlags);
            }
            if (c.asks && answer == platform::IDNO) {
                EXPECT_EQ(result.outcome, WriteOutcome::Declined);
                EXPECT_EQ(result.message, "");
                EXPECT_EQ(fs::exists(save), exists);
                if (exists) {
                    EXPECT_EQ(ReadBytes(save), onDisk) << "いいえ writes nothing";
                }
                EXPECT_FALSE(fs::exists(files.File("SAVE1.BAK"))) << "and makes no backup";
                EXPECT_TRUE(road.Copies(save).empty());
                continue;
            }
            EXPECT_EQ(result.outcome, WriteOutcome::Written);
            EXPECT_EQ(result.message, "データを書き換えました。");
            EXPECT_EQ(ReadBytes(save), Edited(Pattern(4096, 7)));
            if (exists) {
                EXPECT_EQ(ReadBytes(files.File("SAVE1.BAK")), onDisk);
                EXPECT_EQ(road.Copies(save), std::vector<Bytes>{onDisk});
            } else {
                EXPECT_TRUE(road.Copies(save).empty()) << "nothing on disk, nothing to copy";
            }
            // The written file is the one remembered now.
            road.ChangeImage();
            EXPECT_EQ(road.Write().outcome, WriteOutcome::Written);
            EXPECT_TRUE(road.asked.empty()) << "a second write asks nothing";
        }
    }
}

// Faults on real file systems. After each the old save is compared byte for
// byte and the history is checked.
TEST(WriteRoadTest, FaultsKeepACopyOfTheOldSaveOrAskFirst) {
    struct Setup {
        TempDir& files;
        TempDir& state;
        std::string save;          // the name the road writes to
        std::string historyRoot;   // where the history is kept
        bool unprivileged = false; // the write runs as uid 65534
        std::string skip;          // why the case cannot run here
        std::unique_ptr<testsupport::TinyTmpfs> tmpfs;
    };
    struct Case {
        const char* name;
        std::function<void(Setup&)> prepare;
        std::deque<int> answers;
        bool asksForNoBackUp;
        WriteOutcome outcome;
        std::string message; // "" for the written text
        bool backUpMade;
        bool historyKept;
    };
    const Bytes old = Pattern(std::size_t{40} * 1024, 5);
    const Bytes image = Pattern(std::size_t{48} * 1024, 6);
    const auto noHistory = [](Setup& s) {
        WriteBytes(s.state.File("file"), {1}); // a file where the folders would go
        s.historyRoot = s.state.File("file/backups");
    };
    const auto noBackUp = [](Setup& s) { fs::create_directory(s.files.File("SAVE1.BAK")); };
    const Case cases[] = {
        {"plain", [](Setup&) {}, {}, false, WriteOutcome::Written, "", true, true},
        {"full file system",
         [](Setup& s) {
             fs::create_directory(s.files.File("tiny"));
             s.tmpfs = std::make_unique<testsupport::TinyTmpfs>(s.files.File("tiny"), 64 * 1024);
             if (!s.tmpfs->Mounted()) {
                 s.skip = s.tmpfs->Error();
                 return;
             }
             s.save = s.files.File("tiny/SAVE1.RSM");
         },
         {},
         false,
         WriteOutcome::Failed,
         kWriteError,
         false,
         true},
        {".BAK that is a link to the save",
         [](Setup& s) { fs::create_symlink("SAVE1.RSM", s.files.File("SAVE1.BAK")); },
         {},
         false,
         WriteOutcome::Written,
         "",
         false,
         true},
        {"path of 261 bytes or more",
         [](Setup& s) {
             std::string folder = s.files.Path();
             while (folder.size() < 270) {
                 folder += "/" + std::string(40, 'd');
             }
             fs::create_directories(folder);
             s.save = folder + "/SAVE1.RSM";
         },
         {},
         false,
         WriteOutcome::Written,
         "",
         false,
         true},
        {"folder to write and search but not to list, as a user",
         [](Setup& s) {
             const std::string folder = s.files.File("locked");
             fs::create_directory(folder);
             s.save = folder + "/SAVE1.RSM";
             s.unprivileged = true;
         },
         {},
         false,
         WriteOutcome::Written,
         "",
         true,
         true},
        {"no copy possible, いいえ",
         [&](Setup& s) {
             noHistory(s);
             noBackUp(s);
         },
         {platform::IDNO},
         true,
         WriteOutcome::Declined,
         "",
         false,
         false},
        {"no copy possible, はい",
         [&](Setup& s) {
             noHistory(s);
             noBackUp(s);
         },
         {platform::IDYES},
         true,
         WriteOutcome::Written,
         "",
         false,
         false},
        {"only the history",
         [&](Setup& s) { noBackUp(s); },
         {},
         false,
         WriteOutcome::Written,
         "",
         false,
         true},
        {"only the .BAK",
         [&](Setup& s) { noHistory(s); },
         {},
         false,
         WriteOutcome::Written,
         "",
         true,
         false},
        {"name of 255 bytes",
         [](Setup& s) { s.save = s.files.File(std::string(251, 'n') + ".RSM"); },
         {},
         false,
         WriteOutcome::Written,
         "",
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir files;
        TempDir state;
        Setup setup{files, state, files.File("SAVE1.RSM"), state.File("backups"), false, "", {}};
        c.prepare(setup);
        if (!setup.skip.empty()) {
            ADD_FAILURE() << "cannot run: " << setup.skip;
            continue;
        }
        const std::string folder = setup.save.substr(0, setup.save.rfind('/'));
        WriteBytes(setup.save, old);
        Road road(setup.historyRoot);
        ASSERT_TRUE(road.Load(setup.save));
        // A larger image than the save, as if edited: old and new cannot both
        // fit on the tiny file system.
        WriteBytes(state.File("image.bin"), image);
        road.dump.SetFileName(state.File("image.bin"));
        ASSERT_TRUE(road.dump.LoadFile());
        road.dump.SetFileName(setup.save);
        ASSERT_TRUE(road.writer.ImageChanged());

        app::WriteResult result;
        if (setup.unprivileged) {
            if (!testsupport::RunningAsRoot()) {
                ADD_FAILURE() << "needs root to make the folder another user's";
                continue;
            }
            ASSERT_EQ(::chown(files.Path().c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chown(state.Path().c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chown(setup.save.c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chown(road.lockHome.Path().c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(folder.c_str(), 0300), 0);
            const auto outcome = testsupport::RunUnprivileged(
                [&] {
                    const app::WriteResult written = road.WriteLockedInLockHome(c.answers);
                    return written.outcome == c.outcome &&
                                   written.message == "データを書き換えました。" &&
                                   written.backUpMade == c.backUpMade &&
                                   written.historyKept == c.historyKept
                               ? 0
                               : 1;
                },
                20s, 3);
            ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
            ASSERT_FALSE(outcome.timedOut);
            EXPECT_EQ(outcome.exitCode, 0) << "1: another outcome, 3: could not drop privileges";
            GiveBackToRoot(state.Path());
        } else {
            result = road.Write(c.answers);
            EXPECT_EQ(result.outcome, c.outcome);
            // Written with one copy missing: a second line says which.
            const std::string note = c.backUpMade == c.historyKept ? ""
                                     : c.backUpMade
                                         ? "\nバックアップ履歴に保存できませんでした。"
                                           "書き換える前のデータは .BAK ファイルにあります。"
                                         : "\n.BAK ファイルは作成できませんでした。"
                                           "書き換える前のデータはバックアップ履歴にあります。";
            EXPECT_EQ(result.message, c.outcome == WriteOutcome::Declined ? ""
                                      : c.message.empty() ? "データを書き換えました。" + note
                                                          : c.message);
            EXPECT_EQ(result.backUpMade, c.backUpMade);
            EXPECT_EQ(result.historyKept, c.historyKept);
            EXPECT_EQ(road.asked.size(), c.asksForNoBackUp ? 1u : 0u);
            if (c.asksForNoBackUp && !road.asked.empty()) {
                EXPECT_EQ(road.asked[0].text,
                          "バックアップを作成できませんでした。バックアップなしで書き込みますか？");
                EXPECT_EQ(road.asked[0].flags, kQuestionFlags);
            }
        }

        const bool written = c.outcome == WriteOutcome::Written;
        EXPECT_EQ(ReadBytes(setup.save), written ? Edited(image) : old);
        const std::vector<Bytes> copies = road.Copies(setup.save);
        EXPECT_EQ(copies, c.historyKept ? std::vector<Bytes>{old} : std::vector<Bytes>{})
            << "the history holds the old save, once";
        if (c.backUpMade) {
            EXPECT_EQ(ReadBytes(folder + "/SAVE1.BAK"), old);
        }
        EXPECT_EQ(testsupport::EntryCount(folder),
                  1u + (c.backUpMade || fs::exists(folder + "/SAVE1.BAK") ? 1u : 0u))
            << "nothing else was left beside the save";
    }
}

// A name with a blank at its end names another file than its trimmed form:
// the backup is of the file written, never of its neighbour.
TEST(WriteRoadTest, ANameWithATrailingBlankBacksUpTheFileWritten) {
    TempDir files;
    TempDir state;
    const std::string save = files.File("SAVE1.RSM ");
    const Bytes old = Pattern(4096, 1);
    WriteBytes(save, old);
    WriteBytes(files.File("SAVE1.RSM"), Pattern(4096, 2));
    WriteBytes(files.File("SAVE1.BAK"), Pattern(4096, 3));
    Road road(state.Path());
    ASSERT_TRUE(road.Load(save));
    const app::WriteResult result = road.Write();
    EXPECT_EQ(result.outcome, WriteOutcome::Written);
    EXPECT_TRUE(road.asked.empty()) << "the history holds a copy";
    EXPECT_EQ(ReadBytes(save), Edited(old));
    EXPECT_EQ(ReadBytes(files.File("SAVE1.RSM")), Pattern(4096, 2)) << "the neighbour untouched";
    EXPECT_EQ(ReadBytes(files.File("SAVE1.BAK")), Pattern(4096, 3)) << "its backup too";
    EXPECT_EQ(road.Copies(save), std::vector<Bytes>{old});
}

// The replacement keeps the mode, the owner (run as root) and the extended
// attributes of the save, and the .BAK and the history copy take them too.
TEST(WriteRoadTest, MetadataComesAlongOrTheWriteIsRefused) {
    TempDir files;
    TempDir state;
    const std::string save = files.File("SAVE1.RSM");
    const Bytes old = Pattern(4096, 4);
    WriteBytes(save, old);
    ASSERT_EQ(::chmod(save.c_str(), 0604), 0);
    const bool root = testsupport::RunningAsRoot();
    if (root) {
        ASSERT_EQ(::chown(save.c_str(), 65534, 65534), 0);
    }
    const std::string note = "ゲームの記録";
    if (::setxattr(save.c_str(), "user.note", note.data(), note.size(), 0) != 0) {
        GTEST_SKIP() << "this file system keeps no user attributes";
    }
    // A POSIX ACL in the kernel's form: version 2, then (tag, perm, id) entries.
    const std::uint8_t acl[] = {
        0x02, 0x00, 0x00, 0x00,                         // version
        0x01, 0x00, 0x06, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, // user::rw-
        0x02, 0x00, 0x04, 0x00, 0xE8, 0x03, 0x00, 0x00, // user:1000:r--
        0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, // group::---
        0x10, 0x00, 0x04, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, // mask::r--
        0x20, 0x00, 0x04, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, // other::r--
    };
    const bool withAcl =
        ::setxattr(save.c_str(), "system.posix_acl_access", acl, sizeof acl, 0) == 0;
    struct stat before {};
    ASSERT_EQ(::stat(save.c_str(), &before), 0);

    Road road(state.Path());
    ASSERT_TRUE(road.Load(save));
    ASSERT_EQ(road.Write().outcome, WriteOutcome::Written);

    const auto attribute = [](const std::string& path, const char* name) {
        std::vector<char> value(256);
        const ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
        value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
        return value;
    };
    const std::vector<char> noteBytes(note.begin(), note.end());
    const auto copies = road.history.List(save);
    ASSERT_EQ(copies.size(), 1u);
    for (const std::string& path : {save, files.File("SAVE1.BAK"), copies[0].path}) {
        SCOPED_TRACE(path);
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (root) {
            EXPECT_EQ(after.st_uid, 65534u);
            EXPECT_EQ(after.st_gid, 65534u);
        }
        EXPECT_EQ(attribute(path, "user.note"), noteBytes);
        if (withAcl) {
            const std::vector<char> expected(std::begin(acl), std::end(acl));
            EXPECT_EQ(attribute(path, "system.posix_acl_access"), expected);
        }
    }
    EXPECT_EQ(ReadBytes(save), Edited(old));
}

} // namespace

namespace {

const std::string kChangedText = " は読み込んだ後にほかのプログラムによって変更されています。"
                                 "上書きしますか？";

// Another writer of the same save, window or command line, holds its lock:
// the write waits, then writes nothing and says why. The lock is the save's
// real one, whatever name leads to it.
TEST(WriterLockTest, AWriteWaitsForTheSavesLockAndGivesUpWithoutWriting) {
    TempDir files;
    TempDir state;
    const std::string save = files.File("SAVE1.RSM");
    const Bytes old = Pattern(4096, 2);
    WriteBytes(save, old);
    fs::create_symlink("SAVE1.RSM", files.File("link.RSM"));
    Road road(state.Path());
    road.writer.SetLockWait(100ms);
    ASSERT_TRUE(road.Load(files.File("link.RSM")));

    std::string lockFile;
    {
        const app::SaveLock other = app::SaveLock::Take(save);
        ASSERT_TRUE(other.Held());
        EXPECT_EQ(other.RealPath(), fs::canonical(save).string());
        const app::WriteResult result = road.Write();
        EXPECT_EQ(result.outcome, WriteOutcome::Busy);
        EXPECT_EQ(result.message,
                  "ファイル " + files.File("link.RSM") + " はほかの vcaredit が書き込み中です");
        EXPECT_TRUE(road.asked.empty());
        EXPECT_EQ(ReadBytes(save), old);
        EXPECT_FALSE(fs::exists(files.File("SAVE1.BAK")));
        EXPECT_TRUE(road.Copies(save).empty());
        // The lock file lies in the user's private lock folder, not beside the save.
        const std::string locks = platform::LockFolder();
        EXPECT_EQ(testsupport::FileMode(locks) & 0777u, 0700u);
        EXPECT_EQ(fs::path(other.LockFile()).parent_path(), fs::path(locks));
        EXPECT_TRUE(fs::exists(other.LockFile()));
        EXPECT_EQ(testsupport::EntryCount(files.Path()), 2u) << "the save and the link only";
        lockFile = other.LockFile();
    }
    EXPECT_FALSE(fs::exists(lockFile)) << "the lock file goes with its holder";
    const app::WriteResult result = road.Write();
    EXPECT_EQ(result.outcome, WriteOutcome::Written);
    EXPECT_EQ(ReadBytes(save), Edited(old));
    // The lock is the road's only while it writes.
    EXPECT_TRUE(app::SaveLock::Take(save, 0ms).Held());
}

// Another program writes the save while the road runs (after the road has
// read it, before the rename): its file is never lost. The road sees it at
// the last look and asks again; いいえ leaves it in place, はい starts over and
// copies it first.
TEST(WriteRoadTest, AFileWrittenDuringTheWriteIsAskedAboutAgainAndNeverLost) {
    struct Case {
        const char* name;
        std::function<void(const std::string& save, const Bytes& theirs)> write;
    };
    const Case cases[] = {
        {"rewritten in place, same size, time set back",
         [](const std::string& save, const Bytes&) { ChangeOneByteKeepingTheTime(save, 77); }},
        {"replaced by rename",
         [](const std::string& save, const Bytes& theirs) {
             WriteBytes(save + ".tmp", theirs);
             ASSERT_EQ(::rename((save + ".tmp").c_str(), save.c_str()), 0);
         }},
        {"deleted", [](const std::string& save, const Bytes&) { ASSERT_TRUE(fs::remove(save)); }},
    };
    const Bytes old = Pattern(8192, 3);
    for (const auto& c : cases) {
        for (const int answer : {platform::IDNO, platform::IDYES}) {
            SCOPED_TRACE(std::string(c.name) + (answer == platform::IDYES ? ", はい" : ", いいえ"));
            TempDir files;
            TempDir state;
            const std::string save = files.File("SAVE1.RSM");
            WriteBytes(save, old);
            Road road(state.Path());
            ASSERT_TRUE(road.Load(save));
            Bytes theirs = old;
            bool deleted = false;
            testsupport::SyncRecorder syncs;
            syncs.BeforeNextFileSync([&] {
                c.write(save, Pattern(8192, 9));
                deleted = !fs::exists(save);
                theirs = deleted ? Bytes{} : ReadBytes(save);
            });
            const app::WriteResult result = road.Write({answer});
            ASSERT_NE(theirs, old) << "the other program wrote during the road";

            ASSERT_EQ(road.asked.size(), 1u) << "asked at the last look, once";
            EXPECT_EQ(road.asked[0].text,
                      std::string("ファイル ").append(save).append(kChangedText));
            if (answer == platform::IDNO) {
                EXPECT_EQ(result.outcome, WriteOutcome::Declined);
                EXPECT_EQ(fs::exists(save), !deleted);
                if (!deleted) {
                    EXPECT_EQ(ReadBytes(save), theirs) << "their file stays in place";
                }
            } else {
                EXPECT_EQ(result.outcome, WriteOutcome::Written);
                EXPECT_EQ(ReadBytes(save), Edited(old));
                if (!deleted) {
                    EXPECT_EQ(ReadBytes(files.File("SAVE1.BAK")), theirs) << "copied first";
                    EXPECT_EQ(road.Copies(save), (std::vector<Bytes>{old, theirs}));
                } else {
                    EXPECT_EQ(road.Copies(save), std::vector<Bytes>{old});
                }
            }
            EXPECT_EQ(testsupport::EntryCount(files.Path()),
                      (fs::exists(save) ? 1u : 0u) +
                          (fs::exists(files.File("SAVE1.BAK")) ? 1u : 0u))
                << "no temporary file left behind";
        }
    }
}

// A save that cannot be looked at is no missing save: nothing is written, no
// copy is made, nothing is asked.
TEST(WriteRoadTest, ASaveThatCannotBeReadNowWritesNothing) {
    for (const int error : {EIO, EACCES}) {
        SCOPED_TRACE(std::strerror(error));
        TempDir files;
        TempDir state;
        const std::string save = files.File("SAVE1.RSM");
        const Bytes old = Pattern(4096, 4);
        WriteBytes(save, old);
        Road road(state.Path());
        ASSERT_TRUE(road.Load(save));
        testsupport::SyncRecorder faults;
        faults.FailOpensOf(save, error);
        const app::WriteResult result = road.Write({platform::IDYES, platform::IDYES});
        EXPECT_EQ(result.outcome, WriteOutcome::Failed);
        EXPECT_EQ(result.message, "ﾌｧｲﾙ " + save + " は開けません");
        EXPECT_EQ(result.error, error);
        EXPECT_TRUE(road.asked.empty());
        EXPECT_EQ(ReadBytes(save), old);
        EXPECT_FALSE(fs::exists(files.File("SAVE1.BAK")));
        EXPECT_TRUE(road.Copies(save).empty());
        EXPECT_EQ(faults.Renames(), 0);
    }
}

// Who may write the save decides whether and how it is written: a save its
// user may not write is never replaced; where a rename could not keep it as
// it is (a folder that forbids new files, another user's save) it is written
// in place, its copy in the history first.
TEST(WriteRoadTest, WritePermissionIsHonouredAndInPlaceWritesKeepTheFile) {
    if (!testsupport::RunningAsRoot()) {
        GTEST_SKIP() << "needs root to give the files to another user";
    }
    struct Case {
        const char* name;
        unsigned saveMode;
        bool saveIsOthers; // owned by root, written by the unprivileged user
        unsigned folderMode;
        WriteOutcome outcome;
        bool inPlace;
        std::string message;
    };
    const std::string created = "ﾌｧｲﾙ %s を作成できません";
    const Case cases[] = {
        {"read-only save", 0444, false, 0755, WriteOutcome::Failed, false, created},
        {"another user's save it may not write", 0644, true, 0777, WriteOutcome::Failed, false,
         created},
        {"writable save in a folder it may not write", 0644, false, 0555, WriteOutcome::Written,
         true,
         "データを書き換えました。\n.BAK "
         "ファイルは作成できませんでした。書き換える前のデータはバックアップ履歴にあります。"},
        {"another user's save it may write", 0666, true, 0777, WriteOutcome::Written, true,
         "データを書き換えました。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir files;
        TempDir state;
        const std::string folder = files.File("game");
        fs::create_directory(folder);
        const std::string save = folder + "/SAVE1.RSM";
        const Bytes old = Pattern(4096, 6);
        WriteBytes(save, old);
        Road road(state.Path());
        ASSERT_TRUE(road.Load(save));
        for (const std::string& path : {files.Path(), state.Path(), road.lockHome.Path(), folder}) {
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        }
        if (!c.saveIsOthers) {
            ASSERT_EQ(::chown(save.c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(::chmod(save.c_str(), c.saveMode), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        struct stat before {};
        ASSERT_EQ(::stat(save.c_str(), &before), 0);
        road.writer.Loaded(); // the save as it is now, mode and owner included

        const std::string expected =
            c.message == created ? platform::FormatText(created, save) : c.message;
        const auto outcome = testsupport::RunUnprivileged(
            [&] {
                const app::WriteResult written = road.WriteLockedInLockHome();
                if (written.outcome != c.outcome) {
                    return 1;
                }
                return written.message == expected ? 0 : 2;
            },
            20s, 3);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        ASSERT_FALSE(outcome.timedOut);
        EXPECT_EQ(outcome.exitCode, 0) << "1: another outcome, 2: another text, 3: no drop";
        GiveBackToRoot(state.Path());

        struct stat after {};
        ASSERT_EQ(::stat(save.c_str(), &after), 0);
        const bool written = c.outcome == WriteOutcome::Written;
        EXPECT_EQ(ReadBytes(save), written ? Edited(old) : old);
        EXPECT_EQ(after.st_uid, before.st_uid) << "the owner stays";
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (c.inPlace) {
            EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
        }
        EXPECT_EQ(road.Copies(save), written ? std::vector<Bytes>{old} : std::vector<Bytes>{});
        EXPECT_EQ(testsupport::EntryCount(folder),
                  1u + (fs::exists(folder + "/SAVE1.BAK") ? 1u : 0u));
        if (!written) {
            EXPECT_FALSE(fs::exists(folder + "/SAVE1.BAK")) << "nothing written at all";
        }
    }
}

// A write given the save as read under its lock for the load takes its first
// round from those bytes: no question for the file it was loaded from, the
// copies from them; a file written after they were read is still met at the
// last look, and a round that starts over reads it afresh. Bytes read under a
// lock no longer held count for nothing: the save is read again.
TEST(WriteRoadTest, AWriteGivenTheBytesReadUnderItsLockStartsFromThem) {
    struct Case {
        const char* name;
        bool changedAfterTheRead; // another program writes the save before the write
        bool lockLetGo;
        int answer; // to the question at the last look
    };
    const Case cases[] = {
        {"the save as read", false, false, platform::IDNO},
        {"written after the read, いいえ", true, false, platform::IDNO},
        {"written after the read, はい", true, false, platform::IDYES},
        {"the lock let go first", true, true, platform::IDYES},
    };
    const Bytes old = Pattern(8192, 2);
    const Bytes theirs = Pattern(8192, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir files;
        TempDir state;
        const std::string save = files.File("SAVE1.RSM");
        WriteBytes(save, old);
        Road road(state.Path());
        app::SaveLock lock = app::SaveLock::Take(save);
        ASSERT_TRUE(lock.Held());
        app::FileContent read = app::ReadFileContent(save);
        ASSERT_EQ(read.status, app::FileContent::Status::Read);
        ASSERT_TRUE(road.LoadRead(save, read));
        EXPECT_EQ(road.writer.Remembered(), std::optional<app::FileState>(read.state));
        EXPECT_FALSE(road.writer.ImageChanged());
        if (c.changedAfterTheRead) {
            WriteBytes(save + ".new", theirs);
            ASSERT_EQ(::rename((save + ".new").c_str(), save.c_str()), 0);
        }
        if (c.lockLetGo) {
            // Let go, for a lock that was never got: another save's, held elsewhere.
            const app::SaveLock elsewhere = app::SaveLock::Take(files.File("other.RSM"));
            lock = app::SaveLock::Take(files.File("other.RSM"), 0ms);
            ASSERT_FALSE(lock.Held());
        }

        const app::WriteResult result = road.WriteRead(lock, std::move(read), {c.answer});
        const std::string changed = "ファイル " + save +
                                    " は読み込んだ後にほかのプログラムによって変更されています。"
                                    "上書きしますか？";
        if (!c.changedAfterTheRead) {
            EXPECT_TRUE(road.asked.empty());
            EXPECT_EQ(result.outcome, WriteOutcome::Written);
            EXPECT_EQ(ReadBytes(save), Edited(old));
            EXPECT_EQ(ReadBytes(files.File("SAVE1.BAK")), old);
            EXPECT_EQ(road.Copies(save), std::vector<Bytes>{old});
            continue;
        }
        ASSERT_EQ(road.asked.size(), 1u);
        EXPECT_EQ(road.asked[0].text, changed);
        if (c.answer == platform::IDNO) {
            EXPECT_EQ(result.outcome, WriteOutcome::Declined);
            EXPECT_EQ(ReadBytes(save), theirs) << "their file stays";
            EXPECT_EQ(ReadBytes(files.File("SAVE1.BAK")), old) << "copied from the bytes read";
            EXPECT_EQ(road.Copies(save), std::vector<Bytes>{old});
        } else {
            EXPECT_EQ(result.outcome, WriteOutcome::Written);
            EXPECT_EQ(ReadBytes(save), Edited(old));
            EXPECT_EQ(ReadBytes(files.File("SAVE1.BAK")), theirs) << "their file copied first";
            // Copied at the first look of a fresh read, or at the last look first.
            const std::vector<Bytes> copies =
                c.lockLetGo ? std::vector<Bytes>{theirs} : std::vector<Bytes>{old, theirs};
            EXPECT_EQ(road.Copies(save), copies);
        }
        EXPECT_EQ(testsupport::EntryCount(files.Path()), 2u) << "no temporary file left behind";
    }
}

// A write syncs each of its three new files and their folders once, as
// three replacements one after the other do, and the save's name changes
// only after both copies are in place and their folders synced: by the
// save's own sync, the last of the files, both folders are.
TEST(WriteRoadTest, EveryFileAndFolderIsSyncedOnceAndTheCopiesBeforeTheSave) {
    TempDir files;
    TempDir state;
    const std::string save = files.File("SAVE1.RSM");
    const Bytes old = Pattern(8192, 4);
    WriteBytes(save, old);
    Road road(state.Path());
    ASSERT_TRUE(road.Load(save));
    // The history's folders are made by the first write, which syncs their parents too.
    ASSERT_EQ(road.Write().outcome, WriteOutcome::Written);
    const Bytes first = Edited(old);
    // Edited once more, so that the second write writes other bytes.
    road.dump.SetOffset(0);
    road.dump.WriteLong(7, 0);
    Bytes image = first;
    testsupport::PutLong(image, 0, 7);

    testsupport::SyncRecorder syncs;
    int folderSyncsBeforeTheSave = -1;
    Bytes atTheSavesSync;
    Bytes bakAtTheSavesSync;
    std::size_t copiesAtTheSavesSync = 0;
    syncs.BeforeNextFileSync([&] {
        syncs.BeforeNextFileSync([&] {
            syncs.BeforeNextFileSync([&] {
                folderSyncsBeforeTheSave = syncs.FolderSyncs();
                atTheSavesSync = ReadBytes(save);
                bakAtTheSavesSync = ReadBytes(files.File("SAVE1.BAK"));
                copiesAtTheSavesSync = road.history.List(save).size();
            });
        });
    });
    const app::WriteResult result = road.Write();
    ASSERT_EQ(result.outcome, WriteOutcome::Written);
    EXPECT_EQ(syncs.FileSyncs(), 3) << "the .BAK, the history copy, the save";
    EXPECT_EQ(syncs.FolderSyncs(), 3);
    EXPECT_EQ(syncs.Renames(), 3) << "the two copies' renames and the save's exchange";
    EXPECT_EQ(folderSyncsBeforeTheSave, 2) << "both copies' folders synced before the save's sync";
    EXPECT_EQ(atTheSavesSync, first) << "the save untouched until its own rename";
    EXPECT_EQ(bakAtTheSavesSync, first) << "the .BAK in place before the save is synced";
    EXPECT_EQ(copiesAtTheSavesSync, 2u);
    EXPECT_EQ(ReadBytes(save), image);
    EXPECT_EQ(road.Copies(save), (std::vector<Bytes>{old, first}));
}

// What a file's identity was at one look, to tell that it was left as it was.
platform::files::FileIdentity IdentityAt(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return platform::files::IdentityOf(info);
}

// Makes the history of save hold versions, oldest first, as writes before
// would have left it; save holds the last of them then.
void KeepVersions(app::BackupHistory& history, const std::string& save,
                  const std::vector<Bytes>& versions) {
    for (const Bytes& version : versions) {
        WriteBytes(save, version);
        ASSERT_TRUE(history.Keep(save));
    }
}

// A .BAK that no history holds (another program's, or one from before the
// history) goes into the history before the write replaces it, as a copy of
// its own before the save's; one whose bytes a copy anywhere in the history
// holds already is not copied again. One that cannot be read whole stays as
// it is, and the write goes on with the save's copy in the history.
TEST(WriteRoadTest, WhatTheBakHeldIsInTheHistoryBeforeItIsReplaced) {
    const Bytes old = Pattern(8192, 3);
    const Bytes prior = Pattern(6000, 4);
    const Bytes other = Pattern(7000, 5);
    struct Case {
        const char* name;
        std::vector<Bytes> kept; // the history before the write
        std::function<void(const std::string& bak, testsupport::SyncRecorder& faults)> bak;
        std::vector<Bytes> copies; // the history after it
        bool backUpMade;
    };
    const auto holding = [](const Bytes& bytes) {
        return
            [bytes](const std::string& bak, testsupport::SyncRecorder&) { WriteBytes(bak, bytes); };
    };
    const Case cases[] = {
        {"another program's, in no history", {}, holding(prior), {prior, old}, true},
        {"the newest copy's", {prior}, holding(prior), {prior, old}, true},
        {"an older copy's", {prior, other}, holding(prior), {prior, other, old}, true},
        {"the save's own bytes, in no history", {}, holding(old), {old}, true},
        {"larger than any save",
         {},
         [&](const std::string& bak, testsupport::SyncRecorder&) {
             WriteBytes(bak, prior);
             fs::resize_file(bak, static_cast<std::uintmax_t>(app::kLargestSaveSize) + 1);
         },
         {old},
         false},
        {"unreadable",
         {},
         [&](const std::string& bak, testsupport::SyncRecorder& faults) {
             WriteBytes(bak, prior);
             faults.FailOpensOf(bak, EIO);
         },
         {old},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir files;
        TempDir state;
        const std::string save = files.File("SAVE1.RSM");
        const std::string bak = files.File("SAVE1.BAK");
        Road road(state.Path());
        KeepVersions(road.history, save, c.kept);
        WriteBytes(save, old);
        ASSERT_TRUE(road.Load(save));
        testsupport::SyncRecorder faults;
        c.bak(bak, faults);
        const auto bakBefore = IdentityAt(bak);

        const app::WriteResult result = road.Write();
        EXPECT_EQ(result.outcome, WriteOutcome::Written);
        EXPECT_TRUE(road.asked.empty());
        EXPECT_EQ(ReadBytes(save), Edited(old));
        EXPECT_EQ(road.Copies(save), c.copies);
        EXPECT_TRUE(result.historyKept);
        EXPECT_EQ(result.backUpMade, c.backUpMade);
        if (c.backUpMade) {
            EXPECT_EQ(ReadBytes(bak), old);
            EXPECT_EQ(result.note, "");
        } else {
            EXPECT_EQ(IdentityAt(bak), bakBefore) << "the .BAK stays as it was";
            EXPECT_EQ(result.note, ".BAK ファイルは作成できませんでした。"
                                   "書き換える前のデータはバックアップ履歴にあります。");
        }
        EXPECT_EQ(testsupport::EntryCount(files.Path()), 2u) << "nothing left beside the save";
    }
}

// A round that keeps the .BAK first makes one more copy, and each file and
// folder is still synced once: the .BAK's new file, both history copies and
// the save; the history's folder once for both copies, then the .BAK is
// renamed, then the save.
TEST(WriteRoadTest, ARoundThatKeepsTheBakFirstSyncsEachOnceAndReplacesItLast) {
    TempDir files;
    TempDir state;
    const std::string save = files.File("SAVE1.RSM");
    const std::string bak = files.File("SAVE1.BAK");
    const Bytes old = Pattern(8192, 4);
    const Bytes prior = Pattern(6000, 6);
    WriteBytes(save, old);
    Road road(state.Path());
    ASSERT_TRUE(road.Load(save));
    // The history's folders there already, so that only the copies are synced.
    const auto folder = road.history.FolderOf(save);
    ASSERT_TRUE(folder);
    fs::create_directories(*folder);
    WriteBytes(bak, prior);

    testsupport::SyncRecorder syncs;
    Bytes bakAtTheHistorysSync;
    std::size_t copiesAtTheHistorysSync = 0;
    syncs.BeforeNextFolderSync([&] {
        bakAtTheHistorysSync = ReadBytes(bak);
        copiesAtTheHistorysSync = road.history.List(save).size();
    });
    int folderSyncsBeforeTheSave = -1;
    Bytes bakAtTheSavesSync;
    Bytes atTheSavesSync;
    syncs.BeforeNextFileSync([&] {
        syncs.BeforeNextFileSync([&] {
            syncs.BeforeNextFileSync([&] {
                syncs.BeforeNextFileSync([&] {
                    folderSyncsBeforeTheSave = syncs.FolderSyncs();
                    bakAtTheSavesSync = ReadBytes(bak);
                    atTheSavesSync = ReadBytes(save);
                });
            });
        });
    });
    const app::WriteResult result = road.Write();
    ASSERT_EQ(result.outcome, WriteOutcome::Written);
    EXPECT_EQ(syncs.FileSyncs(), 4) << "the .BAK, the two history copies, the save";
    EXPECT_EQ(syncs.FolderSyncs(), 3) << "the history's once, the .BAK's, the save's";
    EXPECT_EQ(syncs.Renames(), 4) << "the two history copies, the .BAK, the save";
    EXPECT_EQ(copiesAtTheHistorysSync, 2u) << "both history copies in place at its folder's sync";
    EXPECT_EQ(bakAtTheHistorysSync, prior) << "the .BAK replaced only once they are durable";
    EXPECT_EQ(folderSyncsBeforeTheSave, 2) << "both copies' folders synced before the save's sync";
    EXPECT_EQ(bakAtTheSavesSync, old);
    EXPECT_EQ(atTheSavesSync, old) << "the save untouched until its own rename";
    EXPECT_EQ(ReadBytes(save), Edited(old));
    EXPECT_EQ(road.Copies(save), (std::vector<Bytes>{prior, old}));
}

// Another program writes the save during the road, so the last look finds it
// changed: whatever the answer, the .BAK that no history held before the
// write is in the history now, and no version is lost.
TEST(WriteRoadTest, ABakNotInTheHistoryIsKeptThereWhenTheLastLookFindsTheSaveChanged) {
    const Bytes old = Pattern(8192, 3);
    const Bytes prior = Pattern(6000, 7);
    const Bytes theirs = Pattern(8192, 9);
    for (const int answer : {platform::IDNO, platform::IDYES}) {
        SCOPED_TRACE(answer == platform::IDYES ? "はい" : "いいえ");
        TempDir files;
        TempDir state;
        const std::string save = files.File("SAVE1.RSM");
        const std::string bak = files.File("SAVE1.BAK");
        WriteBytes(save, old);
        Road road(state.Path());
        ASSERT_TRUE(road.Load(save));
        WriteBytes(bak, prior);
        testsupport::SyncRecorder syncs;
        syncs.BeforeNextFileSync([&] {
            WriteBytes(save + ".tmp", theirs);
            ASSERT_EQ(::rename((save + ".tmp").c_str(), save.c_str()), 0);
        });
        const app::WriteResult result = road.Write({answer});
        ASSERT_EQ(road.asked.size(), 1u) << "asked at the last look, once";
        EXPECT_EQ(road.asked[0].text, std::string("ファイル ").append(save).append(kChangedText));
        if (answer == platform::IDNO) {
            EXPECT_EQ(result.outcome, WriteOutcome::Declined);
            EXPECT_EQ(ReadBytes(save), theirs) << "their file stays in place";
            EXPECT_EQ(ReadBytes(bak), old);
            EXPECT_EQ(road.Copies(save), (std::vector<Bytes>{prior, old}));
        } else {
            EXPECT_EQ(result.outcome, WriteOutcome::Written);
            EXPECT_EQ(ReadBytes(save), Edited(old));
            EXPECT_EQ(ReadBytes(bak), theirs);
            EXPECT_EQ(road.Copies(save), (std::vector<Bytes>{prior, old, theirs}));
        }
        EXPECT_EQ(testsupport::EntryCount(files.Path()), 2u) << "no unfinished file left behind";
    }
}

// Another program writes the .BAK during the road, after the write read it:
// the .BAK is then replaced no more and holds what they wrote, and the write
// goes on with the history's copy of the save.
TEST(WriteRoadTest, ABakWrittenDuringTheWriteStaysAsItWasWritten) {
    const Bytes old = Pattern(8192, 3);
    const Bytes theirs = Pattern(5000, 8);
    for (const bool bakBefore : {false, true}) {
        SCOPED_TRACE(bakBefore ? "a .BAK there before" : "no .BAK before");
        TempDir files;
        TempDir state;
        const std::string save = files.File("SAVE1.RSM");
        const std::string bak = files.File("SAVE1.BAK");
        WriteBytes(save, old);
        Road road(state.Path());
        ASSERT_TRUE(road.Load(save));
        const Bytes prior = Pattern(6000, 7);
        if (bakBefore) {
            WriteBytes(bak, prior);
        }
        testsupport::SyncRecorder syncs;
        syncs.BeforeNextFileSync([&] { WriteBytes(bak, theirs); });
        const app::WriteResult result = road.Write();
        EXPECT_EQ(result.outcome, WriteOutcome::Written);
        EXPECT_FALSE(result.backUpMade);
        EXPECT_EQ(result.note, ".BAK ファイルは作成できませんでした。"
                               "書き換える前のデータはバックアップ履歴にあります。");
        EXPECT_EQ(ReadBytes(bak), theirs);
        EXPECT_EQ(ReadBytes(save), Edited(old));
        EXPECT_EQ(road.Copies(save),
                  bakBefore ? (std::vector<Bytes>{prior, old}) : std::vector<Bytes>{old});
        EXPECT_EQ(testsupport::EntryCount(files.Path()), 2u) << "no unfinished file left behind";
    }
}

// A writer killed between making its unfinished file and renaming it leaves
// that file beside the save; the next write or restore of the save removes
// it, whatever its outcome, but never the unfinished file of a writer still
// at work on another save of the folder, whose commit then goes through.
TEST(WriteRoadTest, AWriteOrARestoreRemovesWhatAKilledWriterLeftBesideTheSave) {
    struct Case {
        const char* name;
        std::function<void(Road& road, const std::string& save)> act;
    };
    const Case cases[] = {
        {"a write",
         [](Road& road, const std::string&) {
             road.ChangeImage();
             EXPECT_EQ(road.Write().outcome, WriteOutcome::Written);
         }},
        {"a write declined",
         [](Road& road, const std::string& save) {
             WriteBytes(save, Pattern(static_cast<std::size_t>(app::kMinimumSaveSize), 10));
             EXPECT_EQ(road.Write({platform::IDNO}).outcome, WriteOutcome::Declined);
         }},
        {"a restore of the .BAK",
         [](Road& road, const std::string& save) {
             EXPECT_EQ(app::RestoreCopy(road.history, save, std::string(app::kBackUpFileId)),
                       app::RestoreResult::Restored);
         }},
        {"a restore of a history copy",
         [](Road& road, const std::string& save) {
             const auto copies = road.history.List(save);
             ASSERT_FALSE(copies.empty());
             EXPECT_EQ(app::RestoreCopy(road.history, save, copies.front().id),
                       app::RestoreResult::Restored);
         }},
    };
    // Large enough for the .BAK to hold a whole save.
    const auto size = static_cast<std::size_t>(app::kMinimumSaveSize);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir files;
        TempDir state;
        const std::string save = files.File("SAVE1.RSM");
        const std::string other = files.File("SAVE2.RSM");
        WriteBytes(save, Pattern(size, 3));
        WriteBytes(other, Pattern(size, 4));
        Road road(state.Path());
        ASSERT_TRUE(road.Load(save));
        // A .BAK and a history copy to restore.
        ASSERT_EQ(road.Write().outcome, WriteOutcome::Written);

        testsupport::StoppedWriter killed(save, Pattern(size, 5));
        ASSERT_TRUE(killed.Stopped());
        killed.Kill();
        ASSERT_EQ(testsupport::UnfinishedFilesIn(files.Path()).size(), 1u);
        const std::vector<std::string> left = testsupport::UnfinishedFilesIn(files.Path());
        const Bytes theirs = Pattern(size, 6);
        testsupport::StoppedWriter live(other, theirs);
        ASSERT_TRUE(live.Stopped());
        std::vector<std::string> working = testsupport::UnfinishedFilesIn(files.Path());
        std::erase(working, left.front());
        ASSERT_EQ(working.size(), 1u);

        c.act(road, save);
        EXPECT_EQ(testsupport::UnfinishedFilesIn(files.Path()), working)
            << "the killed writer's file went, the live writer's stayed";
        EXPECT_EQ(live.Continue(), 0) << "the live writer's commit went through";
        EXPECT_EQ(ReadBytes(other), theirs);
        EXPECT_TRUE(testsupport::UnfinishedFilesIn(files.Path()).empty());
    }
}

// The edit fails to be stored (the window's conversion raises): it goes to
// the caller before any copy is made, and the save is as it was with nothing
// beside it, nothing synced.
TEST(WriteRoadTest, AFailureOfTheStoredEditCopiesAndWritesNothing) {
    TempDir files;
    TempDir state;
    const std::string save = files.File("SAVE1.RSM");
    const Bytes old = Pattern(8192, 5);
    WriteBytes(save, old);
    Road road(state.Path());
    ASSERT_TRUE(road.Load(save));
    // The history's folders there already, so that only the copies are synced.
    const auto folder = road.history.FolderOf(save);
    ASSERT_TRUE(folder);
    fs::create_directories(*folder);
    testsupport::SyncRecorder syncs;
    const auto never = [](const std::string&, const std::string&, unsigned) {
        return platform::IDNO;
    };
    const auto failing = [] { throw platform::EConvertError("not a number"); };
    EXPECT_THROW(static_cast<void>(road.writer.Write(never, failing)), platform::EConvertError);
    EXPECT_EQ(ReadBytes(save), old);
    EXPECT_FALSE(fs::exists(files.File("SAVE1.BAK")));
    EXPECT_TRUE(road.Copies(save).empty());
    EXPECT_EQ(testsupport::EntryCount(files.Path()), 1u) << "no new file of the save left behind";
    EXPECT_EQ(syncs.FileSyncs(), 0) << "no copy made";
    EXPECT_EQ(syncs.FolderSyncs(), 0);
    EXPECT_EQ(syncs.Renames(), 0);
    EXPECT_FALSE(road.writer.ImageChanged());
    EXPECT_EQ(road.Write().outcome, WriteOutcome::Written) << "and the next write goes through";
    EXPECT_EQ(ReadBytes(save), Edited(old));
}

// A save whose .BAK would be the save itself gets none; its copy is in the
// history, and the written text says so.
TEST(WriteRoadTest, ASaveNamedLikeItsBackUpGetsNoBackUpFile) {
    TempDir files;
    TempDir state;
    const std::string save = files.File("self.BAK");
    const Bytes old = Pattern(4096, 8);
    WriteBytes(save, old);
    Road road(state.Path());
    ASSERT_TRUE(road.Load(save));
    const app::WriteResult result = road.Write();
    EXPECT_EQ(result.outcome, WriteOutcome::Written);
    EXPECT_FALSE(result.backUpMade);
    EXPECT_EQ(result.note, ".BAK ファイルは作成できませんでした。"
                           "書き換える前のデータはバックアップ履歴にあります。");
    EXPECT_EQ(ReadBytes(save), Edited(old));
    EXPECT_EQ(road.Copies(save), std::vector<Bytes>{old});
}

} // namespace

namespace {

// The version number another program writes into its saves.
std::uint32_t VersionOf(const Bytes& bytes) {
    std::uint32_t version = 0;
    for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i) {
        version |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    }
    return version;
}

// A program that rewrites the save in a tight loop while the editor writes
// it, each version replacing the last by rename: whichever version lay at the
// name when the editor's file took its place is in the .BAK or the history,
// and a version written after that is the save. Never one lost between.
TEST(WriteRoadTest, AProgramRewritingTheSaveInATightLoopLosesNoVersion) {
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir files;
        TempDir state;
        const std::string save = files.File("SAVE1.RSM");
        const Bytes first = Pattern(16384, 1);
        WriteBytes(save, first);
        Road road(state.Path());
        ASSERT_TRUE(road.Load(save));
        const Bytes ours = Edited(first);

        std::atomic<bool> stop{false};
        std::atomic<std::uint32_t> last{0};
        std::thread other([&] {
            for (std::uint32_t version = 1; !stop.load(); ++version) {
                Bytes bytes = Pattern(16384, static_cast<std::uint8_t>(version));
                for (std::size_t i = 0; i < 4; ++i) {
                    bytes[i] = static_cast<std::uint8_t>(version >> (8 * i));
                }
                const std::string temp = save + ".other";
                WriteBytes(temp, bytes);
                if (::rename(temp.c_str(), save.c_str()) != 0) {
                    return;
                }
                last = version;
                if (ReadBytes(save) == ours) {
                    return; // the editor's file came after this version
                }
                std::this_thread::sleep_for(std::chrono::microseconds(400 * (version % 7)));
            }
        });
        for (int wait = 0; last.load() == 0 && wait < 10000; ++wait) {
            std::this_thread::sleep_for(1ms); // the other program is under way first
        }
        // はい to every question: the editor keeps trying until one road sees
        // no change between its read and its rename (いいえ after many).
        const app::WriteResult result = road.Write(std::deque<int>(100, platform::IDYES));
        stop = true;
        other.join();
        ASSERT_NE(last.load(), 0u) << "the other program wrote";

        const Bytes now = ReadBytes(save);
        bool kept = VersionOf(now) == last.load() && now != ours;
        if (fs::exists(files.File("SAVE1.BAK"))) {
            kept = kept || VersionOf(ReadBytes(files.File("SAVE1.BAK"))) == last.load();
        }
        for (const Bytes& copy : road.Copies(save)) {
            kept = kept || (copy != first && VersionOf(copy) == last.load());
        }
        EXPECT_TRUE(kept) << "version " << last.load() << " lost; outcome "
                          << ::testing::PrintToString(result.outcome);
    }
}

} // namespace

namespace {

// An in-place write that fails after it has begun (the file system fills up)
// says so and that the backup holds the save as it was; nothing is called
// written.
TEST(WriteRoadTest, AnInPlaceWriteThatFailsMidwaySaysTheBackUpHoldsTheSave) {
    if (!testsupport::RunningAsRoot()) {
        GTEST_SKIP() << "needs root to mount a tiny file system and drop to another user";
    }
    TempDir files;
    TempDir state;
    const std::string folder = files.File("game");
    fs::create_directory(folder);
    // Room for the save, not for the larger image; no new file may be made.
    const testsupport::TinyTmpfs tmpfs(folder, std::size_t{64} * 1024, 0555);
    ASSERT_TRUE(tmpfs.Mounted()) << tmpfs.Error();
    const std::string save = folder + "/SAVE1.RSM";
    const Bytes old = Pattern(std::size_t{40} * 1024, 5);
    WriteBytes(save, old);
    Road road(state.Path());
    for (const std::string& path : {files.Path(), state.Path(), road.lockHome.Path(), save}) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    ASSERT_TRUE(road.Load(save));
    // Edited into a larger image than the file system can take.
    WriteBytes(state.File("image.bin"), Pattern(std::size_t{96} * 1024, 6));
    road.dump.SetFileName(state.File("image.bin"));
    ASSERT_TRUE(road.dump.LoadFile());
    road.dump.SetFileName(save);
    const std::string expected = "ﾌｧｲﾙ " + save +
                                 " の書き込みに失敗しました。書き換える前のデータはバックアップから"
                                 "戻せます。";
    const auto outcome = testsupport::RunUnprivileged(
        [&] {
            const app::WriteResult written = road.WriteLockedInLockHome();
            if (written.outcome != WriteOutcome::Failed) {
                return 1;
            }
            return written.message == expected && written.error == ENOSPC ? 0 : 2;
        },
        20s, 3);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.exitCode, 0) << "1: another outcome, 2: another text or reason, 3: no drop";
    GiveBackToRoot(state.Path());
    EXPECT_EQ(road.Copies(save), std::vector<Bytes>{old}) << "the save as it was, in the history";
}

} // namespace

namespace {

const std::string kChangedQuestion = " は読み込んだ後にほかのプログラムによって変更されています。"
                                     "上書きしますか？";

// The question asked about save when another program changed it.
std::string ChangedQuestionOf(const std::string& save) {
    return std::string("ファイル ").append(save).append(kChangedQuestion);
}

// Another program writes the save at the very moment of the rename: right
// before the exchange (a same-size rewrite that keeps the time, or a file
// renamed over it), or, where the file system has no exchange, right before
// the save is moved aside. Its version is never lost: it lies at the save's
// name when the question comes, and without an exchange it is in the history
// too; いいえ writes nothing more, はい starts over and copies it first.
TEST(WriteRoadTest, AVersionWrittenAtTheRenameStaysAndIsAskedAbout) {
    struct Writer {
        const char* name;
        std::function<void(const std::string& save, const Bytes& theirs)> write;
    };
    const Writer writers[] = {
        {"rewritten in place, same size, time set back",
         [](const std::string& save, const Bytes&) { ChangeOneByteKeepingTheTime(save, 77); }},
        {"replaced by rename",
         [](const std::string& save, const Bytes& theirs) {
             WriteBytes(save + ".other", theirs);
             ASSERT_EQ(::rename((save + ".other").c_str(), save.c_str()), 0);
         }},
    };
    const Bytes old = Pattern(8192, 3);
    for (const bool exchange : {true, false}) {
        for (const auto& w : writers) {
            for (const int answer : {platform::IDNO, platform::IDYES}) {
                SCOPED_TRACE(std::string(exchange ? "exchange, " : "no exchange, ") + w.name +
                             (answer == platform::IDYES ? ", はい" : ", いいえ"));
                TempDir files;
                TempDir state;
                const std::string save = files.File("SAVE1.RSM");
                WriteBytes(save, old);
                Road road(state.Path());
                ASSERT_TRUE(road.Load(save));
                testsupport::SyncRecorder syncs;
                if (!exchange) {
                    syncs.FailExchanges();
                }
                Bytes theirs;
                syncs.BeforeNextRenameOnto("SAVE1.RSM", [&] {
                    w.write(save, Pattern(8192, 9));
                    theirs = ReadBytes(save);
                });
                const app::WriteResult result = road.Write({answer});
                ASSERT_FALSE(theirs.empty()) << "the other program wrote at the rename";
                ASSERT_NE(theirs, old);

                ASSERT_EQ(road.asked.size(), 1u) << "asked once, after the rename";
                EXPECT_EQ(road.asked[0].text, ChangedQuestionOf(save));
                if (answer == platform::IDNO) {
                    EXPECT_EQ(result.outcome, WriteOutcome::Declined);
                    EXPECT_EQ(ReadBytes(save), theirs) << "their version at the save's name";
                    EXPECT_EQ(ReadBytes(files.File("SAVE1.BAK")), old);
                    const std::vector<Bytes> kept =
                        exchange ? std::vector<Bytes>{old} : std::vector<Bytes>{old, theirs};
                    EXPECT_EQ(road.Copies(save), kept);
                } else {
                    EXPECT_EQ(result.outcome, WriteOutcome::Written);
                    EXPECT_EQ(ReadBytes(save), Edited(old));
                    EXPECT_EQ(ReadBytes(files.File("SAVE1.BAK")), theirs) << "copied first";
                    EXPECT_EQ(road.Copies(save), (std::vector<Bytes>{old, theirs}))
                        << "each version once";
                }
                EXPECT_EQ(testsupport::EntryCount(files.Path()), 2u)
                    << "no new file and no aside name left behind";
            }
        }
    }
}

// A save with several hard links is written in place, once both copies are
// made: every name holds the new content, and the copies hold the old one.
TEST(WriteRoadTest, ASaveWithSeveralNamesIsWrittenUnderEveryName) {
    struct Case {
        const char* name;
        const char* otherName; // in the files folder
    };
    const Case cases[] = {
        {"another name beside it", "SAVE9.RSM"},
        {"another name in another folder", "other/SAVE1.RSM"},
    };
    const Bytes old = Pattern(8192, 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir files;
        TempDir state;
        const std::string save = files.File("SAVE1.RSM");
        const std::string other = files.File(c.otherName);
        fs::create_directories(fs::path(other).parent_path());
        WriteBytes(save, old);
        ASSERT_EQ(::link(save.c_str(), other.c_str()), 0);
        struct stat before {};
        ASSERT_EQ(::stat(save.c_str(), &before), 0);
        Road road(state.Path());
        ASSERT_TRUE(road.Load(save));

        const app::WriteResult result = road.Write();
        EXPECT_EQ(result.outcome, WriteOutcome::Written);
        EXPECT_EQ(result.message, "データを書き換えました。");
        EXPECT_TRUE(road.asked.empty());
        EXPECT_EQ(ReadBytes(save), Edited(old));
        EXPECT_EQ(ReadBytes(other), Edited(old)) << "the other name holds the new content too";
        struct stat after {};
        ASSERT_EQ(::stat(save.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
        EXPECT_EQ(after.st_nlink, 2u);
        EXPECT_EQ(ReadBytes(files.File("SAVE1.BAK")), old);
        EXPECT_EQ(road.Copies(save), std::vector<Bytes>{old});
        road.ChangeImage();
        EXPECT_EQ(road.Write().outcome, WriteOutcome::Written) << "remembered as written";
        EXPECT_TRUE(road.asked.empty());
    }
}

// The last look at the save fails (an I/O error, a permission taken away):
// neither a changed file nor one that cannot be made. Nothing is asked, the
// save is as it was, and the open text says why.
TEST(WriteRoadTest, ALastLookThatFailsWritesNothingAndSaysTheSaveCannotBeOpened) {
    struct Case {
        const char* name;
        bool exchange;
        bool hardLinked; // written in place
    };
    const Case cases[] = {
        {"before the exchange", true, false},
        {"before the move aside", false, false},
        {"before the in-place write", true, true},
    };
    const Bytes old = Pattern(8192, 5);
    for (const auto& c : cases) {
        for (const int failure : {EIO, EACCES}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::strerror(failure));
            TempDir files;
            TempDir state;
            const std::string save = files.File("SAVE1.RSM");
            WriteBytes(save, old);
            if (c.hardLinked) {
                ASSERT_EQ(::link(save.c_str(), files.File("SAVE9.RSM").c_str()), 0);
            }
            Road road(state.Path());
            ASSERT_TRUE(road.Load(save));
            app::WriteResult result;
            {
                testsupport::SyncRecorder syncs;
                if (!c.exchange) {
                    syncs.FailExchanges();
                }
                // The last look comes after the last sync before it: the
                // save's own, or the history copy's for an in-place write.
                const auto fail = [&] { syncs.FailLooksAt("SAVE1.RSM", failure); };
                syncs.BeforeNextFileSync([&] {
                    syncs.BeforeNextFileSync([&] {
                        if (c.hardLinked) {
                            fail();
                            return;
                        }
                        syncs.BeforeNextFileSync(fail);
                    });
                });
                result = road.Write({platform::IDYES, platform::IDYES});
            }
            EXPECT_EQ(result.outcome, WriteOutcome::Failed);
            EXPECT_EQ(result.message, "ﾌｧｲﾙ " + save + " は開けません");
            EXPECT_EQ(result.error, failure);
            EXPECT_TRUE(road.asked.empty());
            EXPECT_EQ(ReadBytes(save), old) << "the save untouched";
            if (c.hardLinked) {
                EXPECT_EQ(ReadBytes(files.File("SAVE9.RSM")), old);
            }
            EXPECT_EQ(testsupport::EntryCount(files.Path()), c.hardLinked ? 3u : 2u)
                << "the save, its .BAK (and its other name): no new file, no aside name";
        }
    }
}

class FuseRoadTest : public ::testing::TestWithParam<testsupport::FuseKind> {};

// Saves on file systems without an exchange, as players keep them on a
// stick or a Windows partition: written, with the copies, whatever modes the
// file system cannot keep; a version another program writes at the rename is
// met there too, kept in the history and asked about.
TEST_P(FuseRoadTest, SavesOnFileSystemsWithoutAnExchangeAreWrittenAndKeepEveryVersion) {
    const testsupport::FuseVolume volume(GetParam());
    if (!volume.Mounted()) {
        GTEST_SKIP() << volume.Error();
    }
    TempDir state;
    const std::string save = volume.File("SAVE1.RSM");
    const Bytes old = Pattern(8192, 6);
    WriteBytes(save, old);
    ::chmod(save.c_str(), 0644); // where the file system takes it at all
    Road road(state.Path());
    ASSERT_TRUE(road.Load(save));

    const app::WriteResult written = road.Write();
    EXPECT_EQ(written.outcome, WriteOutcome::Written) << written.message;
    EXPECT_TRUE(written.backUpMade);
    EXPECT_EQ(ReadBytes(save), Edited(old));
    EXPECT_EQ(ReadBytes(volume.File("SAVE1.BAK")), old);
    EXPECT_EQ(road.Copies(save), std::vector<Bytes>{old});
    EXPECT_EQ(testsupport::EntryCount(volume.Path()), 2u) << "nothing left beside them";

    // Edited again; another program rewrites the save in place at the rename.
    road.dump.SetOffset(0);
    road.dump.WriteLong(7, 0);
    const Bytes theirs = Pattern(8192, 8);
    testsupport::SyncRecorder syncs;
    syncs.BeforeNextRenameOnto("SAVE1.RSM", [&] { testsupport::RewriteInPlace(save, theirs); });
    const app::WriteResult changed = road.Write({platform::IDNO});
    EXPECT_EQ(changed.outcome, WriteOutcome::Declined);
    ASSERT_EQ(road.asked.size(), 1u);
    EXPECT_EQ(road.asked[0].text, ChangedQuestionOf(save));
    EXPECT_EQ(ReadBytes(save), theirs) << "their version at the save's name";
    EXPECT_EQ(road.Copies(save), (std::vector<Bytes>{old, Edited(old), theirs}));
    EXPECT_EQ(testsupport::EntryCount(volume.Path()), 2u) << "no aside name left behind";
}

INSTANTIATE_TEST_SUITE_P(Kinds, FuseRoadTest,
                         ::testing::Values(testsupport::FuseKind::Fat, testsupport::FuseKind::Exfat,
                                           testsupport::FuseKind::Ntfs),
                         [](const ::testing::TestParamInfo<testsupport::FuseKind>& kind) {
                             return std::string(testsupport::TestNameOf(kind.param));
                         });

// A write killed between its two renames (where the file system has no
// exchange) leaves the save under its aside name and none at its own: the
// next write, restore or load brings it back before it reads.
TEST(WriteRoadTest, AWriteKilledBetweenItsTwoRenamesLosesNoSave) {
    constexpr int kKilled = 42;
    struct Case {
        const char* name;
        std::function<void(Road& road, const std::string& save, const Bytes& old)> next;
    };
    const Case cases[] = {
        {"a write",
         [](Road& road, const std::string& save, const Bytes& old) {
             EXPECT_EQ(road.Write().outcome, WriteOutcome::Written);
             EXPECT_TRUE(road.asked.empty()) << "the save as loaded";
             EXPECT_EQ(ReadBytes(save), Edited(old));
         }},
        {"a restore of the .BAK",
         [](Road& road, const std::string& save, const Bytes& old) {
             EXPECT_EQ(app::RestoreCopy(road.history, save, std::string(app::kBackUpFileId)),
                       app::RestoreResult::Restored);
             EXPECT_EQ(ReadBytes(save), old);
         }},
        {"a load",
         [](Road& road, const std::string& save, const Bytes& old) {
             ASSERT_TRUE(road.Load(save));
             EXPECT_EQ(
                 Bytes(road.dump.ImageBytes(), road.dump.ImageBytes() + road.dump.GetImageSize()),
                 old);
         }},
    };
    // Long enough to be restored from.
    const Bytes old = Pattern(static_cast<std::size_t>(app::kMinimumSaveSize) + 100, 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir files;
        TempDir state;
        const std::string save = files.File("SAVE1.RSM");
        const std::string aside = files.File(platform::files::AsideName("SAVE1.RSM"));
        WriteBytes(save, old);
        Road road(state.Path());
        ASSERT_TRUE(road.Load(save));
        const auto killed = testsupport::RunInChild(
            [&] {
                testsupport::SyncRecorder syncs;
                syncs.FailExchanges();
                syncs.BeforeNextRenameOnto(platform::files::AsideName("SAVE1.RSM"), [&] {
                    syncs.BeforeNextRenameOnto("SAVE1.RSM", [] { ::_exit(kKilled); });
                });
                static_cast<void>(road.Write());
                return 0;
            },
            20s);
        ASSERT_FALSE(killed.timedOut);
        ASSERT_EQ(killed.exitCode, kKilled) << "killed between the two renames";
        ASSERT_FALSE(fs::exists(save)) << "the save's name is free";
        ASSERT_EQ(ReadBytes(aside), old) << "the save under its aside name";

        c.next(road, save, old);
        EXPECT_TRUE(fs::exists(save));
        EXPECT_FALSE(fs::exists(aside)) << "brought back";
    }
}

// ---- The amounts the player changed, put into the file as another program
// left it; and writes that would change nothing.

// A whole save (every slot inside it), its amounts 1000, 2000, 3000 and 4000.
Bytes WholeSave(std::uint8_t seed) {
    Bytes bytes = Pattern(static_cast<std::size_t>(app::kMinimumSaveSize) + 300, seed);
    for (std::size_t slot = 0; slot < app::kSlotPositions.size(); ++slot) {
        testsupport::PutLong(bytes, static_cast<std::size_t>(app::kSlotPositions[slot]),
                             static_cast<std::int32_t>(1000 * (slot + 1)));
    }
    return bytes;
}

Bytes WithAmount(Bytes bytes, std::size_t slot, std::int32_t value) {
    testsupport::PutLong(bytes, static_cast<std::size_t>(app::kSlotPositions[slot]), value);
    return bytes;
}

// The player's edits: the first company's amount stored in the image before
// the write (by a change of tab), the third's stored by the write (the
// amount still in the field).
constexpr std::int32_t kStoredBefore = 111;
constexpr std::int32_t kInTheField = 333;
void EditBeforeTheWrite(Road& road) {
    app::WriteSlot(road.dump, 0, kStoredBefore);
}
std::function<void()> TheFieldsEdit(Road& road) {
    return [&road] { app::WriteSlot(road.dump, 2, kInTheField); };
}
Bytes WithThePlayersEdits(Bytes bytes) {
    return WithAmount(WithAmount(std::move(bytes), 0, kStoredBefore), 2, kInTheField);
}

// What the game saved meanwhile: other bytes, the amount of a company the
// player left alone, and the amount of one the player changed too.
Bytes GameSaved(const Bytes& loaded, std::uint8_t round) {
    Bytes game = loaded;
    game[10] ^= round;
    game[game.size() - 1] ^= round;
    game = WithAmount(std::move(game), 1, 900 + round);
    return WithAmount(std::move(game), 2, 500 + round);
}

// Saves by rename, as a game writes its save anew.
void SaveByRename(const std::string& save, const Bytes& bytes) {
    WriteBytes(save + ".game", bytes);
    ASSERT_EQ(::rename((save + ".game").c_str(), save.c_str()), 0);
}

Bytes ImageOf(const Road& road) {
    return {road.dump.ImageBytes(), road.dump.ImageBytes() + road.dump.GetImageSize()};
}

std::string AmountsQuestionOf(const std::string& save) {
    return "ファイル " + save +
           " は読み込んだ後にほかのプログラムによって変更されています。\n"
           "変更した所持金だけを今のファイルに書き込みますか？";
}

ino_t InodeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

using Answer = app::ChangedFileAnswer;

std::string NameOf(Answer answer) {
    switch (answer) {
    case Answer::WriteAmounts:
        return "所持金だけ書き込む";
    case Answer::WriteLoaded:
        return "読み込んだ内容で上書き";
    case Answer::Cancel:
        return "キャンセル";
    }
    return "?";
}

// The game saved between the load and the write: asked with three answers;
// only the changed amounts go into the game's file, or the image as loaded
// replaces it, or nothing is written. The copies hold the game's file.
TEST(AmountsOnlyTest, EachAnswerToASaveTheGameChangedDoesWhatItSays) {
    struct Game {
        const char* name;
        std::size_t grownBy;
    };
    const Game games[] = {{"the same size", 0}, {"grown", 5000}};
    const Bytes loaded = WholeSave(3);
    for (const auto& g : games) {
        for (const Answer answer : {Answer::WriteAmounts, Answer::WriteLoaded, Answer::Cancel}) {
            SCOPED_TRACE(std::string(g.name) + ", " + NameOf(answer));
            TempDir files;
            TempDir state;
            const std::string save = files.File("SAVE1.RSM");
            WriteBytes(save, loaded);
            Road road(state.Path());
            ASSERT_TRUE(road.Load(save));
            road.AnswerChangedFile({answer});
            EditBeforeTheWrite(road);
            Bytes game = GameSaved(loaded, 1);
            game.resize(game.size() + g.grownBy, 0x5A);
            WriteBytes(save, game);

            const app::WriteResult result = road.WriteStoring(TheFieldsEdit(road));
            ASSERT_EQ(road.asked.size(), 1u) << "asked once, with three answers";
            EXPECT_EQ(road.asked[0].text, AmountsQuestionOf(save));
            EXPECT_EQ(road.asked[0].caption, "上書き確認");
            EXPECT_EQ(road.asked[0].flags, 0u) << "not the question of はい or いいえ";
            if (answer == Answer::Cancel) {
                EXPECT_EQ(result.outcome, WriteOutcome::Declined);
                EXPECT_EQ(result.message, "");
                EXPECT_EQ(ReadBytes(save), game) << "the game's file stays";
                EXPECT_FALSE(fs::exists(files.File("SAVE1.BAK")));
                EXPECT_TRUE(road.Copies(save).empty());
                EXPECT_FALSE(result.imageReplaced);
                EXPECT_EQ(ImageOf(road), WithThePlayersEdits(loaded));
                EXPECT_TRUE(road.writer.ImageChanged()) << "the edits still wait";
                continue;
            }
            const Bytes expected = answer == Answer::WriteAmounts ? WithThePlayersEdits(game)
                                                                  : WithThePlayersEdits(loaded);
            EXPECT_EQ(result.outcome, WriteOutcome::Written);
            EXPECT_EQ(result.message, "データを書き換えました。");
            EXPECT_EQ(ReadBytes(save), expected);
            EXPECT_EQ(ReadBytes(files.File("SAVE1.BAK")), game);
            EXPECT_EQ(road.Copies(save), std::vector<Bytes>{game});
            EXPECT_EQ(result.imageReplaced, answer == Answer::WriteAmounts);
            EXPECT_EQ(ImageOf(road), expected) << "the image holds the file written";
            EXPECT_FALSE(road.writer.ImageChanged());
            ASSERT_TRUE(road.writer.Remembered());
            EXPECT_EQ(road.writer.Remembered()->hash,
                      app::ContentHash(expected.data(), expected.size()));
            EXPECT_EQ(road.writer.Remembered()->inode, InodeOf(save));

            // The file written is the one remembered: the next edit goes in
            // without a question, and keeps what the image now holds.
            road.ChangeImage();
            EXPECT_EQ(road.Write().outcome, WriteOutcome::Written);
            EXPECT_TRUE(road.asked.empty());
            const auto amounts = app::ReadSaveSlots(save).amounts;
            ASSERT_TRUE(amounts);
            EXPECT_EQ(*amounts,
                      (app::SlotAmounts{kStoredBefore, answer == Answer::WriteAmounts ? 901 : 2000,
                                        kInTheField, 4000}));
        }
    }
}

// The game saves again right before the exchange: the same question again,
// and the answer goes to the newest file, copied first; an earlier answer
// does not stand for it.
TEST(AmountsOnlyTest, AChangeAtTheLastLookAsksAgainAndTheAnswerTakesTheNewestFile) {
    struct When {
        const char* name;
        bool before; // the game saved before the write too, answered 所持金だけ書き込む
    };
    const When whens[] = {{"only at the last look", false},
                          {"before the write and at the last look", true}};
    const Bytes loaded = WholeSave(4);
    const Bytes first = GameSaved(loaded, 1);
    const Bytes second = GameSaved(loaded, 2);
    for (const auto& w : whens) {
        for (const Answer answer : {Answer::WriteAmounts, Answer::WriteLoaded, Answer::Cancel}) {
            SCOPED_TRACE(std::string(w.name) + ", " + NameOf(answer));
            TempDir files;
            TempDir state;
            const std::string save = files.File("SAVE1.RSM");
            WriteBytes(save, loaded);
            Road road(state.Path());
            ASSERT_TRUE(road.Load(save));
            if (w.before) {
                road.AnswerChangedFile({Answer::WriteAmounts, answer});
                WriteBytes(save, first);
            } else {
                road.AnswerChangedFile({answer});
            }
            const Bytes copiedFirst = w.before ? first : loaded;
            EditBeforeTheWrite(road);
            testsupport::SyncRecorder syncs;
            bool saved = false;
            syncs.BeforeNextRenameOnto("SAVE1.RSM", [&] {
                SaveByRename(save, second);
                saved = true;
            });

            const app::WriteResult result = road.WriteStoring(TheFieldsEdit(road));
            ASSERT_TRUE(saved) << "the game saved right before the exchange";
            ASSERT_EQ(road.asked.size(), w.before ? 2u : 1u);
            for (const auto& question : road.asked) {
                EXPECT_EQ(question.text, AmountsQuestionOf(save));
            }
            EXPECT_EQ(testsupport::EntryCount(files.Path()), 2u) << "nothing left behind";
            if (answer == Answer::Cancel) {
                EXPECT_EQ(result.outcome, WriteOutcome::Declined);
                EXPECT_EQ(ReadBytes(save), second) << "the game's newest file stays";
                EXPECT_EQ(ReadBytes(files.File("SAVE1.BAK")), copiedFirst);
                EXPECT_EQ(road.Copies(save), std::vector<Bytes>{copiedFirst});
                EXPECT_EQ(ImageOf(road), WithThePlayersEdits(loaded));
                continue;
            }
            const Bytes expected = answer == Answer::WriteAmounts ? WithThePlayersEdits(second)
                                                                  : WithThePlayersEdits(loaded);
            EXPECT_EQ(result.outcome, WriteOutcome::Written);
            EXPECT_EQ(ReadBytes(save), expected);
            EXPECT_EQ(ReadBytes(files.File("SAVE1.BAK")), second) << "copied first";
            EXPECT_EQ(road.Copies(save), (std::vector<Bytes>{copiedFirst, second}));
            EXPECT_EQ(ImageOf(road), expected);
            EXPECT_EQ(result.imageReplaced, answer == Answer::WriteAmounts);
        }
    }
}

// Amounts go only into a file the load would take: one too short for the
// slots gets none and stays, while the image as loaded may still replace it.
TEST(AmountsOnlyTest, AChangedFileTooShortForASaveGetsNoAmounts) {
    const Bytes loaded = WholeSave(5);
    const Bytes shortFile = Pattern(1000, 9);
    for (const Answer answer : {Answer::WriteAmounts, Answer::WriteLoaded}) {
        SCOPED_TRACE(NameOf(answer));
        TempDir files;
        TempDir state;
        const std::string save = files.File("SAVE1.RSM");
        WriteBytes(save, loaded);
        Road road(state.Path());
        ASSERT_TRUE(road.Load(save));
        road.AnswerChangedFile({answer});
        EditBeforeTheWrite(road);
        WriteBytes(save, shortFile);

        const app::WriteResult result = road.WriteStoring(TheFieldsEdit(road));
        ASSERT_EQ(road.asked.size(), 1u);
        if (answer == Answer::WriteAmounts) {
            EXPECT_EQ(result.outcome, WriteOutcome::Failed);
            EXPECT_EQ(result.message,
                      "ファイル " + save + " はセーブデータではありません（サイズが足りません）。");
            EXPECT_EQ(ReadBytes(save), shortFile);
            EXPECT_FALSE(fs::exists(files.File("SAVE1.BAK")));
            EXPECT_TRUE(road.Copies(save).empty());
            EXPECT_EQ(ImageOf(road), WithThePlayersEdits(loaded));
            EXPECT_TRUE(road.writer.ImageChanged());
        } else {
            EXPECT_EQ(result.outcome, WriteOutcome::Written);
            EXPECT_EQ(ReadBytes(save), WithThePlayersEdits(loaded));
            EXPECT_EQ(road.Copies(save), std::vector<Bytes>{shortFile});
        }
    }
}

// A write whose image the file holds already, byte for byte, makes no copy
// and writes nothing: no sync, no rename, the same file, the .BAK as it was.
TEST(UnchangedWriteTest, AWriteThatChangesNothingCopiesAndWritesNothing) {
    struct Case {
        const char* name;
        // Done after the load, before the write; gives the edit the write stores.
        std::function<std::function<void()>(Road& road, const std::string& save)> before;
        std::size_t asks;
        bool imageReplaced;
    };
    const Bytes loaded = WholeSave(6);
    const Case cases[] = {
        {"nothing edited", [](Road&, const std::string&) { return std::function<void()>(); }, 0,
         false},
        {"the field holds the amount loaded",
         [](Road& road, const std::string&) {
             return std::function<void()>([&road] { app::WriteSlot(road.dump, 0, 1000); });
         },
         0, false},
        {"an edit typed back",
         [](Road& road, const std::string&) {
             app::WriteSlot(road.dump, 0, 5);
             return std::function<void()>([&road] { app::WriteSlot(road.dump, 0, 1000); });
         },
         0, false},
        {"written already",
         [](Road& road, const std::string&) {
             auto edit = TheFieldsEdit(road);
             EXPECT_EQ(road.WriteStoring(edit).outcome, WriteOutcome::Written);
             return edit;
         },
         0, false},
        {"the game saved what the image holds",
         [&loaded](Road& road, const std::string& save) {
             EditBeforeTheWrite(road);
             SaveByRename(save, WithAmount(loaded, 0, kStoredBefore));
             return std::function<void()>();
         },
         0, false},
        {"only the amounts, which the game's file holds already",
         [&loaded](Road& road, const std::string& save) {
             road.AnswerChangedFile({Answer::WriteAmounts});
             EditBeforeTheWrite(road);
             SaveByRename(save, WithThePlayersEdits(GameSaved(loaded, 3)));
             return TheFieldsEdit(road);
         },
         1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir files;
        TempDir state;
        const std::string save = files.File("SAVE1.RSM");
        const std::string bak = files.File("SAVE1.BAK");
        WriteBytes(save, loaded);
        Road road(state.Path());
        ASSERT_TRUE(road.Load(save));
        const std::function<void()> edit = c.before(road, save);
        const Bytes onDisk = ReadBytes(save);
        const ino_t inode = InodeOf(save);
        const ino_t bakInode = InodeOf(bak);
        const Bytes bakBytes = fs::exists(bak) ? ReadBytes(bak) : Bytes{};
        const std::vector<Bytes> copies = road.Copies(save);
        const std::size_t entries = testsupport::EntryCount(files.Path());
        struct stat before {};
        ASSERT_EQ(::stat(save.c_str(), &before), 0);

        testsupport::SyncRecorder syncs;
        const app::WriteResult result = road.WriteStoring(edit, {platform::IDYES});
        EXPECT_EQ(result.outcome, WriteOutcome::Unchanged);
        EXPECT_EQ(result.message, "変更はありません。");
        EXPECT_EQ(road.asked.size(), c.asks);
        EXPECT_EQ(result.imageReplaced, c.imageReplaced);
        EXPECT_FALSE(result.backUpMade);
        EXPECT_FALSE(result.historyKept);
        EXPECT_EQ(syncs.FileSyncs(), 0);
        EXPECT_EQ(syncs.FolderSyncs(), 0);
        EXPECT_EQ(syncs.Renames(), 0);
        EXPECT_EQ(ReadBytes(save), onDisk);
        EXPECT_EQ(InodeOf(save), inode) << "the same file";
        struct stat after {};
        ASSERT_EQ(::stat(save.c_str(), &after), 0);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << "not written";
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(InodeOf(bak), bakInode) << "no .BAK turned over";
        EXPECT_EQ(fs::exists(bak) ? ReadBytes(bak) : Bytes{}, bakBytes);
        EXPECT_EQ(road.Copies(save), copies) << "no copy kept";
        EXPECT_EQ(testsupport::EntryCount(files.Path()), entries);
        EXPECT_EQ(ImageOf(road), onDisk);
        EXPECT_FALSE(road.writer.ImageChanged());
        // The file as it is now is the one remembered: the next edit is
        // written without a question.
        ASSERT_TRUE(road.writer.Remembered());
        EXPECT_EQ(road.writer.Remembered()->inode, inode);
        road.ChangeImage();
        EXPECT_EQ(road.Write().outcome, WriteOutcome::Written);
        EXPECT_TRUE(road.asked.empty());
    }
}

} // namespace
