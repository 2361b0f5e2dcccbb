#pragma once

#include <QColor>
#include <QTreeWidget>

class QPainter;
class QStyleOptionViewItem;

// The document list of the main dialog: a report-style list (one row per
// document, no tree) whose even rows are tinted and whose column 3 shows a
// progress bar whenever its text is a percentage such as "42 %". Column 2
// holds a size or state text. The dialog creates the columns; the download run
// and the page converter report progress with SetProgress and SetProgressText.
// UI thread only.
class CListCtrlEx : public QTreeWidget {
    Q_OBJECT

public:
    static constexpr int kSizeColumn = 2;
    static constexpr int kProgressColumn = 3;

    struct Colours {
        QColor text;
        QColor back;
        QColor selectedText; // kept for subclasses; the drawing here does not use it
        QColor selectedBack;
        QColor bar;
        QColor barBack;
    };
    static const QColor kBarBackColour; // red 0xDE, green 0xD9, blue 0xD3
    static const QColor kEvenRowTint;   // red 0xF1, green 0xF2, blue 0xE0

    explicit CListCtrlEx(QWidget* parent = nullptr);
    ~CListCtrlEx() override;

    // Column 2 := the size as "%5.2f KB" of bytes / 1000; column 3 := the
    // percentage. Nothing happens for a row that does not exist.
    void SetProgress(qint64 bytes, int percent, int row);
    // Column 2 := text; column 3 := the percentage.
    void SetProgressText(const QString& text, int percent, int row);

    // The rectangle of one cell in viewport coordinates; false (and rect
    // untouched) when the row or column does not exist.
    bool GetCellRect(int row, int column, QRect* rect) const;

    // "%5.2f KB" of bytes / 1000 in single precision, always in the C locale.
    static QString FormatSize(qint64 bytes);
    // "%d %%", where a percentage above 100 becomes 100 (below 0 stays).
    static QString FormatPercent(int percent);
    // The leading integer of a text (blanks, sign, digits), as atoi reads it,
    // saturated to the int range; 0 when there is none.
    static int LeadingNumber(const QString& text);

    const Colours& colours() const { return m_colours; }

protected:
    // Draws one cell. Returns true when it drew the cell itself (the progress
    // bar), false when the default drawing should do it.
    virtual bool OnCustomDraw(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const;

private:
    class CellDelegate;

    void drawBar(QPainter* painter, const QStyleOptionViewItem& option, const QString& text) const;
    void setCells(int row, const QString& sizeText, int percent);

    Colours m_colours;
};
