/*
 * Lets the user pick a drive, then opens it as an image file is opened: directly when a read-only
 * open is not refused for lack of access, otherwise through the desktop's disk service, whose
 * descriptor is handed to the image command. A service that is not running or refuses is reported
 * as an error.
 */
#include "OpenDriveCommand.h"

#include "DiskService.h"
#include "DriveAccess.h"
#include "DriveDialog.h"

void OpenDriveCommand::Run(OpenImageState& state, const OpenImageSettings& settings, OpenImageSink& sink) const
{
    std::optional<DriveEntry> chosen;
    {
        DriveDialog dialog(ListDrives(Roots), settings.Separators, Owner_);
        if (dialog.exec() == QDialog::Accepted)
            chosen = dialog.Chosen();
    }
    if (!chosen)
        return;
    const std::string& path = chosen->DevicePath;

    // Whatever else keeps the disk from being opened, the command says as
    // it would for an image file.
    if (!IsAccessRefusal(TryOpenReadOnly(path))) {
        RunOpenImage(path, state, settings, sink);
        return;
    }
    const DiskServiceAnswer answer = OpenDiskForBackup(QString::fromStdString(chosen->Name), DiskServiceBus);
    switch (answer.Outcome) {
    case DiskServiceAnswer::Result::Opened:
        RunOpenImageFromDescriptor(answer.Disk.fileDescriptor(), path, state, settings, sink);
        break;
    case DiskServiceAnswer::Result::NotRunning:
        sink.MessageBox(NoDiskServiceText(path), "ERROR !", OpenImageSink::Icon::Error);
        break;
    case DiskServiceAnswer::Result::Refused:
        sink.MessageBox(DiskServiceRefusedText(path, answer.Reason.toStdString()), "ERROR !",
                        OpenImageSink::Icon::Error);
        break;
    }
}
