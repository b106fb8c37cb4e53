// kelvaro: lists the recordings in the catalogue of a video recorder's disk
// image. The image is only ever read.

#include "AnsiCodePage.h"
#include "RowPresentation.h"
#include "NumberSeparators.h"
#include "ToolkitSettings.h"
#include "unitabout.h"
#include "unitMain.h"

#include <QApplication>
#include <QIcon>

namespace {

QIcon ApplicationIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/kelvaro/kelvaro-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

int main(int argc, char** argv)
{
    // The icon is the application's before any window exists, so every
    // window and every message box carries it.
    const NumberSeparators separators = ReadLocaleSeparators();
    SetTitleCodePage(ReadLocaleAnsiCodePage());
    KeepNoToolkitSettings();
    QApplication Application(argc, argv);
    Application.setWindowIcon(ApplicationIcon());

    TFormMain FormMain(separators);
    auto* frmAbout = new TfrmAbout(&FormMain);
    FormMain.SetAboutWindow(frmAbout);

    FormMain.show();
    return Application.exec();
}
