#pragma once

#include "NumberSeparators.h"
#include "SectorSurvey.h"

#include <QDialog>

#include <chrono>

class QLabel;
class QProgressBar;
class QPushButton;

// How far the search through the whole disk has come: percent, bytes read,
// speed, time left and the pieces of video found so far. Not modal, so the
// main window stays usable; Cancel, Escape and closing it all ask the search
// to stop, which it does within a piece.
class SurveyProgressWindow : public QDialog {
    Q_OBJECT

public:
    SurveyProgressWindow(const QString& image, const NumberSeparators& separators, QWidget* parent = nullptr);

    void Show(const SurveyProgress& progress);

    QProgressBar* Bar() const { return Bar_; }
    QLabel* ReadLabel() const { return Read_; }
    QLabel* SpeedLabel() const { return Speed_; }
    QLabel* TimeLeftLabel() const { return TimeLeft_; }
    QLabel* PiecesLabel() const { return Pieces_; }
    QPushButton* CancelButton() const { return Cancel_; }

signals:
    void CancelAsked();

public slots:
    void reject() override;

private:
    NumberSeparators Separators_;
    std::chrono::steady_clock::time_point Start_;
    QProgressBar* Bar_;
    QLabel* Read_;
    QLabel* Speed_;
    QLabel* TimeLeft_;
    QLabel* Pieces_;
    QPushButton* Cancel_;
};
