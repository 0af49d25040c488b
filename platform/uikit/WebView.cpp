/*
 * Implements a small web view that loads pages, keeps a back/forward list, answers a fixed set of
 * script expressions and edits and submits forms. Every navigation goes through navigate, which
 * asks the delegate, then begin, which cancels the current load and starts a new one from inline
 * HTML, about:blank, a file or an http(s) connection. A connection's callbacks come back through
 * Loader, tagged with the load's id. commit parses the page once into a document and its forms and
 * updates the history, while failLoad reports errors; both do nothing unless the load is still
 * load_. Delegate callbacks are queued on the main run loop by post, so none runs inside the call
 * that caused it. Form text is typed into a hidden TextField and copied back into forms_ when
 * editing ends or the forms are read.
 */
#include "platform/uikit/WebView.h"

#include <cctype>
#include <new>
#include <regex>
#include <utility>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/RecentRecord.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/html/HTMLTree.h"

namespace clipora::platform {

namespace {

// Only these two schemes, compared ignoring case, are fetched over a URLConnection; begin and
// loaderWillRedirect treat every other scheme as unsupported.
bool isWebScheme(const URL& url) {
    return Text::equalsCaseInsensitive(url.scheme(), "http") || Text::equalsCaseInsensitive(url.scheme(), "https");
}

// Compares the whole absolute string, so only the exact address counts as blank, in any letter
// case.
bool isBlank(const URL& url) { return Text::equalsCaseInsensitive(url.absoluteString(), "about:blank"); }

// The error reported when the delegate refuses a redirect; the refused URL goes into the user info
// under the URL key.
Error frameLoadInterrupted(const URL& url) {
    Error error = Error::withDescription(std::string(Error::kWebKitErrorDomain),
                                         Error::kWebKitErrorFrameLoadInterrupted, "Frame load interrupted");
    error.setUserInfoValue(std::string(Error::kURLKey), url.absoluteString());
    return error;
}

// --- A little HTML reading, enough for the expressions answered ------------

std::string lower(std::string_view text) { return Text::lowercase(text); }

// The content between the first start tag `name` and the last matching end
// tag, or std::nullopt when there is no such start tag.
std::optional<std::string> elementContent(const std::string& html, std::string_view name, bool lastEnd) {
    // Tags are searched in a lowercased copy so any letter case matches, and the positions found
    // there are used to cut the content out of the original text.
    const std::string l = lower(html);
    const std::string open = "<" + std::string(name);
    std::size_t pos = 0;
    // Skips longer tag names that share the prefix: for name "b", "<body" is passed over because
    // the character after "<b" is 'o', not '>', '/' or whitespace.
    while ((pos = l.find(open, pos)) != std::string::npos) {
        char next = pos + open.size() < l.size() ? l[pos + open.size()] : '\0';
        if (next == '>' || next == '/' || std::isspace(static_cast<unsigned char>(next))) break;
        pos += open.size();
    }
    // The loop only ends at npos when no start tag of this name exists at all.
    if (pos == std::string::npos) return std::nullopt;
    // Content begins after the first '>' following the tag name.
    std::size_t start = l.find('>', pos);
    if (start == std::string::npos) return std::nullopt;
    ++start;
    const std::string close = "</" + std::string(name);
    // With lastEnd the final end tag is used, so the body keeps everything up to the last
    // "</body"; otherwise the first end tag after the content start is used.
    std::size_t end = lastEnd ? l.rfind(close) : l.find(close, start);
    // A missing or misplaced end tag makes the content run to the end of the document: "<title>Hi"
    // gives "Hi".
    if (end == std::string::npos || end < start) end = html.size();
    return html.substr(start, end - start);
}

// Decodes the six named entities listed below and numeric references into UTF-8; any other '&'
// sequence is copied as written.
std::string decodeEntities(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        // An entity is short: look no further for its end.
        std::size_t semi = std::string_view(text).substr(i, 12).find(';');
        // Turns the offset inside the 12-character window back into an index into text.
        if (semi != std::string_view::npos) semi += i;
        // A ';' more than 10 characters after the '&' is not taken as an entity's end, so names
        // are at most 9 characters long; "&nbsp;" has its ';' 5 characters on.
        if (semi == std::string::npos || semi - i > 10) {
            out += text[i];
            continue;
        }
        std::string entity = text.substr(i + 1, semi - i - 1);
        // Stays empty unless the digits of a numeric reference parse.
        std::optional<unsigned long> code;
        if (entity == "amp")
            out += '&';
        else if (entity == "lt")
            out += '<';
        else if (entity == "gt")
            out += '>';
        else if (entity == "quot")
            out += '"';
        else if (entity == "apos")
            out += '\'';
        else if (entity == "nbsp")
            out += ' ';
        else if (entity.size() > 1 && entity[0] == '#') {
            // "&#x41;" reads the digits "41" as hex and "&#65;" reads "65" as decimal; both give
            // 65, the letter 'A'.
            bool hex = entity[1] == 'x' || entity[1] == 'X';
            std::string digits = entity.substr(hex ? 2 : 1);
            if (hex) {
                if (auto value = Text::parseHex(digits)) code = static_cast<unsigned long>(*value);
            } else if (auto value = Text::parseInt64(digits); value && *value >= 0) {
                code = static_cast<unsigned long>(*value);
            }
            // Zero, values above 0x10FFFF and digits that do not parse leave the whole reference,
            // from '&' to ';', unchanged in the output.
            if (!code || *code == 0 || *code > 0x10FFFF) {
                out += text.substr(i, semi - i + 1);
            } else {
                // Picks one to four bytes by range: 233 (0xE9) is below 0x800, so it becomes
                // 0xC0|3 = 0xC3 followed by 0x80|41 = 0xA9.
                unsigned long c = *code;  // UTF-8 encode
                if (c < 0x80)
                    out += static_cast<char>(c);
                else if (c < 0x800) {
                    out += static_cast<char>(0xC0 | (c >> 6));
                    out += static_cast<char>(0x80 | (c & 0x3F));
                } else if (c < 0x10000) {
                    out += static_cast<char>(0xE0 | (c >> 12));
                    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (c & 0x3F));
                } else {
                    out += static_cast<char>(0xF0 | (c >> 18));
                    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (c & 0x3F));
                }
            }
        } else {
            // Unknown named entities are kept whole.
            out += text.substr(i, semi - i + 1);
        }
        // Jumps to the ';'; the loop's increment then moves past it.
        i = semi;
    }
    return out;
}

// The inner HTML of the element whose id attribute is `id`.
std::optional<std::string> elementByIdContent(const std::string& html, const std::string& id) {
    // Start tags are read from the original text; this lowercased copy is used only to find nested
    // and end tags of the same name.
    const std::string l = lower(html);
    std::size_t pos = 0;
    while ((pos = html.find('<', pos)) != std::string::npos) {
        std::size_t nameStart = pos + 1;
        std::size_t nameEnd = nameStart;
        while (nameEnd < html.size() && std::isalnum(static_cast<unsigned char>(html[nameEnd]))) ++nameEnd;
        // A '<' not followed by a letter or digit, as in "</p", "<!--" or "< ", is not a start
        // tag; the scan moves on by one character.
        if (nameEnd == nameStart) {
            ++pos;
            continue;
        }
        // The end of the start tag, skipping quoted attribute values.
        std::size_t end = nameEnd;
        char quote = 0;
        for (; end < html.size(); ++end) {
            char c = html[end];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        // A start tag that is never closed ends the search, so elements after it are not
        // considered.
        if (end >= html.size()) return std::nullopt;
        std::string attributes = html.substr(nameEnd, end - nameEnd);
        // The leading "(?:^|\s)" keeps "data-id=x" from matching, because the character before
        // "id" must be whitespace or nothing. icase lets "ID=" match, but the value below is still
        // compared with case.
        static const std::regex idPattern(R"re((?:^|\s)id\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>/]+)))re",
                                          std::regex::icase);
        std::smatch match;
        if (std::regex_search(attributes, match, idPattern)) {
            // Exactly one of the three alternatives matched: a double-quoted, single-quoted or
            // unquoted value.
            std::string value = match[1].matched ? match[1].str() : match[2].matched ? match[2].str() : match[3].str();
            if (value == id) {
                const std::string name = lower(html.substr(nameStart, nameEnd - nameStart));
                std::size_t contentStart = end + 1;
                // A self-closing tag such as <div id=a/> has no content, so it gives an empty
                // string.
                if (!attributes.empty() && attributes.back() == '/') return std::string();
                // Find the matching end tag, counting nested tags of the same name.
                int depth = 1;
                std::size_t scan = contentStart;
                while (depth > 0) {
                    std::size_t nextOpen = l.find("<" + name, scan);
                    std::size_t nextClose = l.find("</" + name, scan);
                    // Without a matching end tag the content runs to the end of the document.
                    if (nextClose == std::string::npos) return html.substr(contentStart);
                    if (nextOpen != std::string::npos && nextOpen < nextClose) {
                        char after = nextOpen + 1 + name.size() < l.size() ? l[nextOpen + 1 + name.size()] : '\0';
                        // Only a same-name tag followed by '>' or whitespace counts as nested, so
                        // "<divx" does not raise the depth.
                        if (after == '>' || std::isspace(static_cast<unsigned char>(after))) ++depth;
                        scan = nextOpen + 1;
                    } else {
                        if (--depth == 0) return html.substr(contentStart, nextClose - contentStart);
                        scan = nextClose + 1;
                    }
                }
            }
        }
        // Scanning resumes after this start tag, so an element nested inside a non-matching one is
        // still found.
        pos = end + 1;
    }
    return std::nullopt;
}

}  // namespace

// Receives one load's connection callbacks and hands them to the web view
// while it lives.
class WebView::Loader : public URLConnectionDelegate {
public:
    // The id tags every callback with the load it belongs to; the weak pointer lets the view be
    // freed while a connection is still running.
    Loader(std::weak_ptr<WebView> view, std::uint64_t id) : view_(std::move(view)), id_(id) {}

    std::shared_ptr<URLRequest> connectionWillSendRequestRedirectResponse(
        const std::shared_ptr<URLConnection>&, const std::shared_ptr<URLRequest>& request,
        const std::shared_ptr<HTTPURLResponse>& redirectResponse) override {
        // With no redirect response this is the first request going out, and it is returned
        // unchanged without asking the view.
        if (!redirectResponse) return request;
        auto view = view_.lock();
        // The view decides on the redirect; once the view is gone the answer is null.
        return view ? view->loaderWillRedirect(id_, request) : nullptr;
    }
    void connectionDidReceiveResponse(const std::shared_ptr<URLConnection>&,
                                      const std::shared_ptr<HTTPURLResponse>& response) override {
        // This and the callbacks below forward only while the view lives; the view then ignores
        // any id that is not its current load.
        if (auto view = view_.lock()) view->loaderDidReceiveResponse(id_, response);
    }
    void connectionDidReceiveData(const std::shared_ptr<URLConnection>&, const Data& data) override {
        if (auto view = view_.lock()) view->loaderDidReceiveData(id_, data);
    }
    void connectionDidFinishLoading(const std::shared_ptr<URLConnection>&) override {
        if (auto view = view_.lock()) view->loaderDidFinish(id_);
    }
    void connectionDidFailWithError(const std::shared_ptr<URLConnection>&, const Error& error) override {
        if (auto view = view_.lock()) view->loaderDidFail(id_, error);
    }

private:
    std::weak_ptr<WebView> view_;
    std::uint64_t id_;
};

// The field editor's Return key submits the form of the focused field.
class WebView::FieldEditorDelegate : public TextFieldDelegate {
public:
    explicit FieldEditorDelegate(std::weak_ptr<WebView> view) : view_(std::move(view)) {}
    // Refuses Return when no field has focus. The form index is captured now, so a focus change
    // before the deferred call runs does not change which form is submitted, and the default
    // submitter is chosen by submitForm.
    bool textFieldShouldReturn(const std::shared_ptr<TextField>&) override {
        auto view = view_.lock();
        if (!view || !view->focused_) return false;
        const std::size_t form = view->focused_->first;
        // Not while the editor is still inside its own callback.
        RunLoop::main()->perform([weak = view_, form] {
            if (auto later = weak.lock()) later->submitForm(form);
        });
        return true;
    }
    // Ending an edit copies the editor's text into the control that had focus.
    void textFieldDidEndEditing(const std::shared_ptr<TextField>&) override {
        if (auto view = view_.lock()) view->takeEditorText();
    }

private:
    std::weak_ptr<WebView> view_;
};

WebView::WebView() = default;

WebView::WebView(Rect frame) : View(frame) {}

// Cancels the running connection without reporting a failure, since no view is left to report
// from.
WebView::~WebView() {
    if (load_ && load_->connection) load_->connection->cancel();
}

// ---------------------------------------------------------------------------
// Navigation

void WebView::loadRequest(const URLRequest& request) {
    // A plain navigation: no history target, not a reload and no inline HTML, so the request is
    // fetched.
    navigate(std::make_shared<URLRequest>(request), WebViewNavigationTypeOther, std::nullopt, false, std::nullopt);
}

void WebView::loadHTMLStringBaseURL(std::string html, const std::optional<URL>& baseURL) {
    // Without a base URL the page is addressed as about:blank. The HTML travels with the load, so
    // begin commits it without fetching, and it is kept in the history entry for back, forward and
    // reload.
    URL address = baseURL ? *baseURL : *URL::fromString("about:blank");
    navigate(std::make_shared<URLRequest>(address), WebViewNavigationTypeOther, std::nullopt, false, std::move(html));
}

void WebView::simulateLinkClick(std::string_view href) {
    std::optional<URL> target;
    // A relative href is resolved against the current page unless that page is about:blank; if
    // that fails, or there is no page, href must parse on its own.
    if (auto page = mainDocumentURL(); page && !isBlank(*page)) target = URL::fromString(href, *page);
    if (!target) target = URL::fromString(href);
    // An href that does not parse is ignored, and no delegate call is made.
    if (!target) return;
    navigate(std::make_shared<URLRequest>(*target), WebViewNavigationTypeLinkClicked, std::nullopt, false,
             std::nullopt);
}

void WebView::reload() {
    // There is nothing to reload before the first commit. The reload flag makes commit replace the
    // current entry instead of appending one.
    if (!index_) return;
    const Entry& entry = history_[*index_];
    navigate(entry.request->copy(), WebViewNavigationTypeReload, std::nullopt, true, entry.html);
}

// index_ is empty until the first page commits, so both directions are closed before then.
bool WebView::canGoBack() const { return index_ && *index_ > 0; }

bool WebView::canGoForward() const { return index_ && *index_ + 1 < history_.size(); }

void WebView::goBack() {
    if (!canGoBack()) return;
    const Entry& entry = history_[*index_ - 1];
    // The history target makes commit move index_ to that entry instead of appending a new one.
    navigate(entry.request->copy(), WebViewNavigationTypeBackForward, *index_ - 1, false, entry.html);
}

void WebView::goForward() {
    if (!canGoForward()) return;
    const Entry& entry = history_[*index_ + 1];
    navigate(entry.request->copy(), WebViewNavigationTypeBackForward, *index_ + 1, false, entry.html);
}

void WebView::stopLoading() { cancelCurrent(); }

// While a load runs this is its request, updated on each redirect; otherwise it is the committed
// page's request.
std::shared_ptr<URLRequest> WebView::request() const { return load_ ? load_->request : pageRequest_; }

std::optional<URL> WebView::mainDocumentURL() const {
    auto current = request();
    if (!current) return std::nullopt;
    // Falls back to the request URL when no main document URL is set.
    return current->mainDocumentURL() ? current->mainDocumentURL() : std::optional<URL>(current->url());
}

bool WebView::navigate(std::shared_ptr<URLRequest> request, WebViewNavigationType type,
                       std::optional<std::size_t> historyTarget, bool reload, std::optional<std::string> html) {
    auto self = sharedAs<WebView>();  // the delegate may let go of the view
    // The delegate sees the request already marked as its own main document.
    request->setMainDocumentURL(request->url());
    if (auto d = delegate_.lock()) {
        // A refusal returns false before anything changes, so the current load, if any, keeps
        // going.
        if (!d->webViewShouldStartLoadWithRequestNavigationType(self, request, type)) return false;
    }
    auto load = std::make_shared<Load>();
    // Ids grow with each load, so callbacks from a replaced connection no longer match load_->id
    // and are dropped.
    load->id = nextLoadId_++;
    load->request = std::move(request);
    load->type = type;
    load->historyTarget = historyTarget;
    load->reload = reload;
    load->html = std::move(html);
    begin(std::move(load));
    return true;
}

void WebView::begin(std::shared_ptr<Load> load) {
    // Cancelling first posts the old load's Cancelled failure ahead of the new load's start
    // callback.
    cancelCurrent();
    load_ = load;
    post([](const std::shared_ptr<WebView>& view, const std::shared_ptr<WebViewDelegate>& d) {
        if (d) d->webViewDidStartLoad(view);
    });
    const URL& url = load->request->url();
    std::weak_ptr<WebView> weak = sharedAs<WebView>();
    // Completion is deferred so the start callback is posted first. It is dropped if the view is
    // gone or a newer load has replaced this one.
    auto completeLater = [weak, load](std::function<void(WebView&)> complete) {
        RunLoop::main()->perform([weak, load, complete = std::move(complete)] {
            auto view = weak.lock();
            if (view && view->load_ == load) complete(*view);
        });
    };
    // Inline HTML wins over the URL, even an http one. Files are read when the deferred completion
    // runs, web URLs go to a connection, and any other scheme fails as unsupported.
    if (load->html) {
        completeLater([load](WebView& view) { view.commit(load, *load->html); });
    } else if (isBlank(url)) {
        completeLater([load](WebView& view) { view.commit(load, std::string()); });
    } else if (url.isFileURL()) {
        completeLater([load](WebView& view) {
            auto bytes = FileManager::contentsOfFile(load->request->url().path());
            if (!bytes) {
                view.failLoad(load, URLConnection::urlError(Error::kURLErrorFileDoesNotExist, load->request->url()));
                return;
            }
            view.commit(load, std::string(bytes->begin(), bytes->end()));
        });
    } else if (isWebScheme(url)) {
        // The connection is kept on the load so cancelCurrent, pageTooLarge and the redirect
        // checks can cancel it.
        load->connection = URLConnection::create(*load->request, std::make_shared<Loader>(weak, load->id), true);
    } else {
        completeLater([load](WebView& view) {
            view.failLoad(load, URLConnection::urlError(Error::kURLErrorUnsupportedURL, load->request->url()));
        });
    }
}

void WebView::cancelCurrent() {
    if (!load_) return;
    // Held locally because failLoad clears load_.
    auto load = load_;
    if (load->connection) load->connection->cancel();
    // Stopping a load is reported to the delegate as a Cancelled error with the load's URL.
    failLoad(load, URLConnection::urlError(Error::kURLErrorCancelled, load->request->url()));
}

void WebView::commit(const std::shared_ptr<Load>& load, std::string html) {
    // A stale commit, from a load already replaced or failed, changes nothing.
    if (load_ != load) return;
    // A page that cannot be read (nested too deeply, or costing more than
    // its size allows) fails to load: the page shown before stays, with its
    // history. One parse gives the document and its forms.
    std::optional<std::vector<HTMLForm>> forms;
    HTMLDocument document;
    try {
        const HTMLTree tree(html);
        // When the tree does not parse, forms stays empty and the load fails below.
        if (tree.parsed()) {
            document = HTMLDocument(tree);
            forms = HTMLForm::parse(tree);
        }
    } catch (const std::bad_alloc&) {
        // No memory for what the page holds: it fails like a page that
        // cannot be read.
        forms.reset();
    }
    if (!forms) {
        // The reply itself was fine: what failed is reading the page.
        Error error = Error::withDescription(std::string(Error::kURLErrorDomain), Error::kURLErrorCannotParseResponse,
                                             "the page could not be read");
        error.setUserInfoValue(std::string(Error::kURLKey), load->request->url().absoluteString());
        failLoad(load, error);
        return;
    }
    // From here the new page replaces the old one; clearing load_ makes request() return the
    // page's request.
    load_ = nullptr;
    pageRequest_ = load->request;
    response_ = load->response;
    documentHTML_ = std::move(html);
    document_ = std::move(document);
    // Script-defined functions belong to one page and do not carry over.
    pageFunctions_.clear();
    forms_ = std::move(forms);
    // Focus is dropped because its indices referred to the old page's forms.
    focused_.reset();
    if (fieldEditor_ && fieldEditor_->isFirstResponder()) fieldEditor_->resignFirstResponder();
    // The entry keeps any inline HTML, so going back or forward to such a page commits the HTML
    // again without fetching.
    Entry entry{load->request, load->html};
    // Back and forward overwrite the entry at the target; the bounds check covers a history that
    // changed size since the target was chosen.
    if (load->historyTarget && *load->historyTarget < history_.size()) {
        index_ = *load->historyTarget;
        history_[*index_] = std::move(entry);
    } else if (load->reload && index_) {
        history_[*index_] = std::move(entry);
    } else {
        // A new page drops the forward entries first: with [A, B, C] at index 0, loading D gives
        // [A, D] at index 1.
        if (index_)
            history_.resize(*index_ + 1);
        else
            history_.clear();
        // The back list keeps the latest pages, as a device's does.
        appendRecent(history_, std::move(entry), kMaxHistory);
        index_ = history_.size() - 1;
    }
    post([](const std::shared_ptr<WebView>& view, const std::shared_ptr<WebViewDelegate>& d) {
        if (d) d->webViewDidFinishLoad(view);
    });
}

void WebView::failLoad(const std::shared_ptr<Load>& load, const Error& error) {
    // Only the current load can fail; clearing load_ lets request() fall back to the page still
    // shown.
    if (load_ != load) return;
    load_ = nullptr;
    post([error](const std::shared_ptr<WebView>& view, const std::shared_ptr<WebViewDelegate>& d) {
        if (d) d->webViewDidFailLoadWithError(view, error);
    });
}

// Every delegate call goes through here. The delegate is looked up when the call runs, not when it
// is posted, and nothing runs once the view is gone.
void WebView::post(std::function<void(const std::shared_ptr<WebView>&, const std::shared_ptr<WebViewDelegate>&)> call) {
    std::weak_ptr<WebView> weak = sharedAs<WebView>();
    RunLoop::main()->perform([weak, call = std::move(call)] {
        auto view = weak.lock();
        if (!view) return;
        call(view, view->delegate_.lock());
    });
}

// ---------------------------------------------------------------------------
// Connection callbacks

std::shared_ptr<URLRequest> WebView::loaderWillRedirect(std::uint64_t id, const std::shared_ptr<URLRequest>& request) {
    // A redirect for a stale load is answered with null.
    if (!load_ || load_->id != id) return nullptr;
    auto self = sharedAs<WebView>();
    auto load = load_;
    // The redirect is treated like a fresh navigation: it is marked as its own main document and
    // offered to the delegate as type Other.
    auto next = request->copy();
    next->setMainDocumentURL(next->url());
    bool allowed = true;
    if (auto d = delegate_.lock())
        allowed = d->webViewShouldStartLoadWithRequestNavigationType(self, next, WebViewNavigationTypeOther);
    if (load_ != load) return nullptr;  // the delegate started something else meanwhile
    if (!allowed) {
        // A refused redirect cancels the connection and reports a frame-load-interrupted error for
        // the refused URL.
        load->connection->cancel();
        failLoad(load, frameLoadInterrupted(next->url()));
        return nullptr;
    }
    // A redirect to a scheme other than http or https, such as file:, fails as unsupported.
    if (!isWebScheme(next->url())) {
        load->connection->cancel();
        failLoad(load, URLConnection::urlError(Error::kURLErrorUnsupportedURL, next->url()));
        return nullptr;
    }
    // Keeping the redirected request makes request() and the committed page report the final URL.
    load->request = next;
    return next;
}

void WebView::loaderDidReceiveResponse(std::uint64_t id, const std::shared_ptr<HTTPURLResponse>& response) {
    if (!load_ || load_->id != id) return;
    load_->response = response;
    // Each response starts the body over, so bytes from an earlier response are discarded.
    load_->body.clear();
    // A length of -1 or 0 means none was announced; only a positive one is checked here, and
    // loaderDidReceiveData still enforces the limit as bytes arrive.
    const auto announced = response ? response->expectedContentLength() : -1;
    if (announced > 0 && static_cast<std::uint64_t>(announced) > kMaxPageBytes) pageTooLarge(load_);
}

void WebView::loaderDidReceiveData(std::uint64_t id, const Data& data) {
    if (!load_ || load_->id != id) return;
    // Checked before appending: a chunk that would pass the limit by even one byte fails the whole
    // load, and nothing more is kept.
    if (load_->body.size() + data.size() > kMaxPageBytes) return pageTooLarge(load_);
    load_->body.insert(load_->body.end(), data.begin(), data.end());
}

void WebView::pageTooLarge(const std::shared_ptr<Load>& load) {
    if (load->connection) load->connection->cancel();
    // Frees the bytes already received.
    load->body = Data();
    // The limit is shown in MiB by shifting the byte count right by 20.
    Error error = Error::withDescription(
        std::string(Error::kURLErrorDomain), kURLErrorDataLengthExceedsMaximum,
        Text::format("the page is larger than %u MiB, so it was not read", static_cast<unsigned>(kMaxPageBytes >> 20)));
    error.setUserInfoValue(std::string(Error::kURLKey), load->request->url().absoluteString());
    failLoad(load, error);
}

void WebView::loaderDidFinish(std::uint64_t id) {
    if (!load_ || load_->id != id) return;
    auto load = load_;
    // The body bytes become the page text as they are, with no character set conversion.
    commit(load, std::string(load->body.begin(), load->body.end()));
}

void WebView::loaderDidFail(std::uint64_t id, const Error& error) {
    if (!load_ || load_->id != id) return;
    failLoad(load_, error);
}

// ---------------------------------------------------------------------------
// Scripts

std::string WebView::stringByEvaluatingJavaScriptFromString(const std::string& script) {
    // The script is recorded in scripts_ before it runs; the result is the answer of its last
    // statement.
    appendRecent(scripts_, script);
    return evaluateStatements(script, 0);
}

namespace {

// The statements of a script: split at ";" outside strings, brackets and
// comments, and after the closing brace of a top-level function body.
std::vector<std::string> splitStatements(const std::string& script) {
    std::vector<std::string> out;
    std::string current;
    int depth = 0;
    char quote = 0;
    // Trims each piece and drops empty ones, so ";;" adds no statement.
    auto flush = [&] {
        std::string piece = Text::trimWhitespaceAndNewlines(current);
        if (!piece.empty()) out.push_back(std::move(piece));
        current.clear();
    };
    for (std::size_t i = 0; i < script.size(); ++i) {
        const char c = script[i];
        if (quote) {
            current += c;
            // A backslash inside a string keeps the next character, so \" does not end the string.
            if (c == '\\' && i + 1 < script.size())
                current += script[++i];
            else if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '/' && i + 1 < script.size() && script[i + 1] == '/') {
            while (i < script.size() && script[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < script.size() && script[i + 1] == '*') {
            const std::size_t end = script.find("*/", i + 2);
            i = end == std::string::npos ? script.size() : end + 1;
            continue;
        }
        // The opening quote itself falls through and is appended below.
        if (c == '"' || c == '\'') quote = c;
        if (c == '{' || c == '(' || c == '[') ++depth;
        // A stray closing bracket cannot push the depth below zero.
        if (c == '}' || c == ')' || c == ']') depth = depth > 0 ? depth - 1 : 0;
        // Semicolons inside braces, brackets or parentheses do not split, so a function body stays
        // one piece.
        if (c == ';' && depth == 0) {
            flush();
            continue;
        }
        current += c;
        // "function f(){x()} f()" becomes two statements: the brace that returns to depth 0 ends a
        // piece that starts with "function", even without a ';'.
        if (c == '}' && depth == 0 && Text::hasPrefix(Text::trimWhitespaceAndNewlines(current), "function")) flush();
    }
    flush();
    return out;
}

}  // namespace

std::string WebView::evaluateStatements(const std::string& script, int depth) {
    std::string answer;
    // Statements run in order, so earlier definitions and attribute edits take effect, but only
    // the last statement's answer is returned.
    for (const std::string& statement : splitStatements(script)) answer = evaluateStatement(statement, depth);
    return answer;
}

// Statements must match one of the forms below exactly; anything else answers an empty string.
std::string WebView::evaluateStatement(const std::string& statement, int depth) {
    std::string s = statement;
    if (s == "document.title") {
        // Uses the first <title> up to its first end tag, then decodes entities and collapses
        // whitespace.
        auto title = elementContent(documentHTML_, "title", false);
        return title ? HTMLDocument::collapseWhitespace(decodeEntities(*title)) : std::string();
    }
    if (s == "document.body.innerHTML") {
        // Without a body tag the whole document is returned.
        auto body = elementContent(documentHTML_, "body", true);
        return body ? *body : documentHTML_;
    }
    // Answers from the stored source text, so attribute edits made by scripts on document_ do not
    // show here.
    if (s == "document.documentElement.outerHTML") return documentHTML_;
    if (s == "document.documentElement.innerHTML") {
        auto inner = elementContent(documentHTML_, "html", true);
        return inner ? *inner : documentHTML_;
    }
    if (s == "document.URL" || s == "window.location.href" || s == "document.location.href" || s == "location.href") {
        if (!pageRequest_) return std::string();
        return (pageRequest_->mainDocumentURL() ? *pageRequest_->mainDocumentURL() : pageRequest_->url())
            .absoluteString();
    }
    // The back-reference requires the closing quote to match the opening one. The answer comes
    // from the raw HTML, not from document_.
    static const std::regex byId(R"re(^document\.getElementById\(\s*(['"])(.*?)\1\s*\)\.innerHTML$)re");
    std::smatch match;
    if (std::regex_match(s, match, byId)) {
        auto content = elementByIdContent(documentHTML_, match[2].str());
        return content ? *content : std::string();
    }
    // Only functions without parameters are recognised; the body is everything between the first
    // '{' and the final '}'.
    static const std::regex definition(R"re(^function\s+([A-Za-z_$][\w$]*)\s*\(\s*\)\s*\{([\s\S]*)\}$)re");
    if (std::regex_match(s, match, definition)) {
        const std::string name = match[1].str();
        // Redefining a name replaces the earlier body.
        std::erase_if(pageFunctions_, [&](const auto& entry) { return entry.first == name; });
        pageFunctions_.emplace_back(name, match[2].str());
        return std::string();
    }
    static const std::regex call(R"re(^([A-Za-z_$][\w$]*)\s*\(\s*\)$)re");
    if (std::regex_match(s, match, call)) {
        // Calls nest only as deep as a sane page script would.
        if (depth >= 16) return std::string();
        for (const auto& [name, body] : pageFunctions_)
            if (name == match[1].str()) {
                // The copy also matters because a redefinition erases this entry from
                // pageFunctions_, which would leave a reference to the body dangling.
                const std::string code = body;  // the body may redefine the function
                return evaluateStatements(code, depth + 1);
            }
        return std::string();
    }
    static const std::regex count(R"re(^document\.querySelectorAll\(\s*(['"])(.*?)\1\s*\)\.length$)re");
    if (std::regex_match(s, match, count)) {
        auto found = document_.querySelectorAll(match[2].str());
        // A selector that querySelectorAll does not answer gives an empty string, not "0".
        return found ? std::to_string(found->size()) : std::string();
    }
    static const std::regex edit(
        R"re(^document\.querySelectorAll\(\s*(['"])(.*?)\1\s*\)\.forEach\(\s*function\s*\(\s*([A-Za-z_$][\w$]*)\s*\)\s*\{\s*\3\.(removeAttribute|setAttribute)\(\s*(['"])([^'"]*)\5\s*(?:,\s*(['"])([^'"]*)\7\s*)?\)\s*;?\s*\}\s*\)$)re");
    if (std::regex_match(s, match, edit)) {
        auto found = document_.querySelectorAll(match[2].str());
        if (!found) return std::string();
        const bool remove = match[4].str() == "removeAttribute";
        // setAttribute without a value changes nothing.
        if (!remove && !match[8].matched) return std::string();
        for (std::size_t index : *found) {
            // The selector results are indices into document_.elements().
            auto& element = document_.elements()[index];
            if (remove)
                element.removeAttribute(match[6].str());
            else
                element.setAttribute(match[6].str(), match[8].str());
        }
        return std::string();
    }
    return std::string();
}

// Lists every <a> with an href in document order, with its text cut at kLinkTextLimit; an href
// removed by a script drops the link.
std::vector<WebView::Link> WebView::links() const {
    std::vector<Link> out;
    for (const auto& element : document_.elements()) {
        if (element.tag != "a") continue;
        auto href = element.attribute("href");
        if (!href) continue;
        out.push_back(Link{*href, element.attribute("target"), document_.text(element, kLinkTextLimit)});
    }
    return out;
}

bool WebView::opensNewWindow(const Link& link) {
    // A missing or empty target stays in this view. "_self", "_top" and "_parent" are compared
    // ignoring case, and any other target, such as "_blank", counts as a new window.
    if (!link.target || link.target->empty()) return false;
    const std::string target = Text::lowercase(*link.target);
    return target != "_self" && target != "_top" && target != "_parent";
}

bool WebView::tapLinkAtIndex(std::size_t index) {
    auto all = links();
    // An index out of range, or a link that would open a new window, is refused; the href is
    // resolved against the current page by simulateLinkClick.
    if (index >= all.size() || opensNewWindow(all[index])) return false;
    simulateLinkClick(all[index].href);
    return true;
}

// ---------------------------------------------------------------------------
// Forms

const std::vector<HTMLForm>& WebView::forms() const {
    // Parses the stored HTML only when commit has not already set forms_, then pulls in the
    // editor's text so callers see what has been typed.
    if (!forms_) forms_ = HTMLForm::parse(documentHTML_);
    takeEditorText();
    return *forms_;
}

void WebView::takeEditorText() const {
    if (!forms_ || !focused_ || !fieldEditor_) return;
    auto& [form, control] = *focused_;
    // The bounds check keeps a stale focus pair from indexing past the forms.
    if (form < forms_->size() && control < (*forms_)[form].controls.size())
        (*forms_)[form].controls[control].value = fieldEditor_->text();
}

// Only enabled text fields qualify. The pointer is into forms_, so it goes stale when commit
// replaces the forms.
HTMLForm::Control* WebView::textField(std::size_t form, std::size_t control) {
    const auto& all = forms();
    if (form >= all.size() || control >= all[form].controls.size()) return nullptr;
    HTMLForm::Control& found = (*forms_)[form].controls[control];
    return found.isTextField() && !found.disabled ? &found : nullptr;
}

bool WebView::setFormFieldValue(std::size_t form, std::size_t control, std::string value) {
    HTMLForm::Control* field = textField(form, control);
    if (!field) return false;
    field->value = std::move(value);
    // Keeps the visible editor in step when the changed field is the one being edited.
    if (focused_ && *focused_ == std::pair{form, control} && fieldEditor_) fieldEditor_->setText(field->value);
    return true;
}

bool WebView::focusFormField(std::size_t form, std::size_t control) {
    HTMLForm::Control* field = textField(form, control);
    if (!field) return false;
    // The editor and its delegate are created once, on first focus; the delegate holds the view
    // only weakly.
    if (!fieldEditor_) {
        fieldEditor_ = std::make_shared<TextField>();
        fieldEditor_->setHidden(true);  // the page draws the field; the editor only takes the keys
        fieldEditorDelegate_ = std::make_shared<FieldEditorDelegate>(sharedAs<WebView>());
        fieldEditor_->setDelegate(fieldEditorDelegate_);
        addSubview(fieldEditor_);
    }
    const std::string value = field->value;
    const bool secure = field->isSecure();
    if (fieldEditor_->isFirstResponder()) fieldEditor_->resignFirstResponder();  // ends the last field's editing
    // focused_ changes only after the previous edit has ended, so text written back then goes to
    // the previous control, not the new one.
    focused_ = std::pair{form, control};
    fieldEditor_->setText(value);
    fieldEditor_->setSecureTextEntry(secure);
    fieldEditor_->setPlaceholder(field->label);
    // The result is whether the editor actually became first responder.
    return fieldEditor_->becomeFirstResponder();
}

std::optional<std::pair<std::size_t, std::size_t>> WebView::focusedFormField() const {
    // A focused pair counts only while the editor is first responder.
    if (!fieldEditor_ || !fieldEditor_->isFirstResponder()) return std::nullopt;
    return focused_;
}

bool WebView::submitForm(std::size_t form, std::optional<std::size_t> submitter) {
    const auto& all = forms();
    if (form >= all.size()) return false;
    const HTMLForm& chosen = all[form];
    // With no submitter given, the first enabled submit button is used; if there is none, the
    // submission is built without one.
    if (!submitter)
        for (std::size_t i = 0; i < chosen.controls.size(); ++i)
            if (chosen.controls[i].isSubmitButton() && !chosen.controls[i].disabled) {
                submitter = i;
                break;
            }
    // Against the page shown, even while another one loads.
    if (!pageRequest_) return false;
    // The form resolves against the shown page's main document URL, or its URL when none is set.
    const URL page = pageRequest_->mainDocumentURL() ? *pageRequest_->mainDocumentURL() : pageRequest_->url();
    auto request = chosen.submission(page, submitter);
    if (!request) return false;
    // Editing ends before the form's page is left.
    if (fieldEditor_ && fieldEditor_->isFirstResponder()) fieldEditor_->resignFirstResponder();
    // Returns false when the delegate refuses the submission.
    return navigate(std::make_shared<URLRequest>(std::move(*request)), WebViewNavigationTypeFormSubmitted, std::nullopt,
                    false, std::nullopt);
}

}  // namespace clipora::platform
