#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// Names the program, its release and its makers. Not modal: it comes and
// goes while the main window stays usable, and it is only ever hidden.
class TfrmAbout : public QDialog {
    Q_OBJECT

public:
    explicit TfrmAbout(QWidget* parent = nullptr);

    QPushButton* BitBtn1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;

    void BitBtn1Click();
};
