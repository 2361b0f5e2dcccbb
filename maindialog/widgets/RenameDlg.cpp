/*
 * Implements the rename dialog. SetSourcePath splits the path into the two globals, and exec
 * clears the result and selects the proposed name. Each button ends the dialog with its own result
 * code. New name, whether clicked or sent by Enter, passes through ValidateName and then
 * TargetExists. Any refusal puts the name back, all selected, and leaves the dialog open.
 * m_resultPath is set only just before done(), so it is filled for NewName and KeepName alone.
 */
#include "RenameDlg.h"

#include "StorageLayout.h"
#include "UiMessageTable.h"
#include "UiPrompt.h"
#include "UiTextTable.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

QString g_strRenameFolder;
QString g_strRenameName;

namespace {

// The characters a name may not hold, as the refusal lists them.
const QString kForbidden = QStringLiteral("\\/?:*<>|\"");
const QString kForbiddenList = QStringLiteral("\" / ? : * < > | , : \"");

void showInfo(const QString& text) {
    ShowMessage(text, QStringLiteral("Info"), UiPrompt::Ok, UiPrompt::Information);
}

QPushButton* button(const QString& label, const char* name, QWidget* parent) {
    auto* b = new QPushButton(label, parent);
    b->setObjectName(QLatin1String(name));
    // No button is pressed by Enter: Enter in the name field is handled on its own.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

} // namespace

CRenameDlg::CRenameDlg(QWidget* parent) : QDialog(parent), m_edit(new QLineEdit(this)) {
    m_edit->setObjectName(QStringLiteral("name"));
    QPushButton* rename = button(g_uiText.NewNameLabel, "rename", this);
    QPushButton* keep = button(g_uiText.OverwriteLabel, "keep", this);
    QPushButton* cancel = button(QStringLiteral("Cancel"), "cancel", this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(rename);
    buttons->addWidget(keep);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(g_uiText.EnterNewNamePrompt, this));
    layout->addWidget(m_edit);
    layout->addLayout(buttons);
    connect(rename, &QPushButton::clicked, this, &CRenameDlg::OnRename);
    connect(keep, &QPushButton::clicked, this, &CRenameDlg::OnKeepName);
    connect(cancel, &QPushButton::clicked, this, &CRenameDlg::reject);
    connect(m_edit, &QLineEdit::returnPressed, this, &CRenameDlg::OnRename);
}

void CRenameDlg::SetSourcePath(const QString& path, int messageFile) {
    g_strRenameFolder = StorageLayout::GetParentPath(path);
    // Everything after the last "/": "/a/b/c.eml" gives "c.eml". With no "/", lastIndexOf is -1
    // and the whole path is kept.
    g_strRenameName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    m_messageFile = messageFile;
}

int CRenameDlg::exec() {
    // Cleared so that a run ending with Cancelled after an accepted run reports no path.
    m_resultPath.clear();
    SelectName(g_strRenameName);
    return QDialog::exec();
}

void CRenameDlg::reject() {
    // Overridden because QDialog's own reject returns Rejected (0), which a caller would read as
    // KeepName.
    done(Cancelled);
}

bool CRenameDlg::ValidateName(QString& name) {
    name = m_edit->text();
    if (name.isEmpty()) {
        showInfo(g_uiMessages.MsgEnterName);
    } else if (std::any_of(name.begin(), name.end(), [](QChar c) { return kForbidden.contains(c); })) {
        showInfo(g_uiMessages.MsgBlank + kForbiddenList + g_uiMessages.MsgNotUsable);
    } else {
        return true;
    }
    // Shows the refused text again, selected, so the user can retype it.
    SelectName(name);
    return false;
}

bool CRenameDlg::TargetExists(const QString& name) const {
    // With messageFile set, typing "x" checks "x.eml", yet the result path stays folder + "/x".
    const QFileInfo target(g_strRenameFolder + QLatin1Char('/') + name +
                           (m_messageFile != 0 ? QStringLiteral(".eml") : QString()));
    // exists() follows links and is false for a dangling one, so isSymLink also counts a broken
    // link as taken.
    return target.exists() || target.isSymLink();
}

void CRenameDlg::OnRename() {
    QString name;
    if (!ValidateName(name))
        return;
    // A taken name gets no message; it is only selected again.
    if (TargetExists(name)) {
        SelectName(name);
        return;
    }
    m_resultPath = g_strRenameFolder + QLatin1Char('/') + name;
    done(NewName);
}

void CRenameDlg::OnKeepName() {
    // Overwrite keeps the proposed name unchanged, with no existence check.
    m_resultPath = g_strRenameFolder + QLatin1Char('/') + g_strRenameName;
    done(KeepName);
}

void CRenameDlg::SelectName(const QString& name) {
    m_edit->setText(name);
    m_edit->setFocus();
    m_edit->selectAll();
}
