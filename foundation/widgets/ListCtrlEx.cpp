/*
 * Draws the document list: a delegate tints the rows with even index and routes each cell through
 * OnCustomDraw. OnCustomDraw paints a progress bar in the progress column when the cell text ends
 * with "%". SetProgress and SetProgressText both write the size and percentage cells through
 * setCells. The bar later reads its number back from that text with LeadingNumber, so the cell
 * text is the only state shared between writing and drawing. Colours come from the palette at
 * construction, except the fixed bar background.
 */
#include "ListCtrlEx.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>
#include <limits>

const QColor CListCtrlEx::kBarBackColour(0xDE, 0xD9, 0xD3);
const QColor CListCtrlEx::kEvenRowTint(0xF1, 0xF2, 0xE0);

// Tints the even rows and hands every cell to CListCtrlEx::OnCustomDraw first.
class CListCtrlEx::CellDelegate : public QStyledItemDelegate {
public:
    // Parented to the list, so Qt deletes the delegate along with it.
    explicit CellDelegate(CListCtrlEx* list) : QStyledItemDelegate(list), m_list(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // A subclass that overrides OnCustomDraw can take over drawing for any cell.
        if (!m_list->OnCustomDraw(painter, option, index))
            QStyledItemDelegate::paint(painter, option, index);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // Rows 0, 2, 4 and so on get the tint.
        if (index.row() % 2 == 0)
            option->backgroundBrush = CListCtrlEx::kEvenRowTint;
    }

private:
    CListCtrlEx* m_list;
};

CListCtrlEx::CListCtrlEx(QWidget* parent) : QTreeWidget(parent) {
    // The palette is read only here; later palette changes do not reach m_colours.
    const QPalette& colours = palette();
    m_colours.text = colours.color(QPalette::Text);
    m_colours.back = colours.color(QPalette::Base);
    m_colours.selectedText = colours.color(QPalette::HighlightedText);
    m_colours.selectedBack = colours.color(QPalette::Highlight);
    m_colours.bar = colours.color(QPalette::Highlight);
    m_colours.barBack = kBarBackColour;

    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    header()->setStretchLastSection(false); // columns keep the widths the dialog gives them
    setItemDelegate(new CellDelegate(this));
}

CListCtrlEx::~CListCtrlEx() = default;

QString CListCtrlEx::FormatSize(qint64 bytes) {
    // Divides by 1000, not 1024: 1536 bytes gives " 1.54 KB". A float keeps about seven
    // significant digits, so very large sizes are rounded before formatting.
    const float kilobytes = static_cast<float>(bytes) / 1000.0f;
    return QString::asprintf("%5.2f KB", static_cast<double>(kilobytes));
}

QString CListCtrlEx::FormatPercent(int percent) {
    // The trailing "%" is what OnCustomDraw tests, so every text written here is drawn as a bar.
    return QString::asprintf("%d %%", std::min(percent, 100));
}

int CListCtrlEx::LeadingNumber(const QString& text) {
    qsizetype pos = 0;
    while (pos < text.size() && (text.at(pos) == u' ' || text.at(pos) == u'\t'))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text.at(pos) == u'-' || text.at(pos) == u'+')) {
        negative = text.at(pos) == u'-';
        ++pos;
    }
    // The cap is INT_MAX + 1 so that "-2147483648" reaches INT_MIN exactly; a positive value of
    // that size is clamped back to INT_MAX.
    constexpr qint64 limit = qint64(std::numeric_limits<int>::max()) + 1;
    qint64 value = 0;
    for (; pos < text.size() && text.at(pos) >= u'0' && text.at(pos) <= u'9'; ++pos)
        value = std::min(limit, value * 10 + (text.at(pos).unicode() - u'0'));
    const qint64 signedValue = negative ? -value : value;
    return static_cast<int>(
        std::clamp<qint64>(signedValue, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

void CListCtrlEx::SetProgress(qint64 bytes, int percent, int row) {
    setCells(row, FormatSize(bytes), percent);
}

void CListCtrlEx::SetProgressText(const QString& text, int percent, int row) {
    setCells(row, text, percent);
}

void CListCtrlEx::setCells(int row, const QString& sizeText, int percent) {
    QTreeWidgetItem* item = topLevelItem(row);
    // A negative or out-of-range row makes topLevelItem return null, and nothing is written.
    if (!item)
        return;
    item->setText(kSizeColumn, sizeText);
    item->setText(kProgressColumn, FormatPercent(percent));
}

bool CListCtrlEx::GetCellRect(int row, int column, QRect* rect) const {
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item || column < 0 || column >= columnCount())
        return false;
    *rect = visualRect(indexFromItem(item, column));
    return true;
}

namespace {

void drawClippedText(QPainter* painter, const QRect& clip, const QRect& area, const QColor& colour,
                     const QString& text) {
    // An empty part, such as the filled part at 0 %, draws nothing. Otherwise the text is centred
    // on the whole inner area and clipped, so the two clipped halves join into one string.
    if (clip.isEmpty())
        return;
    painter->setClipRect(clip);
    painter->setPen(colour);
    painter->drawText(area, Qt::AlignCenter | Qt::TextSingleLine, text);
}

} // namespace

bool CListCtrlEx::OnCustomDraw(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const QString text = index.data(Qt::DisplayRole).toString();
    // A column-3 text that does not end in "%", such as "done", falls back to the default drawing.
    if (index.column() != kProgressColumn || !text.endsWith(u'%'))
        return false;
    drawBar(painter, option, text);
    return true;
}

void CListCtrlEx::drawBar(QPainter* painter, const QStyleOptionViewItem& option, const QString& text) const {
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    painter->setClipRect(option.rect);
    // The whole cell is filled first, so a cell too small for a frame still shows a background.
    painter->fillRect(option.rect, selected ? m_colours.selectedBack : m_colours.back);

    // A frame 2 pixels in from the sides and 1 from top and bottom, and the
    // bar inside it. The percentage is clamped so the bar never leaves the cell.
    const QRect frame = option.rect.adjusted(2, 1, -2, -1);
    // For example, a cell 4 pixels high leaves a frame 2 pixels high, and drawing stops here.
    if (frame.width() < 3 || frame.height() < 3) {
        painter->restore();
        return;
    }
    painter->setPen(m_colours.text);
    painter->setBrush(m_colours.back);
    // Shrunk by one pixel because a 1-pixel pen outline covers one extra pixel on the right and
    // bottom.
    painter->drawRect(frame.adjusted(0, 0, -1, -1));

    const QRect inner = frame.adjusted(1, 1, -1, -1);
    const int percent = std::clamp(LeadingNumber(text), 0, 100);
    // Rounds to the nearest pixel: 42 % of an inner width of 97 gives (4074 + 50) / 100 = 41.
    const int filledWidth = (percent * inner.width() + 50) / 100;
    const QRect filled(inner.left(), inner.top(), filledWidth, inner.height());
    const QRect rest(inner.left() + filledWidth, inner.top(), inner.width() - filledWidth, inner.height());
    painter->setFont(option.font);

    // On a selected row, the bar uses barBack on back and the text is drawn once in the text
    // colour.
    if (selected) {
        painter->fillRect(filled, m_colours.barBack);
        painter->fillRect(rest, m_colours.back);
        painter->setPen(m_colours.text);
        painter->drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, text);
    } else {
        // The text is drawn twice so that it stays readable on both parts.
        painter->fillRect(filled, m_colours.bar);
        painter->fillRect(rest, m_colours.barBack);
        drawClippedText(painter, filled, inner, m_colours.back, text);
        drawClippedText(painter, rest, inner, m_colours.text, text);
    }
    // Restores the clip, pen, brush and font so the next cell starts clean.
    painter->restore();
}
