#pragma once

#include "NumberSeparators.h"
#include "PictureQueue.h"
#include "RecoveryFlow.h"
#include "RowTexts.h"

#include <QAbstractTableModel>
#include <QCache>
#include <QPixmap>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One recording the search found, as the window lists it.
struct FoundRow {
    double Seconds = 0;
    std::uint64_t Bytes = 0; // of its packs
    std::uint64_t Start = 0; // where its first piece lies in the image
    // The one catalogue entry that points at it (0: none), and that entry's
    // row as the main window's grid shows it.
    std::int32_t Entry = 0;
    RowTexts EntryRow {};
    RecordingState State = RecordingState::NotWritten;
    std::string File;  // its first part's name in the folder, once written
    std::string Error; // why it is not whole, once that is known
};

// The rows of the found window, first as the search found them and then as
// they were written. Each row's picture is asked for the first time a view
// asks for the row's picture cell, which views do only for rows in sight; a
// grey placeholder stands in until it comes, and for good where none
// decodes. Pictures of rows long out of sight are let go.
class FoundRecordingsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { ColTick, ColPicture, ColLength, ColSize, ColStart, ColEntry, ColDate, ColTime, ColTitle, ColFile,
                  ColumnCount };

    // The room a picture is scaled into, and the placeholder's size.
    static constexpr int PictureWidth = 128;
    static constexpr int PictureHeight = 96;

    FoundRecordingsModel(std::vector<FoundRow> rows, std::vector<bool> ticks, const NumberSeparators& separators,
                         PictureQueue::Maker pictures, QObject* parent = nullptr);
    ~FoundRecordingsModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    const FoundRow& Row(int row) const { return Rows_[static_cast<std::size_t>(row)]; }
    const std::vector<bool>& Ticks() const { return Ticks_; }
    bool Ticked(int row) const { return Ticks_[static_cast<std::size_t>(row)]; }
    // Ticks cannot change while the ticked recordings are being written.
    void LockTicks(bool locked) { TicksLocked_ = locked; }

    // The rows again after writing: states, files and errors.
    void Update(std::vector<FoundRow> rows);

    // A picture has come for row: the placeholder is no longer shown.
    bool HasPicture(int row) const;
    void SetRowsInView(int first, int last);
    // How many pictures were taken so far, whether they decoded or not.
    std::size_t PicturesTaken() const { return Queue_->Taken(); }
    static QColor PlaceholderColour();

signals:
    void TicksChanged();
    // A row's picture came, or it is known that none decodes.
    void PictureSettled(int row);

private:
    enum class PictureState : std::uint8_t { NotAsked, Asked, Shown, None };

    QString Text(int row, int column) const;

    std::vector<FoundRow> Rows_;
    std::vector<bool> Ticks_;
    NumberSeparators Separators_;
    bool TicksLocked_ = false;
    QPixmap Placeholder_;
    mutable std::vector<PictureState> PictureStates_;
    mutable QCache<int, QPixmap> Pictures_;
    std::unique_ptr<PictureQueue> Queue_;
};
