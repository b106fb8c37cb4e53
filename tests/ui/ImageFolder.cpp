/*
 * Gives each test its own temporary folder under the system temp path, and the constructor throws
 * when that folder cannot be created. Save first makes any sub-folders the name holds, then writes
 * the image there.
 */
#include "ImageFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

ImageFolder::ImageFolder() : Folder_(QDir::tempPath() + QStringLiteral("/kelvaro-ui-XXXXXX"))
{
    if (!Folder_.isValid())
        throw std::runtime_error("cannot create a temporary folder: " + Folder_.errorString().toStdString());
}

QString ImageFolder::PathOf(const QString& name) const { return Folder_.filePath(name); }

QString ImageFolder::Save(const ImageBuilder& image, const QString& name) const
{
    const QString path = PathOf(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    image.Save(QFile::encodeName(path).toStdString());
    return path;
}
