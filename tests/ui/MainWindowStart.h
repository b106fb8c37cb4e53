#pragma once

#include "unitMain.h"

#include <optional>

class TfrmAbout;

// Builds the main window with its hidden About window the way the program
// starts them, shows it and makes it the active window. Returns the About
// window, which the main window owns.
TfrmAbout* StartMainWindow(std::optional<TFormMain>& formMain);
