/*
 * Builds the windows' own fonts: Arial, or Liberation Sans where Arial is missing, at a fixed
 * height in pixels rather than the desktop's point size.
 */
#include "FormFonts.h"

#include <QStringList>

namespace {

constexpr int WindowDefaultPixelSize = 11;

} // namespace

QFont FormFonts::WindowDefault() { return Arial(WindowDefaultPixelSize); }

QFont FormFonts::Arial(int pixelSize, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}
