#pragma once

#include <cstdint>
#include <memory>

#include "platform/cfnetwork/HTTPURLResponse.h"
#include "platform/foundation/Document.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace clipora {

class FBRequest;

// What a social-network request reports. Every operation is optional: the
// default bodies do nothing.
//
// Thread: every operation comes on the main thread (requests are made,
// connected and cancelled there).
//
// Order: requestLoading, inside connect(); then upload progress
// (requestDidSendBodyDataTotalBytesWrittenTotalBytesExpectedToWrite on the
// ordinary route, requestDidSendBodyDataTotalBytesExpectedToWrite on the
// file route); then, on the ordinary route, requestDidReceiveResponse for
// the final response head. The request ends with exactly one of:
// - requestDidFailWithError alone: the transport failed, the reply was too
//   long, or the request could not be sent (a bad URL, no file route);
//   the last two are reported on a later turn of the main run loop, never
//   inside connect();
// - requestDidLoadRawResponse with the reply's bytes, then exactly one of
//   requestDidLoad (the parsed reply) and requestDidFailWithError (the
//   reply is an error from the network).
// requestDidLoad and requestDidFailWithError exclude each other; nothing
// follows the ending. The ending is decided once, before the delegate hears
// of it: a report of the connection or the file route that comes later (even
// while the delegate is still inside requestDidLoad) is ignored and logged.
// Nothing comes after cancel(), wherever it is called: a cancel inside
// requestDidLoadRawResponse ends the delivery there, with neither
// requestDidLoad nor requestDidFailWithError; one inside requestLoading
// ends the request before anything of it is sent. A query the session ends
// because its session ended (a logout, from any callback too), or any
// request whose session ends inside its requestLoading, ends instead with
// requestDidEndWithSession, which no other operation follows; nothing of a
// request ended before it was sent goes out.
//
// The reply: requestDidLoad reads the parsed reply in place, in a document
// the request holds for the callback only and frees when it returns. What
// a delegate keeps beyond the callback it copies out: toValue() for a
// whole value, or its own fields (std::string of a text); or it takes the
// whole document, uncopied, with FBRequest::takeReply() during the
// callback, and then owns it: the result and every view or pointer into
// it stay valid as long as the delegate keeps the document, wherever it
// moves it (another thread included), whether or not the request still
// exists. Otherwise a view or pointer into the reply kept past the
// callback dangles.
//
// Lifetime: on the ordinary route the URL connection keeps the request
// alive until the ending; a failure reported on a later turn keeps it
// until then too. On the file route only the caller keeps the request: a
// request let go before the ending cancels its upload and reports nothing
// more. The request never keeps its delegate alive: a delegate gone is
// skipped.
class FBRequestDelegate {
public:
    virtual ~FBRequestDelegate() = default;

    // Upload progress of the file route: bytes sent since the last call and
    // the body's whole length.
    virtual void requestDidSendBodyDataTotalBytesExpectedToWrite(const std::shared_ptr<FBRequest>& request,
                                                                 std::int64_t bytesSent,
                                                                 std::int64_t totalBytesExpected) {
        (void)request;
        (void)bytesSent;
        (void)totalBytesExpected;
    }
    // Upload progress of the ordinary route, as the connection counts it.
    virtual void requestDidSendBodyDataTotalBytesWrittenTotalBytesExpectedToWrite(
        const std::shared_ptr<FBRequest>& request, std::int64_t bytesWritten, std::int64_t totalBytesWritten,
        std::int64_t totalBytesExpectedToWrite) {
        (void)request;
        (void)bytesWritten;
        (void)totalBytesWritten;
        (void)totalBytesExpectedToWrite;
    }
    // The request starts; it is sent once this returns, unless it was ended
    // here.
    virtual void requestLoading(const std::shared_ptr<FBRequest>& request) { (void)request; }
    // The response head arrived (ordinary route).
    virtual void requestDidReceiveResponse(const std::shared_ptr<FBRequest>& request,
                                           const std::shared_ptr<platform::HTTPURLResponse>& response) {
        (void)request;
        (void)response;
    }
    // A transport failure or an error reply.
    virtual void requestDidFailWithError(const std::shared_ptr<FBRequest>& request, const platform::Error& error) {
        (void)request;
        (void)error;
    }
    // The parsed reply: a dictionary, an array, or a text; valid for the
    // callback only unless the delegate takes its document (see above).
    virtual void requestDidLoad(const std::shared_ptr<FBRequest>& request, const platform::DocumentValue& result) {
        (void)request;
        (void)result;
    }
    // The reply's bytes, before parsing; read in place, valid for the
    // callback only. A cancel() here ends the request with no other word.
    virtual void requestDidLoadRawResponse(const std::shared_ptr<FBRequest>& request, const platform::Data& data) {
        (void)request;
        (void)data;
    }
    // The session the request was made in ended (a logout) and the session
    // cancelled it: a query's answer would belong to a user who is gone, and
    // a request not sent yet would carry that user's token.
    virtual void requestDidEndWithSession(const std::shared_ptr<FBRequest>& request) { (void)request; }
};

}  // namespace clipora
