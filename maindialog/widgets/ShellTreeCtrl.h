#pragma once

#include "WaitingTreeCtrl.h"

// The folder tree of the folder picker: folders only, no hidden ones, each
// labelled with its name and filled when first expanded. A folder shows an
// expand button when it holds a sub-folder.
class CShellTreeCtrl : public CWaitingTreeCtrl {
    Q_OBJECT

public:
    explicit CShellTreeCtrl(QWidget* parent = nullptr);

    // Replaces the top level: with no folder, the user's home folder and the
    // file system root; else the sub-folders of folder.
    void FillFromRoot(const QString& folder = QString());

    // The folder an item stands for (absolute); empty for no item.
    static QString ItemPath(const QTreeWidgetItem* item);

protected:
    bool FillChildren(QTreeWidgetItem* item) override;

private:
    // Inserts the sub-folders of folder under parent (the top level when
    // parent is null), sorted by name; false when folder cannot be read.
    bool AddChildFolders(QTreeWidgetItem* parent, const QString& folder);
    void InsertFolderItem(QTreeWidgetItem* parent, const QString& path, const QString& label);
};
