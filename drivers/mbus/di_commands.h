// The dialog that edits a list of modem commands, one command at a time.
// Qt widgets; main thread only.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;
class QListWidget;
class QPushButton;

class TDiCommands : public QDialog {
public:
    explicit TDiCommands(QWidget* parent);

    void SetCommands(const std::string& commaList);
    std::string GetCommands() const;  // the items as a comma text

    void ListBox1Click();
    void AcReplaceExecute();
    void AcAddExecute();
    void AcDeleteExecute();
    void AcMoveUpExecute();
    void AcMoveDownExecute();
    // Enables the five actions by the selection and the edit.
    void ActionList1Update();

    QListWidget* ListBox1;
    QLineEdit* Edit1;
    QPushButton* AcReplace;
    QPushButton* AcAdd;
    QPushButton* AcDelete;
    QPushButton* AcMoveUp;
    QPushButton* AcMoveDown;
    QPushButton* BtnOk;
    QPushButton* BtnCancel;

private:
    void Select(int row);
};

// Shows the dialog on the list; true and the edited list only after OK.
bool ExecuteCommandsDialog(QWidget* parent, std::string& commaList);
