#include "ToolkitSettings.h"

#include <QSettings>

void KeepNoToolkitSettings()
{
    // A folder that can never exist: reading finds nothing, and writing
    // fails before any file is made.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
}
