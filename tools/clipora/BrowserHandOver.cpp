/*
 * Runs a login hand-over as a small state machine. `open` starts a load, and the URLConnection
 * callbacks fill `body_` and `status_`. When the load finishes, `connectionDidFinishLoading` does
 * one of three things: it hands a redirect target outside the web back to the application, shows
 * the login form found in the body, or shows the page as text. Typing, deleting and choosing a
 * field edit `email_` and `password_` only while the form is shown, and `logIn` and `cancel` post
 * the form through the same `load` path. `PageForms` separately numbers a web view's enabled text
 * fields and submit buttons and runs "field" and "submit" against those numbers.
 */
#include "tools/clipora/BrowserHandOver.h"

#include <cctype>

#include "platform/foundation/Text.h"
#include "platform/foundation/UTF8.h"
#include "platform/uikit/Application.h"
#include "tools/clipora/ErrorPage.h"
#include "tools/clipora/TerminalText.h"

namespace clipora::device {

using namespace platform;

namespace {

bool isWeb(const URL& url) {
    return Text::equalsCaseInsensitive(url.scheme(), "http") || Text::equalsCaseInsensitive(url.scheme(), "https");
}

// "&amp;" is replaced last so that an escaped entity such as "&amp;lt;" ends as the text "&lt;"
// rather than being unescaped twice into "<".
std::string unescapeHTML(std::string text) {
    for (auto [from, to] : {std::pair{"&quot;", "\""}, std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"},
                            std::pair{"&#39;", "'"}, std::pair{"&amp;", "&"}})
        text = Text::replaceAll(text, from, to);
    return text;
}

// The action of the form with this id, if the page has one.
std::optional<std::string> formAction(const std::string& html, const std::string& id) {
    // Each "<form" tag runs to its first '>'; the id must appear exactly as id="..." in double
    // quotes. For example, `<form id="login_form" action="/x?a=1&amp;b=2">` gives "/x?a=1&b=2" (8
    // is the length of `action="`).
    std::size_t at = 0;
    while ((at = html.find("<form", at)) != std::string::npos) {
        const std::size_t end = html.find('>', at);
        // With no '>' after a "<form", no complete tag is left to search.
        if (end == std::string::npos) return std::nullopt;
        const std::string tag = html.substr(at, end - at);
        at = end;
        if (tag.find("id=\"" + id + "\"") == std::string::npos) continue;
        const std::size_t start = tag.find("action=\"");
        // The first form with the id decides: if it has no action, later forms are not looked at.
        if (start == std::string::npos) return std::nullopt;
        const std::size_t close = tag.find('"', start + 8);
        if (close == std::string::npos) return std::nullopt;
        return unescapeHTML(tag.substr(start + 8, close - start - 8));
    }
    return std::nullopt;
}

// The page's visible text, roughly: tags dropped, blank lines folded. A
// tag that starts a block (a title, a heading, a paragraph) starts a line,
// so a title and the text after it never read as one word.
std::string pageText(const std::string& html) {
    static constexpr std::string_view kBlocks[] = {"title", "head", "body", "h1",  "h2", "h3", "h4",
                                                   "h5",    "h6",   "p",    "div", "br", "li", "tr", "form"};
    std::string text;
    bool inTag = false;
    for (std::size_t i = 0; i < html.size(); ++i) {
        const char c = html[i];
        if (c == '<') {
            inTag = true;
            std::size_t start = i + 1;
            // A closing tag is skipped past its slash, so "</p>" breaks a line as "<p>" does; "<h1
            // class=x>" gives the name "h1".
            if (start < html.size() && html[start] == '/') ++start;
            std::size_t end = start;
            while (end < html.size() && std::isalnum(static_cast<unsigned char>(html[end]))) ++end;
            const std::string name = Text::lowercase(std::string_view(html).substr(start, end - start));
            for (auto block : kBlocks)
                if (name == block) text += '\n';
        } else if (c == '>') {
            inTag = false;
        } else if (!inTag) {
            text += c;
        }
    }
    std::string folded;
    // Entities are unescaped only after the tags are stripped, so "&lt;b&gt;" stays visible as
    // "<b>" instead of being taken for a tag.
    for (const auto& line : Text::split(unescapeHTML(text), "\n")) {
        const std::string trimmed = TerminalText::printable(Text::trimWhitespaceAndNewlines(line));
        // Lines that trim to nothing are dropped, so runs of blank lines disappear; each kept line
        // is indented by two spaces.
        if (!trimmed.empty()) folded += "  " + trimmed + "\n";
    }
    return folded;
}

}  // namespace

void BrowserHandOver::open(const URL& url) {
    resetForm();
    message_.clear();
    load(URLRequest(url));
}

void BrowserHandOver::resetForm() {
    email_.clear();
    password_.clear();
    focus_ = Field::Email;
}

void BrowserHandOver::load(const URLRequest& request) {
    // The previous connection is cancelled, and the last load's app URL, body and status are
    // cleared. `host_` is taken from the request so the title names the site while loading.
    // `shared_from_this` needs this object to be owned by a `shared_ptr`.
    if (connection_) connection_->cancel();
    state_ = State::Loading;
    appURL_.reset();
    body_.clear();
    status_ = 0;
    host_ = request.url().host();
    connection_ = URLConnection::connectionWithRequestDelegate(request, shared_from_this());
}

void BrowserHandOver::type(const std::string& text) {
    if (state_ != State::ShowingForm) return;
    // The whole text goes into one field per call. The first "type" into the e-mail moves the
    // keyboard to the password; later calls append there.
    focused() += text;
    if (focus_ == Field::Email) focus_ = Field::Password;
}

bool BrowserHandOver::deleteBackward() {
    if (state_ != State::ShowingForm) return false;
    std::string& text = focused();
    std::size_t units = 0;
    // A return of 0 bytes means the field was already empty; `units` is an output the caller does
    // not use.
    const std::size_t bytes = UTF8::lastClusterLength(text, units);
    if (bytes == 0) return false;
    text.resize(text.size() - bytes);
    return true;
}

bool BrowserHandOver::focusField(int number) {
    if (state_ != State::ShowingForm || (number != 1 && number != 2)) return false;
    focus_ = number == 1 ? Field::Email : Field::Password;
    return true;
}

void BrowserHandOver::logIn() { submit("login"); }

void BrowserHandOver::cancel() {
    // While the form is shown, Cancel is posted to the server as its own button so the server
    // answers it; on any other page the hand-over simply closes.
    if (state_ == State::ShowingForm)
        submit("cancel");
    else
        close();
}

void BrowserHandOver::stop() {
    if (connection_) connection_->cancel();
    connection_.reset();
    state_ = State::Idle;
}

void BrowserHandOver::close() {
    // Taken before `stop` sets Idle; afterwards `isActive` would always be false and the callback
    // would never run.
    const bool wasActive = isActive();
    stop();
    if (wasActive && onLeftWithoutAnswer_) onLeftWithoutAnswer_();
}

void BrowserHandOver::submit(const std::string& button) {
    auto url = URL::fromString(formAction_);
    // Nothing is sent unless the form is shown and its action parses as a URL.
    if (state_ != State::ShowingForm || !url) return;
    URLRequest request(*url);
    request.setHTTPMethod("POST");
    request.setValueForHTTPHeaderField(std::string("application/x-www-form-urlencoded"), "Content-Type");
    // The chosen button is sent as "login=Log%20In" or "cancel=Cancel". `email_` is kept, which is
    // how a returned form is later recognised as a refusal.
    std::string form = "email=" + Text::percentEscape(email_) + "&pass=" + Text::percentEscape(password_) + "&" +
                       button + "=" + (button == "login" ? "Log%20In" : "Cancel");
    request.setHTTPBody(Text::toData(form));
    message_.clear();
    load(request);
}

void BrowserHandOver::handBack(const URL& url) {
    // Going idle through `stop` rather than `close` means `onLeftWithoutAnswer_` is not called: an
    // answer is being handed back.
    stop();
    Application::sharedApplication()->handleIncomingURL(url);
}

std::shared_ptr<URLRequest> BrowserHandOver::connectionWillSendRequestRedirectResponse(
    const std::shared_ptr<URLConnection>&, const std::shared_ptr<URLRequest>& request,
    const std::shared_ptr<HTTPURLResponse>& redirectResponse) {
    // A redirect to a non-http(s) scheme is recorded and refused by returning null; the recorded
    // address is handed back once the load finishes. The first request, which has no redirect
    // response, always passes.
    if (redirectResponse && request && !isWeb(request->url())) {
        // Back to the application that opened the page.
        appURL_ = request->url();
        return nullptr;
    }
    if (request) host_ = request->url().host();
    return request;
}

void BrowserHandOver::connectionDidReceiveResponse(const std::shared_ptr<URLConnection>&,
                                                   const std::shared_ptr<HTTPURLResponse>& response) {
    // The body is reset on each response, so only the last response's bytes are kept across
    // redirects.
    body_.clear();
    status_ = response ? response->statusCode() : 0;
}

void BrowserHandOver::connectionDidReceiveData(const std::shared_ptr<URLConnection>&, const Data& data) {
    body_.append(data.begin(), data.end());
}

void BrowserHandOver::connectionDidFinishLoading(const std::shared_ptr<URLConnection>&) {
    connection_.reset();
    // A recorded app URL wins over whatever body arrived.
    if (appURL_) return handBack(*appURL_);
    if (auto action = formAction(body_, "login_form")) {
        // The form again after one was sent: the network did not take it.
        // The e-mail stays as typed; the password is typed again.
        const bool refused = !email_.empty();
        formAction_ = *action;
        if (refused) {
            message_ = "The e-mail or password was not accepted.";
            password_.clear();
            focus_ = Field::Password;
        } else {
            resetForm();
        }
        state_ = State::ShowingForm;
        return;
    }
    state_ = State::ShowingPage;
}

void BrowserHandOver::connectionDidFailWithError(const std::shared_ptr<URLConnection>&, const Error& error) {
    connection_.reset();
    // Status 0 makes `screenText` render this synthesized page through `pageText` rather than as a
    // server error page.
    status_ = 0;
    body_ = "<p>The page could not be loaded: " + error.localizedDescription() + "</p>";
    state_ = State::ShowingPage;
}

std::string BrowserHandOver::screenText() const {
    std::string out = "== Browser: " + TerminalText::printable(host_) + " ==\n";
    switch (state_) {
    // Idle draws nothing, not even the heading.
    case State::Idle: return {};
    case State::Loading: return out + "  Loading...\n  [b 1] Close\n";
    case State::ShowingForm:
        out += "  Log in to continue to the application.\n";
        if (!message_.empty()) out += "  " + message_ + "\n";
        // The field that has the keyboard is marked as a page's field is.
        out += "  [f 1] e-mail:   " +
               (email_.empty() ? std::string("(type it)") : TerminalText::printable(email_, TerminalText::kEchoLimit)) +
               (focus_ == Field::Email ? "  (typing)" : "") + "\n";
        out += "  [f 2] password: " +
               (password_.empty() ? std::string("(type it)") : TerminalText::masked(password_)) +
               (focus_ == Field::Password ? "  (typing)" : "") + "\n";
        out += "  [b 1] Log In  [b 2] Cancel\n";
        return out;
    case State::ShowingPage:
        // The server's error page is told as the failure it is.
        if (ErrorPage::isFailure(status_)) return out + ErrorPage::screenText(status_, body_) + "  [b 1] Close\n";
        return out + pageText(body_) + "  [b 1] Close\n";
    }
    return out;
}

// Places index into `web.forms()` and are numbered across all forms in order. Disabled controls
// are skipped, so disabling one renumbers those after it.
std::vector<PageForms::Place> PageForms::places(const WebView& web, bool (HTMLForm::Control::*kind)() const) {
    std::vector<Place> out;
    const auto& forms = web.forms();
    for (std::size_t f = 0; f < forms.size(); ++f)
        for (std::size_t c = 0; c < forms[f].controls.size(); ++c)
            if ((forms[f].controls[c].*kind)() && !forms[f].controls[c].disabled) out.push_back({f, c});
    return out;
}

std::vector<PageForms::Place> PageForms::fields(const WebView& web) {
    return places(web, &HTMLForm::Control::isTextField);
}

std::vector<PageForms::Place> PageForms::buttons(const WebView& web) {
    return places(web, &HTMLForm::Control::isSubmitButton);
}

std::string PageForms::screenText(const WebView& web) {
    const auto& forms = web.forms();
    const auto fieldList = fields(web);
    const auto buttonList = buttons(web);
    if (fieldList.empty() && buttonList.empty()) return {};
    const auto focused = web.focusedFormField();
    std::string out;
    for (std::size_t i = 0; i < fieldList.size(); ++i) {
        const auto& control = forms[fieldList[i].form].controls[fieldList[i].control];
        const std::string label = control.label.empty() ? control.name : control.label;
        std::string value = control.isSecure() ? TerminalText::masked(control.value)
                                               : TerminalText::printable(control.value, TerminalText::kEchoLimit);
        if (value.empty()) value = "(empty)";
        // The "(typing)" mark needs both the form index and the control index to match the web
        // view's focused field.
        const bool typing = focused && focused->first == fieldList[i].form && focused->second == fieldList[i].control;
        out += "  [f " + std::to_string(i + 1) + "] " + TerminalText::printable(label) + ": " + value +
               (typing ? "  (typing)" : "") + "\n";
    }
    if (!buttonList.empty()) {
        out += " ";
        for (std::size_t i = 0; i < buttonList.size(); ++i) {
            const auto& control = forms[buttonList[i].form].controls[buttonList[i].control];
            const std::string caption = control.label.empty() ? std::string("Submit") : control.label;
            out += " [s " + std::to_string(i + 1) + "] " + TerminalText::printable(caption);
        }
        out += "\n";
    }
    return out;
}

std::optional<bool> PageForms::execute(const std::shared_ptr<WebView>& web, const std::string& verb,
                                       const std::string& argument, std::ostream& output) {
    // Returning nullopt for other verbs lets the caller try its remaining commands.
    if (verb != "field" && verb != "submit") return std::nullopt;
    auto fail = [&output](const std::string& why) {
        output << "(" << why << ")\n";
        return false;
    };
    if (!web) return fail("no page is shown");
    auto number = [&](std::size_t count) -> std::optional<std::size_t> {
        auto value = Text::parseInt64(argument);
        // Converts the typed 1-based number to a 0-based index. For example, "2" with 3 items
        // gives 1; "0", "-1", "4" or a word give nullopt.
        if (!value || *value < 1 || static_cast<std::size_t>(*value) > count) return std::nullopt;
        return static_cast<std::size_t>(*value - 1);
    };
    const std::string named = TerminalText::printable(argument, TerminalText::kEchoLimit);
    if (verb == "field") {
        const auto list = fields(*web);
        auto index = number(list.size());
        if (!index) return fail("no field " + named);
        if (!web->focusFormField(list[*index].form, list[*index].control))
            return fail("field " + named + " is not typed into");
        return true;
    }
    std::optional<std::size_t> form;
    std::optional<std::size_t> button;
    // With no number, "submit" acts as Return: it submits the form of the focused field, else the
    // page's only form. `button` stays empty so no specific button is named.
    if (argument.empty()) {
        if (auto focused = web->focusedFormField())
            form = focused->first;
        else if (web->forms().size() == 1)
            form = 0;
        else
            return fail("which button? submit N");
    } else {
        const auto list = buttons(*web);
        auto index = number(list.size());
        if (!index) return fail("no submit button " + named);
        form = list[*index].form;
        button = list[*index].control;
    }
    // The web view decides whether the form is sent; a refusal is reported to `output` as a
    // failure.
    if (!web->submitForm(*form, button)) return fail("the form was not sent");
    return true;
}

}  // namespace clipora::device
