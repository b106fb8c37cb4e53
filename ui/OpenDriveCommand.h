#pragma once

#include "DriveList.h"
#include "OpenImageFlow.h"

#include <QString>

class QWidget;

// "Open DRIVE": the user picks a whole disk from the drives the kernel
// describes, and it is opened as an image file is, by the same command.
// A disk this user may not read is asked of the desktop's disk service,
// which asks for their password; where that cannot help, a message says
// what would.
class OpenDriveCommand {
public:
    explicit OpenDriveCommand(QWidget* owner) : Owner_(owner) {}

    // Where the kernel's description of the drives is; a test's own tree.
    DriveListRoots Roots;
    // The bus the desktop's disk service is on; empty: the system bus.
    QString DiskServiceBus;

    // Shows the list and opens the drive chosen; a cancelled list does nothing.
    void Run(OpenImageState& state, const OpenImageSettings& settings, OpenImageSink& sink) const;

private:
    QWidget* Owner_;
};
