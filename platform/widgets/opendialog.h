#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QComboBox;
class QDialogButtonBox;
class QLineEdit;
class QStandardItemModel;
class QToolButton;
class QTreeView;

namespace platform {

// The open-file dialog's window. It reads its folders itself, by the bytes of
// their names, so that it lists every file the folder holds (a name that is
// no UTF-8 included), shows each name as a person reads it and gives back
// the chosen file's bytes. A name that is typed is taken as UTF-8 and may
// name a file that does not exist; a folder's name, typed or activated in
// the list, opens that folder.
class TOpenFileDialog : public QDialog {
    Q_OBJECT
public:
    // nameFilters in Qt's form, "description (pattern pattern)"; fileName,
    // when given, chooses the folder to start in and the name to offer.
    TOpenFileDialog(QWidget* owner, const QStringList& nameFilters, const std::string& fileName);
    ~TOpenFileDialog() override;

    // Shows folder (bytes); false, and nothing changes, when it cannot be read.
    bool SetFolder(const std::string& folder);
    [[nodiscard]] const std::string& Folder() const noexcept { return folder_; }
    // The file chosen once the dialog was accepted; "" before.
    [[nodiscard]] const std::string& ChosenFile() const noexcept { return chosen_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row {
        std::string name; // bytes
        bool folder = false;
    };
    void Fill();
    void RowChosen(const QModelIndex& index);
    void Activate(const QModelIndex& index);
    void OpenTyped();
    void GoUp();
    [[nodiscard]] std::string InFolder(const std::string& name) const;

    QLineEdit* folderEdit_;
    QToolButton* upButton_;
    QTreeView* view_;
    QStandardItemModel* model_;
    QLineEdit* nameEdit_;
    QComboBox* typeCombo_;
    QDialogButtonBox* buttons_;
    std::vector<std::vector<std::string>> patterns_;
    std::vector<Row> rows_;
    std::string folder_;
    // The name the list put into the name edit, and the bytes it stands for.
    QString offeredText_;
    std::string offeredName_;
    std::string chosen_;
};

} // namespace platform
