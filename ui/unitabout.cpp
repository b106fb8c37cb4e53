/*
 * Builds the About dialog: four labels for the program's name, its release, its makers and its web
 * address, and an OK button that closes it. The makers and the address come from build
 * definitions, and compiling stops with an error when either is missing.
 */
#include "unitabout.h"

#include "FormFonts.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>

#ifndef KELVARO_ABOUT_CREDIT
#error "KELVARO_ABOUT_CREDIT names who made the program"
#endif
#ifndef KELVARO_ABOUT_WEB
#error "KELVARO_ABOUT_WEB is the program's web address"
#endif

namespace {

// Each label is black text, centred across its rectangle and set against the rectangle's top.
QLabel* MakeLabel(QWidget* parent, const QString& text, const QRect& geometry, const QFont& font)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(geometry);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(colours);
    return label;
}

} // namespace

TfrmAbout::TfrmAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("About"));
    setFont(FormFonts::WindowDefault());
    setFixedSize(330, 144);
    // Not modal, so the main window stays usable while this one is shown.
    setModal(false);

    Label1 = MakeLabel(this, QStringLiteral("KELVARO v0.1"), QRect(15, 16, 298, 25), FormFonts::Arial(21, true));
    Label2 = MakeLabel(this, QStringLiteral("* early pre-release 22 July 2010 *"), QRect(79, 40, 165, 14),
                       font());
    Label3 = MakeLabel(this, QStringLiteral(KELVARO_ABOUT_CREDIT), QRect(71, 66, 182, 18), FormFonts::Arial(15));
    Label4 = MakeLabel(this, QStringLiteral(KELVARO_ABOUT_WEB), QRect(61, 84, 204, 14), font());
    // The labels keep their places; a credit or address longer than the
    // place made for it still shows whole, centred on the same line.
    for (QLabel* label : {Label3, Label4}) {
        // Example: the address's place is 204 pixels wide at x 61. If its text wants 260 pixels,
        // the label keeps its centre x of 162 and becomes 260 wide from x 32. A shorter text
        // leaves the place unchanged.
        const int width = std::max(label->width(), label->sizeHint().width());
        label->setGeometry(label->geometry().center().x() - width / 2, label->y(), width, label->height());
    }

    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("&OK"), this);
    BitBtn1->setGeometry(120, 112, 88, 21);
    BitBtn1->setDefault(true);
    // Focus starts on OK, so Enter or Space closes the dialog at once.
    BitBtn1->setFocus(Qt::OtherFocusReason);
    connect(BitBtn1, &QPushButton::clicked, this, &TfrmAbout::BitBtn1Click);

    // Centred on the desktop, not over the main window.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// accept() only hides the dialog, so "About" can show the same window again.
void TfrmAbout::BitBtn1Click() { accept(); }
