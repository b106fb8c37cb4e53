#pragma once

#include "FoundRecordingsModel.h"
#include "NumberSeparators.h"
#include "RecoveryFlow.h"

#include <QDialog>

#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;

// "Recordings found": every recording the search found, with a picture from
// it, its length, size and place on the disk, and the catalogue entry that
// points at it. The user ticks the ones to write and writes them; a written
// one plays in the desktop's player. Not modal: the main window stays
// usable while it is open.
class FoundRecordingsWindow : public QDialog {
    Q_OBJECT

public:
    // Takes the model over.
    FoundRecordingsWindow(FoundRecordingsModel* model, const QString& image, const QString& folder,
                          const NumberSeparators& separators, QWidget* parent = nullptr);

    FoundRecordingsModel& Model() const { return *Model_; }
    QTableView* Table() const { return Table_; }
    QLabel* Heading() const { return Heading_; }
    QLabel* Status() const { return Status_; }
    QProgressBar* Bar() const { return Bar_; }
    QPushButton* WriteButton() const { return Write_; }
    QPushButton* PlayButton() const { return Play_; }
    QPushButton* CloseButton() const { return Close_; }

    bool Writing() const { return Writing_; }
    void WritingStarted();
    void ShowWriting(const RecoveryFlow::WriteProgress& progress);
    void WritingEnded(std::vector<FoundRow> rows, const QString& outcome);

signals:
    void WriteAsked(const std::vector<bool>& chosen);
    void PlayAsked(int row);
    void StopAsked();

public slots:
    // While writing, closing the window stops the writing first.
    void reject() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void UpdateButtons();
    // How many are ticked, and how much they hold.
    void ShowTicked();
    void TellRowsInView();
    int CurrentRow() const;

    FoundRecordingsModel* Model_;
    NumberSeparators Separators_;
    bool Writing_ = false;
    QLabel* Heading_;
    QTableView* Table_;
    QLabel* Status_;
    QProgressBar* Bar_;
    QPushButton* Play_;
    QPushButton* Write_;
    QPushButton* Close_;
};
