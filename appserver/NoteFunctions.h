#pragma once
// Server functions of the record notes: note numbers reserved per form, and the content of
// the files attached to notes.
//
//   ReservarNumeroNota [form]                     -> [message, number]
//   GuardarArchivoNota [form, number, path, bytes] -> [message, size, SHA-256 hex]
//   LeerArchivoNota    [form, number, path]        -> [message, bytes, size, SHA-256 hex]
//   BorrarArchivoNota  [form, number, path]        -> [message]
//
// A number is reserved in one statement, so two clients saving notes of one form at once never
// get the same number (a note that is never saved leaves a gap). File content is kept in
// GN_NFCON under the key of its GN_NFILE row; it is read only while that row exists, and a
// stored file is checked against its SHA-256 when read.

#include "appserver/ServerFunctions.h"

namespace kv::server {

// Largest file content accepted (setting KVELORIM_NOTE_FILE_MAX_BYTES; default 10 MB).
qint64 noteFileMaxBytes();

void addNoteFunctions(ServerFunctions& functions);

} // namespace kv::server
