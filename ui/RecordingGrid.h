#pragma once

#include "RowTexts.h"

#include <QTableView>

#include <functional>

class GridScrollBar;
class QPainter;
class RecordingGridModel;

// The recording grid: a title row over the rows of a RecordingGridModel, in
// the grid's own flat colours. Grid rows count the title row as row 0, so
// model row r is grid row r + 1. What a click, a key or a cell's drawing
// means is left to the window, through the On... handlers.
//
// Client coordinates are those of the area that holds the title row and the
// rows below it: the title row's top left corner is (0, 0).
class RecordingGrid : public QTableView {
    Q_OBJECT

public:
    static constexpr int RowHeight = 20;

    struct Cell {
        int Column;
        int Row;
        friend bool operator==(const Cell&, const Cell&) = default;
    };

    struct DrawState {
        bool Fixed;   // a title cell
        bool Ticked;  // the row's tick, as the model holds it
    };

    using ClickHandler = std::function<void(const QPoint& clientPoint)>;
    using DrawCellHandler =
        std::function<void(QPainter& canvas, int column, int row, const QRect& cellRect, DrawState state)>;
    // A handler that takes the key sets it to the null character.
    using KeyPressHandler = std::function<void(QChar& key)>;

    explicit RecordingGrid(QWidget* parent = nullptr);

    RecordingGridModel& Model() const { return *Model_; }

    int RowCount() const;
    int ColCount() const;
    int FixedRows() const { return 1; }

    // The cell under a client point. A point left of the first column counts
    // as column 0 and one above the first row as row 0; one right of the
    // last column as the last column and one below the last row as the last
    // row.
    Cell MouseToCell(const QPoint& clientPoint) const;
    QPoint ViewportToClient(const QPoint& viewportPoint) const;
    QPoint ClientToViewport(const QPoint& clientPoint) const;
    // The cell's rectangle in client coordinates.
    QRect CellRect(int column, int row) const;

    Cell CurrentCell() const;
    // The grid cell of a model index.
    Cell CellOf(const QModelIndex& index) const { return {index.column(), index.row() + FixedRows()}; }
    void SetCurrentCell(int column, int row);

    // The rows of the model, by grid row: the model has no title row, so
    // grid row r is model row r - FixedRows(). This is the one place that
    // knows.
    void SetRowTexts(int row, RowTexts texts);
    bool Ticked(int row) const;
    void ToggleTick(int row);

    // Paints the grid now instead of at the next turn of the event loop, so
    // that a long task shows its rows while it runs.
    void RepaintNow();
    // The same after row has been added or written: paints only what that
    // changed on the screen, so that a list of any length fills at a steady
    // cost per row.
    void RepaintRowNow(int row);

    // Called by the cells' painters between the background and the text.
    void DrawCell(QPainter& canvas, int column, int row, const QRect& cellRect, DrawState state) const;

    ClickHandler OnClick;
    DrawCellHandler OnDrawCell;
    KeyPressHandler OnKeyPress;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    // Rows wholly inside the viewport.
    int WholeRowsShown() const;

    RecordingGridModel* Model_;
    GridScrollBar* ScrollBar_;
    QRect PaintedSlider_;
    bool LeftPressedInside_ = false;
    bool MovingByKey_ = false;
};
