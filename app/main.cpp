// kelvaro: lists the recordings in the catalogue of a video recorder's disk
// image. The image is only ever read.

#include "ApplicationStart.h"
#include "unitMain.h"

#include <QApplication>

int main(int argc, char** argv)
{
    const NumberSeparators separators = PrepareStart();
    QApplication Application(argc, argv);
    // The icon is the application's before any window exists, so every
    // window and every message box carries it.
    Application.setWindowIcon(ApplicationIcon());
    const std::unique_ptr<TFormMain> FormMain = StartMainWindow(separators);
    return Application.exec();
}
