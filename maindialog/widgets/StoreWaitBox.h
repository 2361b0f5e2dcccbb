#pragma once

#include "StoreLock.h"

#include <QElapsedTimer>
#include <QString>

#include <memory>

class QProgressDialog;
class QWidget;

// What the main dialog shows while a folder command waits for the store that
// another program (or another task) is changing: a box over the dialog that
// says the store is busy, with Cancel. The window keeps handling its events
// meanwhile; the box appears only when the wait lasts more than a moment and
// goes when the wait is over. The folder commands stay refused until the
// command that waits has ended.
class StoreWaitBox {
public:
    explicit StoreWaitBox(QWidget* parent);
    ~StoreWaitBox();
    StoreWaitBox(const StoreWaitBox&) = delete;
    StoreWaitBox& operator=(const StoreWaitBox&) = delete;

    // The hook a store lock runs between its tries (see StoreLock::WaitHook).
    StoreLock::WaitHook Hook();

private:
    bool Waiting(const QString& busy);
    void Over();

    QWidget* m_parent;
    std::unique_ptr<QProgressDialog> m_box;
    QElapsedTimer m_waiting;
};
