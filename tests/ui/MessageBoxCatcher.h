#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>

// Catches every dialog the moment it is shown, so a test can drive a
// command that asks the user something without ever blocking. A message
// box is recorded and answered with the chosen button, or with its default
// button when it has no such button (a box that only tells, before one that
// asks); any other dialog is recorded and rejected.
class MessageBoxCatcher : public QObject {
    Q_OBJECT

public:
    struct Box {
        QString Caption;
        QString Text;
        QMessageBox::Icon Icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons Buttons;
        QString Kind; // the dialog's class when it is not a message box

        // "caption|text|icon", as tables of expected boxes write them.
        QString Summary() const;
    };

    explicit MessageBoxCatcher(QMessageBox::StandardButton answer = QMessageBox::Ok);
    ~MessageBoxCatcher() override;

    void SetAnswer(QMessageBox::StandardButton answer) { Answer_ = answer; }
    // Dialogs of this class are the test's to answer: neither recorded nor rejected.
    void LeaveToTest(const char* className) { LeftToTest_.append(QString::fromLatin1(className)); }
    const QList<Box>& Boxes() const { return Boxes_; }
    QStringList Summaries() const;
    void Clear() { Boxes_.clear(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMessageBox::StandardButton Answer_;
    QList<Box> Boxes_;
    QStringList LeftToTest_;
};
