/*
 * Defines the exception's constructor: it passes the type and message to TTransportException and
 * keeps the request-may-have-been-processed flag for callers to query.
 */
#include "notes/transport/NoteServiceTransportException.h"

namespace clipora {

NoteServiceTransportException::NoteServiceTransportException(TTransportExceptionType type, const std::string& message,
                                                             bool requestMayHaveBeenProcessed)
    : TTransportException(type, message), requestMayHaveBeenProcessed_(requestMayHaveBeenProcessed) {}

}  // namespace clipora
