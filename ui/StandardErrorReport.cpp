/*
 * Turns an exception that escapes an event handler into an error box with Ok and Cancel. Run
 * catches the exception and Show asks the user. Ok lets the program run on, while Cancel calls the
 * action kept by CurrentProgramEnd, which is KillProgram unless SetProgramEnd put another in its
 * place.
 */
#include "StandardErrorReport.h"

#include "ModalMessageBox.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdlib>
#include <exception>

namespace {

// The user was told the data may be corrupt and chose to stop: nothing may
// run after this, not even the windows' clean-up.
void KillProgram() { std::_Exit(EXIT_FAILURE); }

// A function-local static, so it is made on first use.
StandardErrorReport::ProgramEnd& CurrentProgramEnd()
{
    static StandardErrorReport::ProgramEnd programEnd = KillProgram;
    return programEnd;
}

} // namespace

// Only exceptions derived from std::exception are caught; any other goes on to the caller.
void StandardErrorReport::Run(const std::function<void()>& handler)
{
    QString message;
    try {
        handler();
        return;
    } catch (const std::exception& error) {
        message = QString::fromUtf8(error.what());
    }
    // The box is shown after the catch block has ended, with the message copied out of it.
    Show(message);
}

void StandardErrorReport::Show(const QString& message)
{
    const ModalMessageBox::Answer answer = ModalMessageBox::Show(Text(message), Caption(),
                                                                 ModalMessageBox::Icon::Error,
                                                                 ModalMessageBox::Buttons::OkCancel);
    // Ok returns, and the caller of Run goes on.
    if (answer == ModalMessageBox::Answer::Cancel)
        CurrentProgramEnd()();
}

QString StandardErrorReport::Text(const QString& message)
{
    QString text = message;
    // "Disk full" becomes "Disk full." before the two choices are added, while "Disk full." is
    // left as it is.
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return text + QStringLiteral("\n\nPress Ok to ignore and risk data corruption.\nPress Cancel to kill the program.");
}

QString StandardErrorReport::Caption()
{
    // "tool.exe" gives "tool" and "my.tool.exe" gives "my.tool": only the last extension is
    // dropped.
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

StandardErrorReport::ProgramEnd StandardErrorReport::SetProgramEnd(ProgramEnd programEnd)
{
    ProgramEnd previous = std::move(CurrentProgramEnd());
    // An empty action restores KillProgram. The one it replaced is returned so that it can be put
    // back.
    CurrentProgramEnd() = programEnd ? std::move(programEnd) : ProgramEnd(KillProgram);
    return previous;
}
