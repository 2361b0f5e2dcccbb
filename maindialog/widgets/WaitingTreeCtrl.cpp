#include "WaitingTreeCtrl.h"

CWaitingTreeCtrl::CWaitingTreeCtrl(QWidget* parent) : QTreeWidget(parent) {
    connect(this, &QTreeWidget::itemExpanded, this, &CWaitingTreeCtrl::OnItemExpanded);
}

void CWaitingTreeCtrl::SetMayHaveChildren(QTreeWidgetItem* item, bool may) {
    item->setChildIndicatorPolicy(may ? QTreeWidgetItem::ShowIndicator
                                      : QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

void CWaitingTreeCtrl::OnItemExpanded(QTreeWidgetItem* item) {
    if (item->childCount() > 0)
        return; // filled before: the children are shown as they are
    setUpdatesEnabled(false);
    const bool found = FillChildren(item);
    if (item->childCount() == 0) {
        if (found)
            SetMayHaveChildren(item, false);
        else
            item->setExpanded(false);
    }
    setUpdatesEnabled(true);
    // Bring the children into view without scrolling the expanded item away.
    for (int i = 0; i < item->childCount(); ++i) {
        if (itemAt(viewport()->rect().topLeft()) == item)
            break;
        scrollToItem(item->child(i));
    }
}
