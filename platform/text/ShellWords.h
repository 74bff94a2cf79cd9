#pragma once
// Command lines as a POSIX shell reads them into words, without running or expanding anything:
// for command lines copied from documentation (curl examples) that are read, never executed.
//
// Quoting: '…' keeps everything; "…" keeps everything but \$ \` \" \\ and backslash-newline;
// $'…' takes the C escapes (\n \t \r \\ \' \" \a \b \e \f \v \0NNN \xHH \uHHHH \UHHHHHHHH); a
// backslash outside quotes keeps the next character, and backslash-newline joins two lines.
// Unquoted newlines, ";", "&", "&&", "|" and "||" end a command; "#" at the start of a word
// starts a comment to the end of the line; CR LF reads as LF.
//
// Nothing is expanded: a word that holds "$NAME", "${…}", "$(…)" or "`…`" outside single quotes
// keeps that text and says so (`expands`), so a caller can tell what the shell would change.
// Redirections ("<", ">", "2>&1") are words of their own with `operatorWord` set.

#include <QList>
#include <QString>

namespace kv {

struct ShellWord {
    QString text;
    bool expands = false;      // a shell would have replaced part of it
    bool operatorWord = false; // an unquoted redirection
};

struct ShellCommand {
    int line = 0; // where it starts, from 1
    QList<ShellWord> words;
    QString separator; // what ended it: "", "\n", ";", "&", "&&", "|", "||"
};

// Throws kv::Error ("comillas sin cerrar …", with the line) for an open quote.
QList<ShellCommand> splitShellCommands(const QString& text);

} // namespace kv
