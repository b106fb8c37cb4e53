#pragma once

#include <QDBusUnixFileDescriptor>
#include <QString>

// The desktop's disk service (UDisks2 on the system bus), asked to open a
// whole disk read-only on the user's behalf. The desktop asks the user for
// their password first; what comes back reads the disk and nothing more.

struct DiskServiceAnswer {
    enum class Result { Opened, NotRunning, Refused };

    Result Outcome = Result::NotRunning;
    QDBusUnixFileDescriptor Disk; // when opened
    QString Reason;               // when refused, in the service's own words
};

// kernelName is the disk's name under /sys/block ("sdb"). busAddress names
// the bus the service is on; empty means the system bus, where the
// desktop's own service lives.
DiskServiceAnswer OpenDiskForBackup(const QString& kernelName, const QString& busAddress = QString());

// Where the service keeps the disk of that name; characters that a D-Bus
// path cannot hold are written as _ and their number, as it writes them.
QString BlockObjectPath(const QString& kernelName);
