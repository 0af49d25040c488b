/*
 * Builds requests on single objects of a bucket. Factories set bucket, key, method and body, and
 * the URL, canonical resource and extra x-amz- headers are derived from those fields only when the
 * request is sent. Every factory starts from requestWithBucketKey, which creates the request with
 * no URL, so the base class's buildURL call at send time fills it in. PUT uploads put their
 * content type into the string to sign. Copies carry the object fields through copyS3SettingsTo,
 * and the last three methods let a listed bucket object make its own requests.
 */
#include "net/request/RQS3ObjectRequest.h"

#include "net/request/RQS3BucketObject.h"

namespace clipora {

using namespace platform;

std::shared_ptr<RQS3ObjectRequest> RQS3ObjectRequest::requestWithBucketKey(const std::string& bucket,
                                                                           const std::string& key) {
    // No URL yet: buildURL runs when the request is started or its headers are built, so later
    // changes to bucket, key or subresource still count.
    auto request = std::make_shared<RQS3ObjectRequest>(std::nullopt);
    request->setBucket(bucket);
    request->setKey(key);
    return request;
}

std::shared_ptr<RQS3ObjectRequest> RQS3ObjectRequest::requestWithBucketKeySubResource(const std::string& bucket,
                                                                                      const std::string& key,
                                                                                      const std::string& subResource) {
    auto request = requestWithBucketKey(bucket, key);
    request->setSubResource(subResource);
    return request;
}

std::shared_ptr<RQS3ObjectRequest> RQS3ObjectRequest::PUTRequestForDataWithBucketKey(const Data& data,
                                                                                     const std::string& bucket,
                                                                                     const std::string& key) {
    auto request = requestWithBucketKey(bucket, key);
    request->appendPostData(data);
    request->setRequestMethod("PUT");
    return request;
}

std::shared_ptr<RQS3ObjectRequest> RQS3ObjectRequest::PUTRequestForFileWithBucketKey(const std::string& path,
                                                                                     const std::string& bucket,
                                                                                     const std::string& key) {
    auto request = requestWithBucketKey(bucket, key);
    // The body is streamed from disk rather than held in memory. The content type is guessed from
    // the path, or is application/octet-stream when no type is known.
    request->setPostBodyFilePath(path);
    request->setShouldStreamPostDataFromDisk(true);
    request->setRequestMethod("PUT");
    request->setMimeType(mimeTypeForFileAtPath(path).value_or("application/octet-stream"));
    return request;
}

std::shared_ptr<RQS3ObjectRequest> RQS3ObjectRequest::DELETERequestWithBucketKey(const std::string& bucket,
                                                                                 const std::string& key) {
    auto request = requestWithBucketKey(bucket, key);
    request->setRequestMethod("DELETE");
    return request;
}

std::shared_ptr<RQS3ObjectRequest> RQS3ObjectRequest::HEADRequestWithBucketKey(const std::string& bucket,
                                                                               const std::string& key) {
    auto request = requestWithBucketKey(bucket, key);
    request->setRequestMethod("HEAD");
    return request;
}

std::shared_ptr<RQS3ObjectRequest> RQS3ObjectRequest::COPYRequestFromBucketKeyToBucketKey(
    const std::string& sourceBucket, const std::string& sourceKey, const std::string& bucket, const std::string& key) {
    auto request = requestWithBucketKey(bucket, key);
    request->setRequestMethod("PUT");
    // A copy is a PUT whose source fields add the x-amz-copy-source header. With a source key set,
    // the string to sign takes the base class's form, with no content type.
    request->setSourceBucket(sourceBucket);
    request->setSourceKey(sourceKey);
    return request;
}

std::string RQS3ObjectRequest::mimeType() const {
    // The order is an explicitly set type, then a guess from the body file, then
    // application/octet-stream, so the result is never empty.
    if (auto stored = mimeType_.get(); !stored.empty()) return stored;
    if (auto file = postBodyFilePath(); !file.empty())
        return mimeTypeForFileAtPath(file).value_or("application/octet-stream");
    return "application/octet-stream";
}

void RQS3ObjectRequest::buildURL() {
    auto base = bucketAddress(bucket());
    // An empty bucket name, or one with characters bucketAddress refuses, leaves the URL unset,
    // and the request fails for want of one.
    if (!base) return;
    std::string address = *base + stringByURLEncodingForS3Path(key());
    if (!subResource().empty()) address += "?" + subResource();
    setURL(URL::fromString(address));
}

std::string RQS3ObjectRequest::canonicalizedResource() const {
    // Must name the same object as the URL. For the same example this is /photos/dir/a.txt?acl,
    // the resource the signature covers.
    std::string resource = "/" + bucket() + stringByURLEncodingForS3Path(key());
    if (!subResource().empty()) resource += "?" + subResource();
    return resource;
}

std::map<std::string, std::string> RQS3ObjectRequest::S3Headers() const {
    auto headers = RQS3Request::S3Headers();
    // Source bucket 'src' and key 'a.txt' give 'src/a.txt'. The header is added only when a source
    // key is set.
    if (!sourceKey().empty()) headers["x-amz-copy-source"] = sourceBucket() + stringByURLEncodingForS3Path(sourceKey());
    if (!storageClass().empty()) headers["x-amz-storage-class"] = storageClass();
    return headers;
}

std::string RQS3ObjectRequest::stringToSignForHeadersResource(const std::string& headers, const std::string& resource) {
    if (requestMethod() == "PUT" && sourceKey().empty()) {
        const std::string type = mimeType();
        // The Content-Type header is added here so that the header sent and the type line signed
        // are the same. The MD5 line stays empty.
        addRequestHeaderValue("Content-Type", type);
        return "PUT\n\n" + type + "\n" + dateLineToSign(headers) + "\n" + headers + resource;
    }
    return RQS3Request::stringToSignForHeadersResource(headers, resource);
}

void RQS3ObjectRequest::copyS3SettingsTo(RQS3Request& other) const {
    RQS3Request::copyS3SettingsTo(other);
    // Only a target that is itself an object request gets the object fields; other targets keep
    // just the base settings.
    if (auto* request = dynamic_cast<RQS3ObjectRequest*>(&other)) {
        request->setBucket(bucket());
        request->setKey(key());
        // Copies the stored field rather than mimeType(), so a type that was only guessed is
        // guessed again for the new request.
        request->setMimeType(mimeType_.get());
        request->setSourceBucket(sourceBucket());
        request->setSourceKey(sourceKey());
        request->setSubResource(subResource());
        request->setStorageClass(storageClass());
    }
}

std::shared_ptr<RQS3ObjectRequest> RQS3BucketObject::GETRequest() const {
    return RQS3ObjectRequest::requestWithBucketKey(bucket, key);
}

std::shared_ptr<RQS3ObjectRequest> RQS3BucketObject::PUTRequestWithFile(const std::string& path) const {
    return RQS3ObjectRequest::PUTRequestForFileWithBucketKey(path, bucket, key);
}

std::shared_ptr<RQS3ObjectRequest> RQS3BucketObject::DELETERequest() const {
    // Starts from the same request GETRequest makes and changes only the method.
    auto request = GETRequest();
    request->setRequestMethod("DELETE");
    return request;
}

}  // namespace clipora
