#include "SplitterWndEx.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QSplitterHandle>

// The bar itself. It runs the drag on its own rather than through
// QSplitterHandle's, because the drag must also end on a right-button press
// and on Esc, keeping the position reached in both cases.
class CSplitterWndEx::DragHandle : public QSplitterHandle {
public:
    explicit DragHandle(CSplitterWndEx* owner) : QSplitterHandle(Qt::Horizontal, owner), m_owner(owner) {
        setCursor(Qt::SizeHorCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        if (m_dragging) {
            if (event->button() == Qt::RightButton)
                finishDrag();
            return;
        }
        if (event->button() != Qt::LeftButton)
            return;
        m_dragging = true;
        m_grabOffset = event->position().toPoint().x();
        m_start = barPosition();
        m_current = m_start;
        grabKeyboard();
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        event->accept();
        if (!m_dragging)
            return;
        const int wanted = mapToParent(event->position().toPoint()).x() - m_grabOffset;
        m_current = closestLegalPosition(wanted);
        m_owner->setRubberBand(m_current);
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        if (m_dragging && event->button() == Qt::LeftButton)
            finishDrag();
    }

    void keyPressEvent(QKeyEvent* event) override {
        event->accept();
        if (m_dragging && event->key() == Qt::Key_Escape)
            finishDrag();
    }

private:
    int barPosition() const { return geometry().left(); }

    void finishDrag() {
        m_dragging = false;
        releaseKeyboard();
        m_owner->setRubberBand(-1);
        moveSplitter(m_current);
        emit m_owner->SplitterMoved(barPosition() - m_start, m_owner->m_barId);
    }

    CSplitterWndEx* m_owner;
    bool m_dragging = false;
    int m_grabOffset = 0; // where in the bar the button went down
    int m_start = 0;      // bar's left edge when the drag began
    int m_current = 0;    // bar's left edge the drag has reached
};

CSplitterWndEx::CSplitterWndEx(int barId, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent), m_barId(barId) {
    setHandleWidth(kBarWidth);
    setChildrenCollapsible(false);
    setOpaqueResize(false);
}

void CSplitterWndEx::SetPanes(QWidget* left, QWidget* right) {
    addWidget(left);
    addWidget(right);
}

QSplitterHandle* CSplitterWndEx::createHandle() {
    return new DragHandle(this);
}
