/*
 * Sets up the program around the Qt application object: PrepareStart reads the locale's separators
 * and code page and keeps no toolkit settings, ApplicationIcon gathers the bundled pictures, and
 * StartMainWindow builds the main window, gives it its About window, and shows it.
 */
#include "ApplicationStart.h"

#include "AnsiCodePage.h"
#include "RowPresentation.h"
#include "ToolkitSettings.h"
#include "unitabout.h"
#include "unitMain.h"

NumberSeparators PrepareStart()
{
    const NumberSeparators separators = ReadLocaleSeparators();
    SetTitleCodePage(ReadLocaleAnsiCodePage());
    KeepNoToolkitSettings();
    return separators;
}

QIcon ApplicationIcon()
{
    QIcon icon;
    // One picture for each of the seven sizes, e.g. size 48 loads ":/kelvaro/kelvaro-48.png".
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/kelvaro/kelvaro-%1.png").arg(size), QSize(size, size));
    return icon;
}

std::unique_ptr<TFormMain> StartMainWindow(const NumberSeparators& separators)
{
    auto formMain = std::make_unique<TFormMain>(separators);
    auto* frmAbout = new TfrmAbout(formMain.get());
    formMain->SetAboutWindow(frmAbout);
    formMain->show();
    formMain->activateWindow();
    return formMain;
}
