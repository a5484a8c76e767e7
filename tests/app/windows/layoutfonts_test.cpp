// The font every control of the three windows ends with once it is built:
// family, character height in pixels, bold and italic, by objectName. A
// control the table does not name (Qt's own parts, a scroll bar, say) has its
// parent's font.
#include "Aboutman.h"
#include "HistoryBox.h"
#include "Unit1.h"
#include "backuphistory.h"
#include "forms.h"
#include "testfiles.h"

#include <QFont>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// Spelled with full-width letters, as the fonts themselves are named; the comparison is exact, so
// MS in plain letters would not match.
constexpr const char* kPGothic = "ＭＳ Ｐゴシック";
constexpr const char* kGothic = "ＭＳ ゴシック";

struct FontRow {
    // A name counts only within its window: Label1 is upright in Form1 and italic in frmAboutMan.
    const char* name;
    const char* family;
    int pixels;
    bool bold;
    bool italic;
};

struct WindowCase {
    const char* name;
    // The first row must be the window itself: the test reads it by front() and does not expect it
    // among the children.
    std::vector<FontRow> rows;
};

// The window first, then its controls.
const WindowCase kWindows[] = {
    {"Form1",
     {
         {"Form1", kPGothic, 12, false, false},
         {"GroupBox1", kPGothic, 15, true, false},
         {"TabControl1", kPGothic, 15, true, false},
         {"Label1", kPGothic, 15, true, false},
         {"Edit1", kPGothic, 15, true, false},
         {"Button1", kPGothic, 16, true, false},
         {"Button2", kPGothic, 16, true, false},
         {"Button3", kPGothic, 16, true, false},
         {"Button7", kPGothic, 16, true, false},
         {"Button4", kPGothic, 16, true, false},
         {"Button5", kPGothic, 16, true, false},
         {"Button6", kPGothic, 16, true, false},
         {"StatusBar1", kPGothic, 12, false, false},
     }},
    {"frmAboutMan",
     {
         {"frmAboutMan", kPGothic, 12, false, false},
         {"Panel1", kPGothic, 12, false, false},
         {"imgBack", kPGothic, 12, false, false},
         {"Image2", kPGothic, 12, false, false},
         {"Label1", kPGothic, 15, true, true},
         {"pbxView", kPGothic, 12, false, false},
         {"Button1", kPGothic, 12, false, false},
         {"Memo1", kGothic, 15, false, true},
     }},
    {"frmHistory",
     {
         {"frmHistory", kPGothic, 12, false, false},
         {"CopyList", kPGothic, 12, false, false},
         {"RestoreButton", kPGothic, 12, false, false},
         {"OpenFolderButton", kPGothic, 12, false, false},
         {"CloseButton", kPGothic, 12, false, false},
     }},
};

// Qt names some parts of its own controls ("qt_scrollarea_viewport"); the
// layouts name none that way.
bool IsQtPart(const QWidget& widget) {
    // An empty name counts as Qt's part, so a layout control left unnamed is held to its parent's
    // font and not reported as unknown.
    return widget.objectName().isEmpty() || widget.objectName().startsWith(QStringLiteral("qt_"));
}

void ExpectFont(const QWidget& widget, const char* family, int pixels, bool bold, bool italic) {
    const QFont& font = widget.font();
    EXPECT_EQ(font.family().toStdString(), family);
    // pixelSize() is -1 for a font set in points, so this also demands a size given in pixels.
    EXPECT_EQ(font.pixelSize(), pixels);
    EXPECT_EQ(font.bold(), bold);
    EXPECT_EQ(font.italic(), italic);
}

// Every control below widget: a named one as its row says, Qt's parts as
// their parent; seen collects the names met.
void ExpectTree(const QWidget& widget, const std::vector<FontRow>& rows,
                std::set<std::string>& seen) {
    // children() gives direct children only, layouts and other non-widgets among them; the call at
    // the loop's end goes deeper with the control as the new parent.
    for (const QObject* child : widget.children()) {
        const auto* control = qobject_cast<const QWidget*>(child);
        if (control == nullptr) {
            continue;
        }
        const std::string name = control->objectName().toStdString();
        SCOPED_TRACE(name.empty() ? std::string(control->metaObject()->className()) : name);
        if (IsQtPart(*control)) {
            // widget's own font was checked one level up, so equality with it carries down to
            // parts inside parts.
            const QFont& parent = widget.font();
            ExpectFont(*control, parent.family().toUtf8().constData(), parent.pixelSize(),
                       parent.bold(), parent.italic());
        } else {
            const FontRow* row = nullptr;
            for (const FontRow& candidate : rows) {
                row = name == candidate.name ? &candidate : row;
            }
            // ASSERT leaves this level at the first unknown control, so the siblings after it and
            // the controls below it stay unchecked; the callers go on.
            ASSERT_NE(row, nullptr) << "a control the table does not name";
            ExpectFont(*control, row->family, row->pixels, row->bold, row->italic);
            seen.insert(name);
        }
        ExpectTree(*control, rows, seen);
    }
}

class LayoutFontsTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetApplication(&application);
        application.CreateForm(app::Form1);
    }
    void TearDown() override {
        delete app::Form1;
        platform::SetApplication(nullptr);
    }

    // Builds the window of that name, owned by the main window where it is a
    // box.
    QWidget* Window(const std::string& name) {
        if (name == "Form1") {
            return app::Form1;
        }
        if (name == "frmAboutMan") {
            return new app::TfrmAboutMan(app::Form1);
        }
        // Any other name means the history box. Its save is a path in the temporary folder at
        // which the fixture writes no file.
        return new app::TfrmHistory(app::Form1, history, folder.File("SAVE1.RSM"), {});
    }

    TempDir folder;
    ScopedEnv configEnv{"XDG_CONFIG_HOME", folder.Path()};
    ScopedEnv stateEnv{"XDG_STATE_HOME", folder.Path()};
    platform::TApplication application{"/usr/bin/vcaredit"};
    // Comes after the two variables, so ForUser() runs when both already point at the temporary
    // folder.
    app::BackupHistory history = app::BackupHistory::ForUser();
};

TEST_F(LayoutFontsTest, EveryControlEndsWithItsLayoutFont) {
    // Form1 has to come first in the table: the boxes are its children, and walking its tree with
    // one alive would meet a control its rows do not name.
    for (const WindowCase& window : kWindows) {
        SCOPED_TRACE(window.name);
        QWidget* built = Window(window.name);
        ASSERT_NE(built, nullptr);
        ASSERT_EQ(built->objectName().toStdString(), window.name);
        const FontRow& own = window.rows.front();
        ExpectFont(*built, own.family, own.pixels, own.bold, own.italic);
        std::set<std::string> seen;
        ExpectTree(*built, window.rows, seen);
        for (const FontRow& row : window.rows) {
            // std::string makes this compare the text; two const char* would compare addresses.
            if (row.name != std::string(window.name)) {
                EXPECT_EQ(seen.count(row.name), 1U) << row.name << " is missing";
            }
        }
        if (built != app::Form1) {
            // Deleted so the next box is built under a Form1 that has no other box; Form1 itself
            // is left to TearDown.
            delete built;
        }
    }
}

} // namespace
