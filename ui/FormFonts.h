#pragma once

#include <QFont>

// The fonts the windows were laid out for. Their control sizes leave room
// for small fonts only, so the windows bring their own instead of taking
// whatever the desktop prefers. Where Arial is missing, Liberation Sans has
// the same metrics.
class FormFonts {
public:
    // What every control of a window uses unless it says otherwise.
    static QFont WindowDefault();
    // Arial at a character height in pixels.
    static QFont Arial(int pixelSize, bool bold = false);
};
