#pragma once

#include <QString>

// A modal message box that belongs to no window: it stays in front of
// everything of ours until answered, whichever window is active.
class ModalMessageBox {
public:
    enum class Icon { Warning, Error };
    // YesNo asks before something that cannot be undone: No is what Enter
    // and Escape answer.
    enum class Buttons { Ok, OkCancel, YesNo };
    enum class Answer { Ok, Cancel, Yes, No };

    static Answer Show(const QString& text, const QString& caption, Icon icon, Buttons buttons = Buttons::Ok);
};
