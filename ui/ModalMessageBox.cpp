#include "ModalMessageBox.h"

#include <QMessageBox>

ModalMessageBox::Answer ModalMessageBox::Show(const QString& text, const QString& caption, Icon icon,
                                              Buttons buttons)
{
    const QMessageBox::StandardButtons standardButtons =
        buttons == Buttons::OkCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok;
    QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::Critical, caption, text,
                    standardButtons);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(buttons == Buttons::OkCancel ? QMessageBox::Cancel : QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec() == QMessageBox::Ok ? Answer::Ok : Answer::Cancel;
}
