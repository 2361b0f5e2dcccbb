#pragma once

#include <QSplitter>

// The thin vertical bar between two side-by-side controls of a dialog (the
// folder tree on the left, the document list on the right). The user drags the
// bar to move the border between them: while the left button is held a band
// shows where the bar will go, and on release the bar and both panes move
// there. A right-button press or Esc ends the drag at the position reached,
// like the release; other keys are swallowed while dragging. The bar never
// leaves the room between the two panes' outer edges.
//
// The panes are children of the splitter and follow the bar by themselves, so
// no repositioning is needed after a resize: the owner places the splitter in
// its layout like any other control.
class CSplitterWndEx : public QSplitter {
    Q_OBJECT

public:
    static constexpr int kBarWidth = 4;

    // barId identifies the bar in SplitterMoved (the dialog's control id).
    explicit CSplitterWndEx(int barId, QWidget* parent = nullptr);

    // Makes left and right the two panes; the splitter takes them as children.
    // Called once, before the splitter is shown.
    void SetPanes(QWidget* left, QWidget* right);

    int BarId() const { return m_barId; }

signals:
    // After every drag: the horizontal distance the bar moved (negative to the
    // left, 0 when it did not move) and the bar's id. The panes have already
    // been moved.
    void SplitterMoved(int distance, int barId);

protected:
    QSplitterHandle* createHandle() override;

private:
    class DragHandle;

    int m_barId;
};
