#pragma once

#include "ImageBuilder.h"

#include <QString>
#include <QTemporaryDir>

// A temporary folder for one test's images, removed with everything in it.
// Images are sparse files, so a 64 MiB image costs a few sectors.
class ImageFolder {
public:
    ImageFolder();

    QString PathOf(const QString& name) const;
    // Saves image under name (which may hold sub-folders) and returns its path.
    QString Save(const ImageBuilder& image, const QString& name) const;

private:
    QTemporaryDir Folder_;
};
