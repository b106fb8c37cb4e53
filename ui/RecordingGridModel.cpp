/*
 * Holds the grid's rows as per-column texts and, apart from them, a tick flag per row, and serves
 * them to the view: text for display, a check state only in the tick column, and alignment by
 * column. Rows start as InitialDataRows blank ones and grow when SetRowTexts writes past the end;
 * Clear shrinks them back and blanks them. Ticks grow only when one is set, so a row past their
 * end reads as unticked, and they can outlast Clear.
 */
#include "RecordingGridModel.h"

#include <QString>

namespace {

// Text alignment of the cells and of the titles, by column.
constexpr Qt::Alignment CellAlignment[GridColumnCount] = {
    Qt::AlignHCenter, Qt::AlignHCenter, Qt::AlignHCenter, Qt::AlignHCenter, Qt::AlignHCenter, Qt::AlignLeft,
    Qt::AlignLeft,    Qt::AlignLeft,    Qt::AlignHCenter, Qt::AlignHCenter, Qt::AlignLeft,    Qt::AlignLeft,
};

// Takes the length from the string, so text holding zero bytes is converted whole.
QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

RecordingGridModel::RecordingGridModel(QObject* parent) : QAbstractTableModel(parent), Rows_(InitialDataRows) {}

int RecordingGridModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, so any valid parent has none.
    return parent.isValid() ? 0 : static_cast<int>(Rows_.size());
}

int RecordingGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : GridColumnCount; }

QVariant RecordingGridModel::data(const QModelIndex& index, int role) const
{
    if (!IsCell(index))
        return {};
    switch (role) {
    case Qt::DisplayRole:
        // The tick column's stored text is never shown; SetRowTexts clears it anyway.
        if (index.column() == ColTick)
            return {};
        return FromUtf8(Rows_[static_cast<std::size_t>(index.row())][static_cast<std::size_t>(index.column())]);
    case Qt::CheckStateRole:
        if (index.column() != ColTick)
            return {};
        return Ticked(index.row()) ? Qt::Checked : Qt::Unchecked;
    case Qt::TextAlignmentRole:
        // The column's horizontal alignment from the table, always vertically centred.
        return QVariant::fromValue(CellAlignment[index.column()] | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant RecordingGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= GridColumnCount)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return FromUtf8(std::string(ColumnTitles[static_cast<std::size_t>(section)]));
    case Qt::TextAlignmentRole:
        // Only the narrow tick column centres its title.
        return QVariant::fromValue((section == ColTick ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    default:
        return {};
    }
}

Qt::ItemFlags RecordingGridModel::flags(const QModelIndex& index) const
{
    if (!IsCell(index))
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == ColTick)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

bool RecordingGridModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!IsCell(index))
        return false;
    if (role != Qt::CheckStateRole || index.column() != ColTick)
        return false;
    // Any other state, partly checked included, is refused.
    const auto state = static_cast<Qt::CheckState>(value.toInt());
    if (state != Qt::Checked && state != Qt::Unchecked)
        return false;
    SetTicked(index.row(), state == Qt::Checked);
    return true;
}

void RecordingGridModel::SetRowTexts(int dataRow, RowTexts texts)
{
    if (dataRow < 0)
        return;
    const auto row = static_cast<std::size_t>(dataRow);
    // Writing past the end inserts every row up to it: with 10 rows, writing row 12 inserts rows
    // 10 to 12, the two before it blank.
    if (row >= Rows_.size()) {
        beginInsertRows(QModelIndex(), static_cast<int>(Rows_.size()), dataRow);
        Rows_.resize(row + 1);
        endInsertRows();
    }
    texts[ColTick].clear();
    Rows_[row] = std::move(texts);
    // The tick is left alone, so only the display role is reported.
    emit dataChanged(index(dataRow, ColIndex), index(dataRow, GridColumnCount - 1), {Qt::DisplayRole});
}

bool RecordingGridModel::IsCell(const QModelIndex& index) const
{
    return index.isValid() && checkIndex(index, CheckIndexOption::ParentIsInvalid);
}

bool RecordingGridModel::Ticked(int dataRow) const
{
    const auto row = static_cast<std::size_t>(dataRow);
    // The sign is checked before the index is used, so a negative row reads as unticked.
    return dataRow >= 0 && row < Ticks_.size() && Ticks_[row];
}

void RecordingGridModel::ToggleTick(int dataRow)
{
    if (dataRow < 0 || dataRow >= rowCount())
        return;
    SetTicked(dataRow, !Ticked(dataRow));
}

void RecordingGridModel::SetTicked(int dataRow, bool ticked)
{
    const auto row = static_cast<std::size_t>(dataRow);
    // Clearing a tick past the vector's end needs no storage, since such rows already read as
    // unticked.
    if (row >= Ticks_.size()) {
        if (!ticked)
            return;
        Ticks_.resize(row + 1);
    }
    Ticks_[row] = ticked;
    const QModelIndex cell = index(dataRow, ColTick);
    emit dataChanged(cell, cell, {Qt::CheckStateRole});
}

void RecordingGridModel::Clear(bool keepTicks)
{
    const int rows = rowCount();
    // Rows beyond the first InitialDataRows are removed; those first rows stay and are only
    // blanked.
    if (rows > InitialDataRows) {
        beginRemoveRows(QModelIndex(), InitialDataRows, rows - 1);
        Rows_.resize(InitialDataRows);
        endRemoveRows();
    }
    for (RowTexts& texts : Rows_)
        texts = RowTexts();
    const bool hadTicks = !Ticks_.empty();
    if (!keepTicks)
        Ticks_.clear();
    QList<int> roles {Qt::DisplayRole};
    // The check role is reported only when ticks existed and have been dropped.
    if (hadTicks && !keepTicks)
        roles.append(Qt::CheckStateRole);
    emit dataChanged(index(0, 0), index(InitialDataRows - 1, GridColumnCount - 1), roles);
}
