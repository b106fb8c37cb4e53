#pragma once

#include <QPixmap>

// The desktop style's own pictures of an empty and of a ticked check box,
// so that the grid's ticks look like every other tick box of the desktop.
// Both pictures have the same size.
class CheckBoxPictures {
public:
    static QPixmap Render(bool ticked, qreal devicePixelRatio);
};
