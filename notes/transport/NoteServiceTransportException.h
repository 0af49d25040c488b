#pragma once

#include <string>

#include <thrift/transport/TTransportException.h>

namespace clipora {

// A failed exchange of the note service's transport. It is a
// TTransportException of the runtime's types, so every caller that catches
// those still does; it adds what a caller needs before it calls the same
// thing again: whether the call went out whole before the failure (the
// connection was lost or the answer was late after the service could have
// read it all). Then the service may have carried it out, and its outcome is
// unknown rather than "not done".
class NoteServiceTransportException : public apache::thrift::transport::TTransportException {
public:
    NoteServiceTransportException(TTransportExceptionType type, const std::string& message,
                                  bool requestMayHaveBeenProcessed = false);

    bool requestMayHaveBeenProcessed() const { return requestMayHaveBeenProcessed_; }

private:
    bool requestMayHaveBeenProcessed_;
};

}  // namespace clipora
