/*
 * Watches show events across the whole application and deals with each modal dialog as it appears.
 * Message boxes are recorded and answered with the current answer; other dialogs are recorded by
 * class name and rejected. Both replies are queued, so they run inside the dialog's own event loop
 * once it starts.
 */
#include "MessageBoxCatcher.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>

MessageBoxCatcher::MessageBoxCatcher(QMessageBox::StandardButton answer) : Answer_(answer)
{
    qApp->installEventFilter(this);
}

MessageBoxCatcher::~MessageBoxCatcher() { qApp->removeEventFilter(this); }

QString MessageBoxCatcher::Box::Summary() const
{
    // A dialog that is not a message box is summarised by its class name alone.
    if (!Kind.isEmpty())
        return Kind;
    QString icon;
    switch (Icon) {
    case QMessageBox::Warning: icon = QStringLiteral("Warning"); break;
    case QMessageBox::Critical: icon = QStringLiteral("Error"); break;
    case QMessageBox::Information: icon = QStringLiteral("Information"); break;
    case QMessageBox::Question: icon = QStringLiteral("Question"); break;
    case QMessageBox::NoIcon: icon = QStringLiteral("None"); break;
    }
    return Caption + QLatin1Char('|') + Text + QLatin1Char('|') + icon;
}

QStringList MessageBoxCatcher::Summaries() const
{
    QStringList summaries;
    for (const Box& box : Boxes_)
        summaries.append(box.Summary());
    return summaries;
}

bool MessageBoxCatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Show)
        return false;
    auto* dialog = qobject_cast<QDialog*>(watched);
    // Non-modal dialogs, and those left to the test, pass through untouched and unrecorded.
    if (dialog == nullptr || !dialog->isModal()
        || LeftToTest_.contains(QString::fromLatin1(dialog->metaObject()->className())))
        return false;

    Box box;
    // The queued call may run after the dialog is gone; the QPointer then reads null and nothing
    // is clicked.
    QPointer<QDialog> target(dialog);
    if (auto* messageBox = qobject_cast<QMessageBox*>(dialog)) {
        box.Caption = messageBox->windowTitle();
        box.Text = messageBox->text();
        box.Icon = messageBox->icon();
        box.Buttons = messageBox->standardButtons();
        // Copied now, so a later SetAnswer does not change the reply to this box.
        const QMessageBox::StandardButton answer = Answer_;
        // The box's own event loop is not running yet: answer from inside it.
        QMetaObject::invokeMethod(
            dialog,
            [target, answer] {
                if (auto* shown = qobject_cast<QMessageBox*>(target.data())) {
                    if (QAbstractButton* button = shown->button(answer))
                        button->click();
                    else if (QAbstractButton* fallback = shown->defaultButton())
                        fallback->click();
                }
            },
            Qt::QueuedConnection);
    } else {
        box.Kind = QString::fromLatin1(dialog->metaObject()->className());
        QMetaObject::invokeMethod(
            dialog, [target] { if (target) target->reject(); }, Qt::QueuedConnection);
    }
    Boxes_.append(box);
    // The show goes ahead, which lets the dialog start the event loop that delivers the queued
    // reply.
    return false;
}
