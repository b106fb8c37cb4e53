#pragma once

#include <QString>

#include <functional>

// What the user sees when an event handler is abandoned by an error: the
// message, and the choice between running on and ending the program.
class StandardErrorReport {
public:
    using ProgramEnd = std::function<void()>;

    // Runs handler; an error that escapes it ends the handler there and is
    // reported. The program then runs on unless the user chose to end it.
    static void Run(const std::function<void()>& handler);

    static void Show(const QString& message);
    static QString Text(const QString& message);
    // The program file's name without its extension: the application has no
    // title of its own.
    static QString Caption();

    // Ending the program kills it at once by default; tests put an observer
    // in its place. Returns the action it replaced.
    static ProgramEnd SetProgramEnd(ProgramEnd programEnd);
};
