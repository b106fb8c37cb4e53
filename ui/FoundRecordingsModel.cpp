/*
 * Holds the found recordings as a flat table model for the found window, and formats each row's
 * length, size, place, catalogue entry and written state as text. Pictures are fetched only when
 * asked for: data() moves a row's picture from NotAsked to Asked and hands the row to the
 * PictureQueue. The queue's callback stores the pixmap in a bounded cache, marks the row Shown or
 * None, and emits dataChanged so the view asks again. Ticks change through setData unless they are
 * locked, and Update later replaces the rows with their written states.
 */
#include "FoundRecordingsModel.h"

#include "ProgressFigures.h"

#include <QColor>
#include <QFont>

#include <cmath>

namespace {

// Enough for several screens of rows, scrolled back and forth, at 48 kB
// each; a list of any length takes no more.
constexpr int KeptPictures = 300;

QString FromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString Duration(double seconds)
{
    // Negative lengths show as zero and the rest round to whole seconds; hours are neither padded
    // nor wrapped, so 3725.4 s gives 1:02:05 and 90000 s gives 25:00:00.
    const auto whole = static_cast<long long>(std::llround(std::max(seconds, 0.0)));
    return QStringLiteral("%1:%2:%3")
        .arg(whole / 3600)
        .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString StateText(const FoundRow& row)
{
    switch (row.State) {
    case RecordingState::Written: return FromUtf8(row.File);
    case RecordingState::Kept: return FromUtf8(row.File) + QStringLiteral(" (written before)");
    case RecordingState::Gaps: return FromUtf8(row.File) + QStringLiteral(" (with gaps)");
    case RecordingState::Partial: return FromUtf8(row.File) + QStringLiteral(" (not whole)");
    case RecordingState::NotWritten: return row.Error.empty() ? QString() : QStringLiteral("Not written");
    }
    return {};
}

} // namespace

FoundRecordingsModel::FoundRecordingsModel(std::vector<FoundRow> rows, std::vector<bool> ticks,
                                           const NumberSeparators& separators, PictureQueue::Maker pictures,
                                           QObject* parent)
    : QAbstractTableModel(parent), Rows_(std::move(rows)), Ticks_(std::move(ticks)), Separators_(separators),
      Placeholder_(PictureWidth, PictureHeight), PictureStates_(Rows_.size(), PictureState::NotAsked),
      Pictures_(KeptPictures)
{
    // Ticks that do not match the rows are padded with false or cut, so every row index has a
    // tick.
    Ticks_.resize(Rows_.size());
    Placeholder_.fill(PlaceholderColour());
    // The first callback delivers a row's picture, or nothing when none decodes; the second puts a
    // row back to NotAsked, so the next paint of its cell asks again.
    Queue_ = std::make_unique<PictureQueue>(
        std::move(pictures), this,
        [this](std::size_t row, const std::optional<QImage>& picture) {
            const int shown = static_cast<int>(row);
            if (picture) {
                // The cache takes ownership of the pixmap. Each entry costs one, so at most
                // KeptPictures stay, and older ones may be deleted to make room.
                Pictures_.insert(shown, new QPixmap(QPixmap::fromImage(*picture)));
                PictureStates_[row] = PictureState::Shown;
            } else {
                PictureStates_[row] = PictureState::None;
            }
            const QModelIndex cell = index(shown, ColPicture);
            // Repainting the cell makes the view call data again, which then finds the picture or
            // settles on the placeholder.
            emit dataChanged(cell, cell, {Qt::DecorationRole});
            emit PictureSettled(shown);
        },
        [this](std::size_t row) { PictureStates_[row] = PictureState::NotAsked; });
}

// The queue's thread is stopped before the rows it reads are gone.
FoundRecordingsModel::~FoundRecordingsModel() { Queue_.reset(); }

QColor FoundRecordingsModel::PlaceholderColour() { return {160, 160, 160}; }

int FoundRecordingsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(Rows_.size());
}

int FoundRecordingsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QString FoundRecordingsModel::Text(int row, int column) const
{
    const FoundRow& found = Rows_[static_cast<std::size_t>(row)];
    const auto entryText = [&](GridColumn gridColumn) {
        // Entry 0 means no catalogue entry points at the recording, so its entry columns stay
        // empty.
        return found.Entry == 0 ? QString() : FromUtf8(found.EntryRow[gridColumn]);
    };
    switch (column) {
    case ColLength: return Duration(found.Seconds);
    case ColSize: return FromUtf8(ShortSize(found.Bytes, Separators_.Decimal));
    case ColStart: return FromUtf8(ShortSize(found.Start, Separators_.Decimal));
    // The grid's column enum shares names with this one; the qualified names pick the grid's
    // columns out of EntryRow.
    case ColEntry: return entryText(ColIndex);
    case ColDate: return entryText(GridColumn::ColDate);
    case ColTime: return entryText(GridColumn::ColTime);
    case ColTitle: return entryText(GridColumn::ColTitle);
    case ColFile: return StateText(found);
    default: return {};
    }
}

QVariant FoundRecordingsModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const int row = index.row();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole: return Text(row, column);
    case Qt::CheckStateRole:
        if (column == ColTick)
            return Ticked(row) ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::DecorationRole: {
        if (column != ColPicture)
            return {};
        const auto state = static_cast<std::size_t>(row);
        // data is const, so the states and the cache are mutable. A Shown row whose pixmap the
        // cache has dropped falls back to NotAsked and is asked for again.
        if (PictureStates_[state] == PictureState::Shown) {
            if (const QPixmap* picture = Pictures_.object(row))
                return *picture;
            PictureStates_[state] = PictureState::NotAsked;
        }
        // Asked and None both show the placeholder: Asked until the callback comes, and None for
        // good.
        if (PictureStates_[state] == PictureState::NotAsked) {
            PictureStates_[state] = PictureState::Asked;
            Queue_->Ask(state);
        }
        return Placeholder_;
    }
    case Qt::ToolTipRole:
        if (column == ColStart)
            return QStringLiteral("Byte %1 of the image")
                .arg(FromUtf8(GroupThousands(Row(row).Start, Separators_.Thousands)));
        if (column == ColFile && !Row(row).Error.empty())
            return FromUtf8(Row(row).Error);
        return {};
    case Qt::TextAlignmentRole:
        if (column == ColLength || column == ColSize || column == ColStart)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default: return {};
    }
}

QVariant FoundRecordingsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return {};
    static const char* const titles[ColumnCount] = {"",    "Picture", "Length", "Size",  "Found at",
                                                     "No.", "Date",    "Time",   "Title", "File"};
    return QString::fromLatin1(titles[section]);
}

Qt::ItemFlags FoundRecordingsModel::flags(const QModelIndex& index) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == ColTick && !TicksLocked_)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

bool FoundRecordingsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || TicksLocked_ || !checkIndex(index, CheckIndexOption::IndexIsValid) ||
        index.column() != ColTick)
        return false;
    const bool ticked = value.value<Qt::CheckState>() == Qt::Checked;
    // An unchanged tick still counts as accepted but sends no signals.
    if (Ticks_[static_cast<std::size_t>(index.row())] == ticked)
        return true;
    Ticks_[static_cast<std::size_t>(index.row())] = ticked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    emit TicksChanged();
    return true;
}

void FoundRecordingsModel::Update(std::vector<FoundRow> rows)
{
    // A list of another length is ignored, because the picture states and ticks are indexed by the
    // same rows. Only the File column is repainted.
    if (rows.size() != Rows_.size())
        return;
    Rows_ = std::move(rows);
    if (!Rows_.empty())
        emit dataChanged(index(0, ColFile), index(rowCount() - 1, ColFile), {Qt::DisplayRole, Qt::ToolTipRole});
}

bool FoundRecordingsModel::HasPicture(int row) const
{
    // Shown alone is not enough: the cache may have let the pixmap go since.
    return PictureStates_[static_cast<std::size_t>(row)] == PictureState::Shown && Pictures_.contains(row);
}

void FoundRecordingsModel::SetRowsInView(int first, int last)
{
    // Negative rows are clamped to zero before they become unsigned.
    Queue_->SetRowsInView(static_cast<std::size_t>(std::max(first, 0)), static_cast<std::size_t>(std::max(last, 0)));
}
