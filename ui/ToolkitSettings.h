#pragma once

// Kelvaro keeps no settings, and Qt must not keep any on its behalf: its
// file dialog would otherwise remember the last folder in a file of its own
// (~/.config/QtProject.conf). Call before the application object exists.
void KeepNoToolkitSettings();
