/*
 * Carries one service call from the client side. sendCall writes a CALL message holding the
 * argument record and flushes it. receiveReply reads one message back and either fills the result
 * record or throws. The raise helpers turn the exception fields set in a result into thrown
 * exceptions. Both protocols live as long as the client, and each call must be one sendCall then
 * one receiveReply, since the reply's sequence id is never checked.
 */
#include "notes/types/ServiceClient.h"

#include <string>

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TProtocol.h>
#include <thrift/transport/TTransport.h>

#include "notes/types/NoteServiceException.h"
#include "notes/types/Record.h"
#include "notes/types/WireInput.h"

namespace clipora {

using apache::thrift::TApplicationException;

ServiceClient::ServiceClient(std::shared_ptr<apache::thrift::protocol::TProtocol> inProtocol,
                             std::shared_ptr<apache::thrift::protocol::TProtocol> outProtocol)
    : inProtocol_(std::move(inProtocol)), outProtocol_(std::move(outProtocol)) {}

ServiceClient::~ServiceClient() = default;

void ServiceClient::sendCall(const char* name, const Record& args) {
    // The sequence id is always 0.
    outProtocol_->writeMessageBegin(name, apache::thrift::protocol::T_CALL, 0);
    args.write(*outProtocol_);
    outProtocol_->writeMessageEnd();
    // writeEnd tells the transport the message is complete before flush sends what it holds.
    outProtocol_->getTransport()->writeEnd();
    outProtocol_->getTransport()->flush();
}

void ServiceClient::receiveReply(const char* operation, Record& result) {
    // The message header and any application exception go through WireInput, which checks types
    // and lengths against the bytes left.
    const WireInput input(*inProtocol_);
    std::string name;
    std::int8_t type = 0;
    std::int32_t sequenceID = 0;
    input.readMessageBegin(name, type, sequenceID);
    if (type == apache::thrift::protocol::T_EXCEPTION) {
        TApplicationException exception = input.readApplicationException();
        // The message and the transport read are closed before throwing, so the next call starts
        // on a clean input.
        inProtocol_->readMessageEnd();
        inProtocol_->getTransport()->readEnd();
        throw exception;
    }
    // Only a reply to this very operation is its result: a call coming back,
    // or the answer to another operation, is refused whole.
    const bool reply = type == apache::thrift::protocol::T_REPLY;
    if (!reply || name != operation) {
        // The whole payload is read past so that the input stays in step for the next message.
        input.skip(apache::thrift::protocol::T_STRUCT);
        inProtocol_->readMessageEnd();
        inProtocol_->getTransport()->readEnd();
        if (!reply)
            throw TApplicationException(TApplicationException::INVALID_MESSAGE_TYPE,
                                        std::string("The answer to ") + operation + " is not a reply");
        throw TApplicationException(TApplicationException::WRONG_METHOD_NAME,
                                    std::string("The answer to ") + operation + " is a reply to '" + name + "'");
    }
    result.read(*inProtocol_);
    inProtocol_->readMessageEnd();
    inProtocol_->getTransport()->readEnd();
}

void ServiceClient::raiseDeclaredException(const Record& result) {
    const RecordType& type = result.recordType();
    // slot takes a non-const Record; the value is only read here, through get.
    auto& self = const_cast<Record&>(result);
    for (std::size_t i = 0; i < type.fields.size(); ++i) {
        const FieldDescriptor& f = type.fields[i];
        // Id 0 is the success field. f.records is used for every other set field, so those fields
        // must be Struct fields.
        if (f.id == 0 || !result.isSetAt(i)) continue;
        // Fields that hold other record classes fail the cast and are passed over. raise throws,
        // so the first match in field-table order wins.
        if (auto* exception = dynamic_cast<const NoteServiceException*>(f.records->get(f.slot(self))))
            exception->raise();
    }
}

void ServiceClient::raiseMissingResult(const Record& result, const char* name) {
    raiseDeclaredException(result);
    // Reached only when no declared exception was set.
    throw TApplicationException(TApplicationException::MISSING_RESULT, std::string(name) + " failed: unknown result");
}

}  // namespace clipora
