#pragma once

#include "RowTexts.h"

#include <QAbstractTableModel>

#include <cstdint>
#include <deque>
#include <vector>

// The recordings of the grid, one RowTexts per data row, plus the user's
// ticks. Model row r is the grid's row r + 1: the grid's title row is the
// view's header, not a model row.
//
// Rows are plain values in a deque so that a catalogue of any length costs a
// few hundred bytes a row and growing never copies the rows already shown.
// Ticks live apart from the texts because they are the user's choice of
// recordings: a rescan of the same image rewrites every text but keeps them.
class RecordingGridModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // The grid never shows fewer data rows than this, even before any scan.
    static constexpr int InitialDataRows = 6;

    explicit RecordingGridModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Only the tick's check state can be set, so that assistive technology
    // ticks a row the way the mouse and the space bar do.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Writes the texts of columns 1 to 11 into dataRow, growing the rows up
    // to it first. The tick column never takes text.
    void SetRowTexts(int dataRow, RowTexts texts);

    bool Ticked(int dataRow) const;
    void ToggleTick(int dataRow);

    // Back to the six empty rows of a grid that has shown nothing; ticks
    // stay only when keepTicks says so.
    void Clear(bool keepTicks);

private:
    // Views ask with invalid indexes too; those are no cells, but no fault.
    bool IsCell(const QModelIndex& index) const;
    void SetTicked(int dataRow, bool ticked);

    std::deque<RowTexts> Rows_;
    std::vector<bool> Ticks_; // by data row; shorter than Rows_ where nothing was ever ticked
};
