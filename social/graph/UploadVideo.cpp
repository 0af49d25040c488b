/*
 * Sends a video upload by one of two routes and reports its end to the delegate. initWithDelegate
 * copies the session's access token and the REST key and secret into the operation. Each route
 * first cancels any earlier run, turns off the timeout and sets signedRoute_. Later, didLoadResult
 * reads that flag to decide whether the reply is XML text or an object. Every run ends in
 * report(). Failures reach it through didFailWithError, either from failAtOnce when nothing was
 * sent or from a bad reply. One process-wide setting can replace the signed route's endpoint.
 */
#include "social/graph/UploadVideo.h"

#include <algorithm>
#include <vector>

#include "platform/foundation/Digest.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/XMLParser.h"
#include "social/graph/GraphReply.h"
#include "social/graph/PhotoRows.h"
#include "social/graph/RESTAppCredentials.h"
#include "social/json/SNJsonWriter.h"
#include "social/sdk/FBHosts.h"
#include "social/sdk/FBRequest.h"
#include "social/sdk/FBXMLHandler.h"
#include "social/sdk/Facebook.h"

namespace clipora {

using platform::Value;

namespace {

// A function-local static is built on first use, so it never depends on static initialization
// order. An empty optional means videoRestEndpoint() builds the default.
std::optional<std::string>& endpointSetting() {
    static std::optional<std::string> endpoint;
    return endpoint;
}

}  // namespace

// Without stored credentials apiKey_ and appSecret_ stay empty, and a later signed upload ends
// with noCredentialsError. Without a session there is no token, so sessionID() is empty and the
// signed route ends with junk data.
std::shared_ptr<UploadVideo> UploadVideo::initWithDelegate(std::shared_ptr<Facebook> session,
                                                           std::weak_ptr<UploadVideoDelegate> delegate) {
    auto operation = std::make_shared<UploadVideo>();
    if (session) operation->accessToken_ = session->accessToken();
    if (std::optional<RESTAppCredentials> credentials = RESTAppCredentials::load()) {
        operation->apiKey_ = credentials->apiKey;
        operation->appSecret_ = credentials->appSecret;
    }
    operation->setRequest(std::move(session));
    operation->setDelegate(std::move(delegate));
    return operation;
}

platform::Error UploadVideo::noVideoFileError() {
    return FBRequest::formErrorUserInfo(
        FBRequest::kErrorCodeGeneric,
        {{std::string(FBRequest::kErrorMessageKey), Value("The video has no local file to upload")}});
}

platform::Error UploadVideo::noCredentialsError() {
    return FBRequest::formErrorUserInfo(FBRequest::kErrorCodeGeneric,
                                        {{std::string(FBRequest::kErrorMessageKey),
                                          Value("The application's REST key and secret are not configured")}});
}

void UploadVideo::executeUidInContext(std::shared_ptr<Video> video, const std::string& uid, std::int32_t) {
    // Holds a strong reference until the method returns, even if cancelRequest or a delegate
    // called from failAtOnce drops the caller's last one.
    auto self = std::static_pointer_cast<UploadVideo>(shared_from_this());
    cancelRequest();
    setTimeToWaitBeforeTimeout(kNoTimeout);
    video_ = std::move(video);
    setTotalBytesExpectedToWrite(0);
    // The graph route's reply is read as an object, not as XML.
    signedRoute_ = false;
    // Without a file the request would go out as an ordinary graph post.
    if (!video_ || !video_->videoPath() || !video_->videoPath()->isFileURL() || video_->videoPath()->path().empty())
        return failAtOnce(noVideoFileError());

    Value::Dictionary params;
    params["title"] = Value(video_->title().value_or(""));
    params["description"] = Value(video_->descriptionText().value_or(""));
    // For example, a privacy of "friends" is sent as {"value":"FRIENDS"}. If the writer fails,
    // "{}" is sent instead.
    if (video_->privacy()) {
        SNJsonWriter writer;
        params["privacy"] = Value(writer
                                      .stringWithObject(Value::makeDictionary(
                                          {{"value", Value(platform::Text::uppercase(*video_->privacy()))}}))
                                      .value_or("{}"));
    }
    // The plain filesystem path goes under "video", not the URL text.
    params["video"] = Value(video_->videoPath()->path());
    params["ShouldUseGraph"] = Value(true);
    const std::string path = platform::Text::format("%@/videos", uid);
    // The lambda captures path and params by reference, so startRequest must use it before this
    // method returns.
    startRequest([&](Facebook& session, std::weak_ptr<FBRequestDelegate> delegate) {
        return session.requestWithGraphPathAndParamsAndHttpMethodAndDelegate(path, params, "POST", std::move(delegate));
    });
}

void UploadVideo::startUploadWithVideoParamsDelegate(std::shared_ptr<Video>, Value::Dictionary params,
                                                     std::weak_ptr<UploadVideoDelegate>) {
    auto self = std::static_pointer_cast<UploadVideo>(shared_from_this());
    cancelRequest();
    // A form upload gives no response head to disarm a watchdog.
    setTimeToWaitBeforeTimeout(kNoTimeout);
    // Set before sending so that didLoadResult parses the text reply as XML. Each early exit below
    // clears it again.
    signedRoute_ = true;
    std::optional<std::string> session = sessionID();
    if (!session) {
        // Nothing can be signed: tell the caller rather than leave it waiting.
        signedRoute_ = false;
        return failedWithJunkData(nullptr);
    }
    // Both are needed: the key is sent as "api_key" and the secret ends the signed text.
    if (!apiKey_ || !appSecret_) {
        signedRoute_ = false;
        return failAtOnce(noCredentialsError());
    }
    // Every parameter must be in place before "sig" is computed, because the signature covers the
    // text parameters present at that moment. "sig" itself is left out since it is added
    // afterwards, and anything added later would go unsigned.
    params["v"] = Value("1.0");
    params["method"] = Value(kSignedUploadMethod);
    params["session_key"] = Value(*session);
    params["api_key"] = Value(*apiKey_);
    params["sig"] = Value(signatureForParams(params));
    // The endpoint is read once, so a setVideoRestEndpoint call during the run does not change
    // where it posts.
    const std::string endpoint = videoRestEndpoint();
    startRequest([&](Facebook&, std::weak_ptr<FBRequestDelegate> delegate) {
        auto request =
            FBRequest::getRequestWithParamsHttpMethodDelegateRequestURL(params, "POST", std::move(delegate), endpoint);
        // Unlike the graph route, this route builds the request itself, so it must also connect it
        // here.
        request->connect();
        return request;
    });
}

std::string UploadVideo::signatureForParams(const Value::Dictionary& params) const {
    std::vector<std::string> keys;
    for (const auto& [key, value] : params) keys.push_back(key);
    // Keys that differ only in case keep their iteration order. For example,
    // {"v":"1.0","api_key":"k"} gives "api_key=kv=1.0" followed by the secret, with no separators
    // between the pairs.
    std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        return platform::Text::lowercase(a) < platform::Text::lowercase(b);
    });
    std::string base;
    for (const std::string& key : keys) {
        const std::string* text = params.at(key).string();
        // Non-text values are still sent, but they do not count toward the signature.
        if (!text) continue;
        base += key + "=" + *text;
    }
    base += appSecret_.value_or("");
    return md5HexDigest(base);
}

std::string UploadVideo::md5HexDigest(std::string_view text) {
    platform::Data digest = platform::Digest::md5(text);
    return platform::Digest::hex(digest);
}

std::optional<std::string> UploadVideo::sessionID() const {
    if (!accessToken_) return std::nullopt;
    // "a|b|c" and "a|b" both give "b", "a||c" gives an empty string, and a token with no "|" gives
    // none.
    std::size_t bar = accessToken_->find('|');
    if (bar == std::string::npos) return std::nullopt;
    std::size_t next = accessToken_->find('|', bar + 1);
    return accessToken_->substr(bar + 1, next == std::string::npos ? std::string::npos : next - bar - 1);
}

std::optional<Value> UploadVideo::parseXMLResponseError(const platform::Data& data,
                                                        std::optional<platform::Error>* error) {
    auto handler = std::make_shared<FBXMLHandler>();
    auto parser = std::make_shared<platform::XMLParser>(data);
    parser->setDelegate(handler);
    parser->parse();
    // The handler's error takes precedence over the parser's. A document that parses but has no
    // root still fails, in the XMLParser domain with code 0.
    std::optional<platform::Error> problem = handler->parseError();
    if (!problem) problem = parser->parserError();
    if (!problem && !handler->rootObject())
        problem = platform::Error(std::string(platform::XMLParser::kErrorDomain), 0);
    if (problem) {
        if (error) *error = *problem;
        return std::nullopt;
    }
    const Value& root = *handler->rootObject();
    if (handler->rootName() == "error_response") {
        std::string host = FBHosts::current().rest;
        // The domain is the REST host without its port, so "h:8080" becomes "h".
        host = host.substr(0, host.find(':'));
        Value::Dictionary info;
        info[std::string(platform::Error::kLocalizedDescriptionKey)] =
            Value(GraphReply::text(root, "error_msg").value_or(""));
        const Value* arguments = root.find("request_args");
        // A missing "request_args" is stored as a null value, so the key is always present. A
        // missing "error_code" becomes 0.
        info["request_args"] = arguments ? *arguments : Value();
        if (error) *error = platform::Error(host, PhotoRows::integer(root, "error_code").value_or(0), std::move(info));
        return std::nullopt;
    }
    return root;
}

std::string UploadVideo::videoRestEndpoint() {
    if (endpointSetting()) return *endpointSetting();
    return "https://" + FBHosts::current().videoGraph + kSignedUploadPath;
}

void UploadVideo::setVideoRestEndpoint(std::optional<std::string> url) { endpointSetting() = std::move(url); }

void UploadVideo::didLoadResult(const std::shared_ptr<FBRequest>& request, const platform::DocumentValue& result) {
    auto self = std::static_pointer_cast<UploadVideo>(shared_from_this());
    std::optional<std::string> videoID;
    // A signed run whose result is not text falls through to the object check below.
    if (signedRoute_ && result.string()) {
        // The REST interface answers in XML, which reaches us as text.
        std::optional<platform::Error> error;
        std::optional<Value> parsed = parseXMLResponseError(platform::Text::toData(*result.string()), &error);
        if (!parsed) {
            // If no error was returned, the junk-data error stands in.
            platform::Error failure = error ? *error : junkDataError();
            // Success and error must be set before didFailWithError, because that method only logs
            // and reports.
            setSuccess(false);
            setError(failure);
            return didFailWithError(request, failure);
        }
        if (!parsed->isDictionary()) return failedWithJunkData(request);
        videoID = GraphReply::text(*parsed, "id");
    } else {
        if (!result.isDictionary()) return failedWithJunkData(request);
        videoID = GraphReply::text(result, "id");
    }
    // When video_ is empty (the signed route never sets it), a fresh Video is made to carry the
    // id.
    if (!video_) video_ = std::make_shared<Video>();
    // A reply without "id" leaves videoID empty but still counts as a success.
    video_->setVideoID(std::move(videoID));
    setSuccess(true);
    report();
}

void UploadVideo::didFailWithError(const std::shared_ptr<FBRequest>&, const platform::Error& error) {
    platform::Log::format("%s [Line %d] UploadVideo Failed: Error(%i) %@", reportingFunction(__PRETTY_FUNCTION__),
                          __LINE__, error.code(), error.localizedDescription());
    report();
}

void UploadVideo::failAtOnce(const platform::Error& error) {
    setSuccess(false);
    setError(error);
    // The request is null because nothing was sent.
    didFailWithError(nullptr, error);
}

void UploadVideo::report() {
    auto self = std::static_pointer_cast<UploadVideo>(shared_from_this());
    // The delegate is held weakly; if it is gone, the run ends without a report.
    if (auto d = delegate()) d->finishVideoUploadResult(self, video_);
}

}  // namespace clipora
