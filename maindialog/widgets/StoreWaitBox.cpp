#include "StoreWaitBox.h"

#include <QCoreApplication>
#include <QProgressDialog>

namespace {

// A wait shorter than this (another task finishing its step) shows nothing.
constexpr qint64 kShowAfterMs = 300;

} // namespace

StoreWaitBox::StoreWaitBox(QWidget* parent) : m_parent(parent) {}

StoreWaitBox::~StoreWaitBox() = default;

StoreLock::WaitHook StoreWaitBox::Hook() {
    return [this](const QString& busy) {
        if (busy.isEmpty()) {
            Over();
            return true;
        }
        return Waiting(busy);
    };
}

bool StoreWaitBox::Waiting(const QString& busy) {
    if (!m_waiting.isValid())
        m_waiting.start();
    if (!m_box) {
        m_box = std::make_unique<QProgressDialog>(m_parent);
        m_box->setObjectName(QStringLiteral("storeBusy"));
        m_box->setWindowTitle(QStringLiteral("Info"));
        m_box->setWindowModality(Qt::WindowModal);
        m_box->setAutoClose(false);
        m_box->setAutoReset(false);
        m_box->setRange(0, 0); // no share to show: a busy bar
        m_box->reset();        // shown by this code only, never on its own timer
    }
    m_box->setLabelText(busy + QStringLiteral("\nWaiting until it is free..."));
    if (!m_box->isVisible() && m_waiting.elapsed() >= kShowAfterMs)
        m_box->show();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return !m_box->wasCanceled();
}

void StoreWaitBox::Over() {
    m_waiting.invalidate();
    if (!m_box)
        return;
    m_box->hide();
    m_box->reset(); // a Cancel counts for this wait only
}
