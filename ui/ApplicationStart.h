#pragma once

#include "NumberSeparators.h"

#include <QIcon>

#include <memory>

class TFormMain;

// Kelvaro's start-up, shared by the program, its widget tests and its
// start-up benchmark, so that what is tested and measured is what runs.

// Before the application object exists: the user's number separators and
// title code page from the locale, and no toolkit settings file.
NumberSeparators PrepareStart();

// The picture on every window and message box, in every size desktops ask for.
QIcon ApplicationIcon();

// Creates the main window, then its About window hidden, and shows the main
// window centred and active with the focus on "Open IMAGE". Closing the main
// window ends the program.
std::unique_ptr<TFormMain> StartMainWindow(const NumberSeparators& separators);
