/*
 * Maps the three button sets to Qt's standard buttons, shows an application-modal box, and turns
 * the button pressed back into an Answer.
 */
#include "ModalMessageBox.h"

#include <QMessageBox>

ModalMessageBox::Answer ModalMessageBox::Show(const QString& text, const QString& caption, Icon icon,
                                              Buttons buttons)
{
    QMessageBox::StandardButtons standardButtons = QMessageBox::Ok;
    QMessageBox::StandardButton safest = QMessageBox::Ok;
    switch (buttons) {
    case Buttons::Ok: break;
    case Buttons::OkCancel:
        standardButtons = QMessageBox::Ok | QMessageBox::Cancel;
        safest = QMessageBox::Cancel;
        break;
    case Buttons::YesNo:
        standardButtons = QMessageBox::Yes | QMessageBox::No;
        safest = QMessageBox::No;
        break;
    }
    QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::Critical, caption, text,
                    standardButtons);
    // Enter answers No for YesNo and Ok otherwise, so OkCancel's Enter is Ok while its Escape is
    // Cancel.
    box.setDefaultButton(buttons == Buttons::YesNo ? QMessageBox::No : QMessageBox::Ok);
    box.setEscapeButton(safest);
    box.setWindowModality(Qt::ApplicationModal);
    switch (box.exec()) {
    case QMessageBox::Ok: return Answer::Ok;
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    // Any other result, Cancel included, is No for YesNo and Cancel otherwise.
    default: return buttons == Buttons::YesNo ? Answer::No : Answer::Cancel;
    }
}
