#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

// Folder and proposed name of the file whose name clashes, set by
// CRenameDlg::SetSourcePath.
extern QString g_strRenameFolder;
extern QString g_strRenameName;

// Resolves a name clash of a stored message: given the path of a file about to
// be written, it proposes the file's name and lets the user type another one
// (New name) or keep the proposed one (Overwrite).
//
//   CRenameDlg dlg(parent);
//   dlg.SetSourcePath(path, 1);
//   if (const int r = dlg.exec(); r != CRenameDlg::Cancelled) use(dlg.ResultPath());
//
// A typed name must not be empty nor hold \ / ? : * < > | or '"'; a name whose
// file exists already keeps the dialog open with the name selected. Enter in
// the name field is the New name button (checked like a click), Esc cancels;
// neither ends the dialog any other way.
class CRenameDlg : public QDialog {
    Q_OBJECT

public:
    enum Result { KeepName = 0, NewName = 1, Cancelled = 2 };

    explicit CRenameDlg(QWidget* parent = nullptr);

    // Folder = path up to its last "/", proposed name = the rest. With
    // messageFile not 0 a typed name is checked with ".eml" appended.
    void SetSourcePath(const QString& path, int messageFile);

    // Folder + "/" + the name chosen; empty until the dialog ends with NewName
    // or KeepName.
    const QString& ResultPath() const { return m_resultPath; }

    // Shows the proposed name, all selected, then runs the dialog.
    int exec() override;

public slots:
    void reject() override; // ends with Cancelled

private:
    bool ValidateName(QString& name);
    bool TargetExists(const QString& name) const;
    void OnRename();
    void OnKeepName();
    void SelectName(const QString& name);

    QLineEdit* m_edit;
    int m_messageFile = 0;
    QString m_resultPath;
};
