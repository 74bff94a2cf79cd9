#pragma once
// The log of a program of the project: its own lines on standard error ("program: text", in
// Spanish), and the messages of the libraries it stands on (Qt's message handler, the RPC
// runtime's log function), which are written for their developers, in English. Those never
// reach standard error: they go to the file named by KVELORIM_DEBUG_LOG when it is set, and
// nowhere otherwise; a library's fatal message is said in Spanish before the process ends.

#include <QString>

namespace kv {

// Installs Qt's message handler for the process (once, first thing after main starts).
void installProcessLog(const char* program);
// "program: text" on standard error, flushed.
void logLine(const QString& text);
// A library's own message: to the debug file only (`library` names it, "qt", "grpc").
void libraryMessage(const char* library, const QString& text);
// The program's name given to installProcessLog ("kvelorim" before).
const char* programName();

} // namespace kv
