#pragma once

#include <QDialog>
#include <QString>

class CShellTreeCtrl;
class QRadioButton;

// The folder picker of the storage root's relocation: a folder tree in which
// the user selects the new place (with the mouse or the keyboard), and three
// choices of what happens to the existing folders.
//
//   CFolderTreeDialog dlg(parent);
//   dlg.m_strCurrentPath = rootInUse;
//   if (dlg.exec() == QDialog::Accepted) relocate(dlg.m_strChosenPath, dlg.m_nMode);
//
// OK is refused, with a box, while no folder is selected or the selected
// folder is the current one (compared after resolving symbolic links, "." and
// ".."). m_strChosenPath is the canonical path, so the caller can compare it
// with other canonical paths (a place inside the current store) as it stands.
class CFolderTreeDialog : public QDialog {
    Q_OBJECT

public:
    // What relocation does with the existing folders.
    enum FolderRelocationMode { CreateOnly = 0, Copy = 1, Move = 2 };

    explicit CFolderTreeDialog(QWidget* parent = nullptr);

    int m_nMode = CreateOnly;
    QString m_strChosenPath;  // canonical path of the selected folder; empty when none
    QString m_strCurrentPath; // the root in use, set by the caller

    // Checks the choice of m_nMode, fills the tree and expands the home
    // folder, then runs the dialog.
    int exec() override;

public slots:
    void accept() override; // OK: checks the choice first

private:
    void OnSelectionChanged();

    CShellTreeCtrl* m_shellTree;
    QRadioButton* m_radioCreateOnly;
    QRadioButton* m_radioMove;
    QRadioButton* m_radioCopy;
};
