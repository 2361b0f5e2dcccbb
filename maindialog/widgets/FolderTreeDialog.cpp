/*
 * Builds the picker for relocating the storage root: a shell folder tree, a group of three radio
 * buttons for the relocation mode, and OK and Cancel buttons whose captions come from the language
 * texts. Each radio button writes m_nMode when it turns on. exec checks the button that matches
 * m_nMode, clears the previous choice and refills the tree before the dialog is shown. Each
 * selection change stores the selected folder's canonical path, and accept compares that path with
 * the current root before letting the dialog close.
 */
#include "FolderTreeDialog.h"

#include "LanguageResources.h"
#include "ShellTreeCtrl.h"
#include "UiMessageTable.h"
#include "UiPrompt.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Texts of the picker: title, group caption, the three modes, change, cancel.
enum PolicyText {
    // Keys into the LanguageResources string table that policyText looks up; each caption of the
    // picker comes from one of them.
    kTitle = 2311,
    kGroup = 2312,
    kCreateOnly = 2313,
    kCopy = 2314,
    kMove = 2315,
    kChange = 2316,
    kCancel = 2317,
};

QString policyText(PolicyText id) {
    return LanguageResources::loadString(id);
}

// The path with symbolic links, "." and ".." resolved; a path that does not
// exist is only cleaned.
QString canonical(const QString& path) {
    // canonicalFilePath returns an empty string for a path that does not exist, so the fallback
    // only cleans such a path, e.g. "/a/b/../c" becomes "/a/c".
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
}

void showInfo(const QString& text) {
    ShowMessage(text, QStringLiteral("Info"), UiPrompt::Ok, UiPrompt::Information);
}

} // namespace

CFolderTreeDialog::CFolderTreeDialog(QWidget* parent)
    : QDialog(parent), m_shellTree(new CShellTreeCtrl(this)),
      m_radioCreateOnly(new QRadioButton(policyText(kCreateOnly), this)),
      m_radioMove(new QRadioButton(policyText(kMove), this)),
      m_radioCopy(new QRadioButton(policyText(kCopy), this)) {
    setWindowTitle(policyText(kTitle));
    m_shellTree->setObjectName(QStringLiteral("shellTree"));
    m_radioCreateOnly->setObjectName(QStringLiteral("createOnly"));
    m_radioMove->setObjectName(QStringLiteral("move"));
    m_radioCopy->setObjectName(QStringLiteral("copy"));

    auto* group = new QGroupBox(policyText(kGroup), this);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(m_radioCreateOnly);
    groupLayout->addWidget(m_radioCopy);
    groupLayout->addWidget(m_radioMove);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(policyText(kChange));
    buttons->button(QDialogButtonBox::Cancel)->setText(policyText(kCancel));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_shellTree, 1);
    layout->addWidget(group);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &CFolderTreeDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CFolderTreeDialog::reject);
    // Only the button that turns on writes the mode; the button turning off reports false and is
    // ignored, so m_nMode follows the last checked button.
    connect(m_radioCreateOnly, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            m_nMode = CreateOnly;
    });
    connect(m_radioCopy, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            m_nMode = Copy;
    });
    connect(m_radioMove, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            m_nMode = Move;
    });
    connect(m_shellTree, &QTreeWidget::itemSelectionChanged, this, &CFolderTreeDialog::OnSelectionChanged);
}

int CFolderTreeDialog::exec() {
    // Any m_nMode other than Copy or Move checks CreateOnly. Checking the button fires its toggled
    // handler, which writes the same value back to m_nMode.
    QRadioButton* radio = m_nMode == Copy ? m_radioCopy : m_nMode == Move ? m_radioMove : m_radioCreateOnly;
    radio->setChecked(true);
    // Cleared so that a folder chosen in an earlier exec is not carried over; OnSelectionChanged
    // fills it again once an item is selected.
    m_strChosenPath.clear();
    m_shellTree->FillFromRoot();
    if (QTreeWidgetItem* top = m_shellTree->topLevelItem(0))
        top->setExpanded(true);
    m_shellTree->setFocus();
    return QDialog::exec();
}

void CFolderTreeDialog::OnSelectionChanged() {
    const QList<QTreeWidgetItem*> selected = m_shellTree->selectedItems();
    // No selection, or an item whose path does not resolve, leaves the path empty, and accept
    // refuses an empty path.
    m_strChosenPath = selected.isEmpty()
                          ? QString()
                          : QFileInfo(CShellTreeCtrl::ItemPath(selected.first())).canonicalFilePath();
}

void CFolderTreeDialog::accept() {
    // Only the current root is canonicalized here, because m_strChosenPath already is. The
    // same-folder check runs before the empty check, and each refusal shows a box and keeps the
    // dialog open.
    if (!m_strCurrentPath.isEmpty() && !m_strChosenPath.isEmpty() &&
        canonical(m_strCurrentPath) == m_strChosenPath) {
        showInfo(g_uiMessages.MsgSameAsCurrentFolder);
        return;
    }
    if (m_strChosenPath.isEmpty()) {
        showInfo(g_uiMessages.MsgSelectFolder);
        return;
    }
    QDialog::accept();
}
