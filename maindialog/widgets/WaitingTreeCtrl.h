#pragma once

#include <QTreeWidget>

// A tree whose items get their children only when the user first expands them
// (mouse or keyboard). A subclass supplies the children in FillChildren; while
// it runs, the tree does not repaint and keeps showing its last picture, then
// reappears with the new children scrolled into view.
//
// An item that may have children shows an expand button before it is filled
// (SetMayHaveChildren). After a fill that found nothing the button goes away,
// unless FillChildren returned false: then the item stays collapsed and keeps
// its button, so that it can be tried again later (a drive that is not ready).
// Filled children stay after a collapse and are not filled again.
class CWaitingTreeCtrl : public QTreeWidget {
    Q_OBJECT

public:
    explicit CWaitingTreeCtrl(QWidget* parent = nullptr);

    // Gives an unfilled item its expand button (or takes it away).
    static void SetMayHaveChildren(QTreeWidgetItem* item, bool may);

protected:
    // Inserts the children of item; false keeps the item's expand button when
    // nothing was found.
    virtual bool FillChildren(QTreeWidgetItem* item) = 0;

private:
    void OnItemExpanded(QTreeWidgetItem* item);
};
