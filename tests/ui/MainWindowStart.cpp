/*
 * Constructs the main window in place, hands it an About window parented to it, then shows and
 * activates it.
 */
#include "MainWindowStart.h"

#include "unitabout.h"

TfrmAbout* StartMainWindow(std::optional<TFormMain>& formMain)
{
    formMain.emplace(NumberSeparators {});
    auto* about = new TfrmAbout(&*formMain);
    formMain->SetAboutWindow(about);
    formMain->show();
    formMain->activateWindow();
    return about;
}
