/*
 * Lets the user pick one file by list or by name, and keeps a file's bytes apart from the text
 * that shows them. SetFolder checks a folder, stores it in folder_ and has Fill rebuild model_ and
 * rows_ in the same order, so that a row number of the view leads to the bytes in rows_. Choosing
 * a row puts its name into the name edit through RowChosen. Activate and OpenTyped then either
 * move to a folder through SetFolder or store chosen_ and accept the dialog. Typed text counts as
 * the listed file only while it equals offeredText_; offeredName_ then supplies the bytes.
 */
#include "opendialog.h"

#include "filenames.h"
#include "folderlist.h"
#include "forms.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>

namespace platform {

namespace {

// The order is that of the header labels and of the items Fill appends; kColumns is their count,
// so a new column goes before it and into both places.
enum Column { kName, kSize, kType, kModified, kColumns };

// Bytes that are no UTF-8 turn into replacement characters, so the result can't be turned back
// into a file name. That is why rows_ and offeredName_ keep the bytes.
QString Q(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// "desc (a b)" -> "desc" and {"a", "b"}; a filter without patterns lists every file.
std::pair<QString, std::vector<std::string>> SplitFilter(const QString& filter) {
    // The last pair of parentheses holds the patterns, so a description may have its own: "Text
    // (old) (*.txt *.log)" gives "Text (old)" and {"*.txt", "*.log"}.
    const auto open = filter.lastIndexOf(QLatin1Char('('));
    const auto close = filter.lastIndexOf(QLatin1Char(')'));
    // lastIndexOf gives -1 for a missing bracket, so a lone "(" also ends here and stays part of
    // the description.
    if (open < 0 || close < open) {
        return {filter.trimmed(), {"*"}};
    }
    std::vector<std::string> patterns;
    for (const QString& pattern :
         filter.mid(open + 1, close - open - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        patterns.push_back(pattern.toStdString());
    }
    if (patterns.empty()) {
        patterns.emplace_back("*");
    }
    return {filter.left(open).trimmed(), patterns};
}

// The folder of path and its last part; a path without a folder lies in the working one.
std::pair<std::string, std::string> FolderAndName(const std::string& path) {
    // "/a.txt" gives "/" and "a.txt"; "/home/x/" gives "/home/x" and an empty name, with which the
    // dialog starts in the folder and offers nothing.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {files::WorkingFolder(), path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

} // namespace

TOpenFileDialog::TOpenFileDialog(QWidget* owner, const QStringList& nameFilters,
                                 const std::string& fileName)
    : QDialog(owner), folderEdit_(new QLineEdit(this)), upButton_(new QToolButton(this)),
      view_(new QTreeView(this)), model_(new QStandardItemModel(0, kColumns, this)),
      nameEdit_(new QLineEdit(this)), typeCombo_(new QComboBox(this)),
      buttons_(new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, this)) {
    setObjectName(QStringLiteral("OpenFileDialog"));
    setWindowTitle(QStringLiteral("開く"));
    folderEdit_->setObjectName(QStringLiteral("FolderEdit"));
    folderEdit_->setReadOnly(true);
    upButton_->setObjectName(QStringLiteral("UpButton"));
    upButton_->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
    upButton_->setToolTip(QStringLiteral("上のフォルダーへ"));
    view_->setObjectName(QStringLiteral("treeView"));
    nameEdit_->setObjectName(QStringLiteral("fileNameEdit"));
    typeCombo_->setObjectName(QStringLiteral("fileTypeCombo"));
    buttons_->setObjectName(QStringLiteral("buttonBox"));

    model_->setHorizontalHeaderLabels({QStringLiteral("名前"), QStringLiteral("サイズ"),
                                       QStringLiteral("種類"), QStringLiteral("更新日時")});
    view_->setModel(model_);
    view_->setRootIsDecorated(false);
    view_->setItemsExpandable(false);
    view_->setUniformRowHeights(true);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->header()->setStretchLastSection(false);
    view_->header()->setSectionResizeMode(kName, QHeaderView::Stretch);
    for (const int column : {kSize, kType, kModified}) {
        view_->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    // The filter sees keys before the tree view handles them; eventFilter depends on this for
    // Enter and Backspace.
    view_->installEventFilter(this);

    for (const QString& filter : nameFilters) {
        auto [description, patterns] = SplitFilter(filter);
        // The first item added makes the combo change its index. The signal is connected to Fill
        // further down, so Fill doesn't run while patterns_ still lacks the entry for it.
        typeCombo_->addItem(description);
        patterns_.push_back(std::move(patterns));
    }
    // patterns_ must hold at least one entry, since Fill limits its index to size() - 1.
    if (patterns_.empty()) {
        typeCombo_->addItem(QStringLiteral("すべてのファイル"));
        patterns_.push_back({"*"});
    }

    auto* nameLabel = new QLabel(QStringLiteral("ファイル名(&N):"), this);
    nameLabel->setBuddy(nameEdit_);
    auto* typeLabel = new QLabel(QStringLiteral("ファイルの種類(&T):"), this);
    typeLabel->setBuddy(typeCombo_);
    auto* folderLabel = new QLabel(QStringLiteral("場所:"), this);
    auto* layout = new QGridLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(folderEdit_, 1);
    top->addWidget(upButton_);
    layout->addWidget(folderLabel, 0, 0);
    layout->addLayout(top, 0, 1);
    layout->addWidget(view_, 1, 0, 1, 2);
    layout->addWidget(nameLabel, 2, 0);
    layout->addWidget(nameEdit_, 2, 1);
    layout->addWidget(typeLabel, 3, 0);
    layout->addWidget(typeCombo_, 3, 1);
    layout->addWidget(buttons_, 4, 0, 1, 2);
    // The button of Qt's own file dialog, in the words of Qt's catalogue.
    buttons_->button(QDialogButtonBox::Open)
        ->setText(QCoreApplication::translate("QFileDialog", "&Open"));
    buttons_->button(QDialogButtonBox::Open)->setDefault(true);
    resize(640, 420);
    KeepModalBoxReachable(*this);

    connect(buttons_, &QDialogButtonBox::accepted, this, [this] { OpenTyped(); });
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(upButton_, &QToolButton::clicked, this, [this] { GoUp(); });
    connect(typeCombo_, &QComboBox::currentIndexChanged, this, [this] { Fill(); });
    connect(view_, &QAbstractItemView::activated, this,
            [this](const QModelIndex& index) { Activate(index); });
    // The selection model belongs to the model set above; setModel makes a new one, so this
    // connection has to come after it.
    connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& index) { RowChosen(index); });
    const auto openWhenNamed = [this] {
        buttons_->button(QDialogButtonBox::Open)->setEnabled(!nameEdit_->text().isEmpty());
    };
    connect(nameEdit_, &QLineEdit::textChanged, this, openWhenNamed);
    // The edit is still empty and has sent no textChanged, so the button's first state is set by
    // hand.
    openWhenNamed();

    auto [folder, name] = fileName.empty() ? std::pair(files::WorkingFolder(), std::string())
                                           : FolderAndName(fileName);
    // The path is kept even when unreadable, so that InFolder can complete a typed name and GoUp
    // can look for a parent.
    if (!SetFolder(folder)) {
        folder_ = folder; // shown empty: nothing could be read there
        folderEdit_->setText(Q(files::ShownName(folder_)));
    }
    if (!name.empty()) {
        // Treated as if the list had offered it: when the text is left as it is, Open gives back
        // these bytes and not the shown form.
        offeredName_ = name;
        offeredText_ = Q(files::ShownName(name));
        nameEdit_->setText(offeredText_);
    }
    nameEdit_->setFocus();
}

TOpenFileDialog::~TOpenFileDialog() = default;

// "/" and "a" give "/a", "/usr" and "a" give "/usr/a"; an empty folder leaves the name alone.
std::string TOpenFileDialog::InFolder(const std::string& name) const {
    return folder_.empty() || folder_.back() == '/' ? folder_ + name : folder_ + "/" + name;
}

bool TOpenFileDialog::SetFolder(const std::string& folder) {
    // Both tests come before any member changes, which keeps the old folder and list intact on
    // failure. Fill reads the folder again for its entries.
    if (!files::IsFolder(folder) || !files::ListFolder(folder)) {
        return false;
    }
    folder_ = folder;
    // GoUp cuts at the last slash, so "/usr/lib/" must be kept as "/usr/lib", or going up would
    // lead to the same folder. The size test keeps "/" itself.
    while (folder_.size() > 1 && folder_.back() == '/') {
        folder_.pop_back();
    }
    folderEdit_->setText(Q(files::ShownName(folder_)));
    upButton_->setEnabled(folder_ != "/");
    Fill();
    return true;
}

void TOpenFileDialog::Fill() {
    // With all rows gone the current index becomes invalid, which RowChosen ignores; the name in
    // the edit therefore survives a change of folder or type.
    model_->removeRows(0, model_->rowCount());
    rows_.clear();
    const auto entries = files::ListFolder(folder_);
    if (!entries) {
        return;
    }
    // A combo without a current item reports -1, which is taken as the first filter.
    const auto filter = static_cast<std::size_t>(std::max(0, typeCombo_->currentIndex()));
    const std::vector<std::string>& patterns = patterns_[std::min(filter, patterns_.size() - 1)];
    struct Shown {
        // Points into entries, which must stay alive and unchanged until the rows are built.
        const files::FolderEntry* entry;
        QString name;
    };
    std::vector<Shown> shown;
    for (const files::FolderEntry& entry : *entries) {
        if (entry.name.front() == '.') {
            continue; // hidden, as file dialogs leave them
        }
        // Folders pass whatever the filter says, or the user couldn't walk through them to a
        // matching file.
        const bool listed =
            entry.folder || std::any_of(patterns.begin(), patterns.end(), [&](const auto& p) {
                return files::MatchesPattern(entry.name, p);
            });
        if (listed) {
            shown.push_back({&entry, Q(files::ShownName(entry.name))});
        }
    }
    // Folders first, each group by name as the locale sorts.
    std::sort(shown.begin(), shown.end(), [](const Shown& a, const Shown& b) {
        if (a.entry->folder != b.entry->folder) {
            return a.entry->folder;
        }
        return QString::localeAwareCompare(a.name, b.name) < 0;
    });
    const QLocale locale;
    for (const Shown& row : shown) {
        QList<QStandardItem*> items;
        auto* name = new QStandardItem(
            style()->standardIcon(row.entry->folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon),
            row.name);
        items.append(name);
        items.append(new QStandardItem(
            row.entry->folder ? QString() : locale.formattedDataSize(row.entry->size)));
        items.append(new QStandardItem(row.entry->folder
                                           ? QStringLiteral("フォルダー")
                                           : Q(files::TypeDescription(row.name.toStdString()))));
        items.append(new QStandardItem(locale.toString(
            QDateTime::fromMSecsSinceEpoch(row.entry->modifiedMs), QLocale::ShortFormat)));
        items[kSize]->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        model_->appendRow(items);
        // Must follow each appendRow, with no row skipped, as the row number is the only link
        // between the view and the bytes.
        rows_.push_back({row.entry->name, row.entry->folder});
    }
}

void TOpenFileDialog::RowChosen(const QModelIndex& index) {
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= rows_.size()) {
        return;
    }
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    if (row.folder) {
        return; // the name typed so far stays
    }
    offeredName_ = row.name;
    offeredText_ = model_->item(index.row(), kName)->text();
    nameEdit_->setText(offeredText_);
}

void TOpenFileDialog::Activate(const QModelIndex& index) {
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= rows_.size()) {
        return;
    }
    // A copy, because SetFolder leads to Fill, which clears rows_ and would leave a reference
    // dangling.
    const Row row = rows_[static_cast<std::size_t>(index.row())];
    if (row.folder) {
        if (!SetFolder(InFolder(row.name))) {
            QApplication::beep();
        }
        return;
    }
    // Stored before accept, whose listeners may ask for ChosenFile at once.
    chosen_ = InFolder(row.name);
    accept();
}

void TOpenFileDialog::OpenTyped() {
    const QString typed = nameEdit_->text();
    if (typed.isEmpty()) {
        return;
    }
    // The name the list offered stands for its own bytes; anything typed is UTF-8.
    std::string path;
    if (typed == offeredText_ && !offeredName_.empty()) {
        path = InFolder(offeredName_);
    } else {
        const std::string bytes = typed.toStdString();
        // A relative name belongs to the folder shown, not to the working one: in "/home/a",
        // "sub/x.txt" becomes "/home/a/sub/x.txt". front() has a character to read since empty
        // text returned above.
        path = bytes.front() == '/' ? bytes : InFolder(bytes);
    }
    if (files::IsFolder(path)) {
        if (SetFolder(path)) {
            // The offered bytes named an entry of the folder just left; kept, they could be joined
            // to the new one.
            nameEdit_->clear();
            offeredText_.clear();
            offeredName_.clear();
        } else {
            QApplication::beep();
        }
        return;
    }
    chosen_ = path;
    accept();
}

// "/usr/lib" leads to "/usr", and "/usr", whose only slash is at 0, to "/". A path without a slash
// has no parent to go to.
void TOpenFileDialog::GoUp() {
    const std::size_t slash = folder_.rfind('/');
    if (slash == std::string::npos || folder_ == "/") {
        return;
    }
    const std::string parent = slash == 0 ? "/" : folder_.substr(0, slash);
    if (!SetFolder(parent)) {
        QApplication::beep();
    }
}

bool TOpenFileDialog::eventFilter(QObject* watched, QEvent* event) {
    // Enter on the list acts on its row, as a double click does; the
    // dialog's default button is not pressed besides.
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (view_->currentIndex().isValid()) {
                Activate(view_->currentIndex());
            } else {
                // Without a current row Enter works like the Open button, on the name in the edit.
                OpenTyped();
            }
            return true;
        }
        // Goes up only from the list; the name edit isn't filtered, so Backspace still deletes
        // there.
        if (key->key() == Qt::Key_Backspace) {
            GoUp();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace platform
