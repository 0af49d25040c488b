/*
 * Reads the forms of a parsed page by walking the tree's nodes in index order with an explicit
 * stack of Frames, each holding the form, label and text target that an open element set, popped
 * once the walk passes that element's subtree. Controls join their enclosing form or the form
 * their "form" attribute names; any that name a form not yet seen are held as orphans until the
 * walk ends. Label texts are gathered during the walk and given to controls afterwards. entries()
 * picks the pairs a submission sends, urlencoded() encodes them, and submission() builds the GET
 * or POST request.
 */
#include "platform/html/HTMLForm.h"

#include <gumbo.h>

#include <cstdint>
#include <new>
#include <unordered_map>
#include <utility>

#include "platform/foundation/KeyedHash.h"
#include "platform/foundation/Text.h"
#include "platform/html/HTMLDocument.h"
#include "platform/html/HTMLTree.h"

namespace clipora::platform {

namespace {

using Node = HTMLTree::Node;

// An absent attribute and an empty one both give "", so callers that must tell them apart use
// hasAttribute.
std::string attributeOf(const Node& element, std::string_view name) {
    return std::string(element.attribute(name).value_or(std::string_view()));
}

bool hasAttribute(const Node& element, std::string_view name) { return element.attribute(name).has_value(); }

std::string inputType(const Node& element) {
    static const char* const known[] = {"text",   "password", "email",    "search",        "tel",    "url",
                                        "number", "hidden",   "checkbox", "radio",         "submit", "image",
                                        "button", "reset",    "file",     "date",          "time",   "color",
                                        "range",  "month",    "week",     "datetime-local"};
    // The type is trimmed and lowercased before matching, so " Email " gives "email"; a missing or
    // unknown type such as "foo" gives "text".
    const std::string type = Text::lowercase(Text::trimWhitespaceAndNewlines(attributeOf(element, "type")));
    for (const char* name : known)
        if (type == name) return type;
    return "text";
}

// Escapes what a URL may not hold as written (blanks, controls, non-ASCII),
// as a browser does with an action attribute.
std::string escapedForURL(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Works byte by byte, so each byte of a UTF-8 sequence is escaped on its own (0xC3 becomes
        // "%C3"), and a blank becomes "%20". '%' is kept as written, so escapes already in the
        // action survive.
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}' ||
            c == '|' || c == '\\' || c == '^') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// CR, LF and CRLF in a text area's value all become CRLF, as submitted.
std::string normalisedLineBreaks(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            out += "\r\n";
            // A CR followed by LF is consumed as one break, so "a\r\nb" stays one CRLF, while a
            // lone "\r" or "\n" each become one.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Where the walk is: the form and label a node lies in, and the control
// whose text (a text area's value, a button's caption) it adds to; what an
// element sets holds until its subtree ends.
struct Frame {
    // Compared with node indices: the walk pops a frame once it reaches an index at or past this
    // one.
    std::uint32_t end;  // one past the subtree of the element that set it
    std::optional<std::size_t> form;
    std::optional<std::size_t> label;
    // Text nodes below go to this control: to its value, or to its label when textIsLabel is set.
    std::optional<std::pair<std::size_t, std::size_t>> textOf;  // form index, control index
    bool textIsLabel = false;                                   // a button's caption, not its value
};

struct Walk {
    std::vector<HTMLForm> forms;
    std::vector<std::string> labelTexts;
    // The last label for each id, and the last form seen so far with each
    // id: looked up once per control, so no page costs forms times controls.
    std::unordered_map<std::string, std::size_t, KeyedHasher> lastLabelFor;
    // Holds only forms that come before the current control in document order; a form that appears
    // later is found through the orphans.
    std::unordered_map<std::string, std::size_t, KeyedHasher> lastFormWithId;
    // Per control: its id, its label (if inside one), its "form" attribute.
    struct Extra {
        std::size_t form;
        std::size_t control;
        std::string id;
        std::optional<std::size_t> label;
        std::string placeholder;
    };
    std::vector<Extra> extras;
    // Controls outside any form that name one with their "form" attribute.
    struct Orphan {
        std::string formId;
        HTMLForm::Control control;
    };
    std::vector<Orphan> orphans;
    // The select being read and whether it already has its chosen option.
    std::optional<std::pair<std::size_t, std::size_t>> select;
    bool selectChosen = false;    // some option was taken
    bool selectExplicit = false;  // ... and it was marked selected
};

}  // namespace

bool HTMLForm::Control::isTextField() const {
    if (tag == "textarea") return true;
    if (tag != "input") return false;
    for (const char* kind : {"text", "password", "email", "search", "tel", "url", "number"})
        if (type == kind) return true;
    return false;
}

bool HTMLForm::Control::isSubmitButton() const {
    if (tag == "button") return type == "submit";
    return tag == "input" && (type == "submit" || type == "image");
}

std::vector<HTMLForm> HTMLForm::parse(std::string_view html) {
    // Builds the tree here so that a failed allocation, while parsing or while walking, ends in an
    // empty result rather than an exception.
    try {
        return parse(HTMLTree(html));
    } catch (const std::bad_alloc&) {
        return {};  // no memory for what the page holds: no forms read
    }
}

std::vector<HTMLForm> HTMLForm::parse(const HTMLTree& tree) {
    const Node root = tree.root();
    // An empty tree, as a refused parse gives, has no forms.
    if (!root) return {};
    Walk walk;
    // The nodes in document order, with what each open element set.
    std::vector<Frame> stack{Frame{root.end(), std::nullopt, std::nullopt, std::nullopt}};
    const std::uint32_t last = root.end();
    for (std::uint32_t i = root.index(); i < last;) {
        while (stack.size() > 1 && stack.back().end <= i) stack.pop_back();
        const Frame& frame = stack.back();
        const Node node = root.at(i);
        if (node.isText()) {
            const std::string_view text = node.text();
            // Only the innermost label gets the text, because a nested label replaces inner.label.
            if (frame.label) walk.labelTexts[*frame.label] += text;
            if (frame.textOf) {
                auto& control = walk.forms[frame.textOf->first].controls[frame.textOf->second];
                (frame.textIsLabel ? control.label : control.value) += text;
            }
            ++i;
            continue;
        }
        if (!node.isElement()) {
            ++i;
            continue;
        }
        const Node& element = node;
        Frame inner = frame;
        inner.end = node.end();
        const int tag = node.tag();
        // Jumps over the whole subtree and pushes no frame, so script and style text never reaches
        // a label or a value.
        if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE) {
            i = node.end();
            continue;
        }
        if (tag == GUMBO_TAG_FORM) {
            HTMLForm form;
            form.id = attributeOf(element, "id");
            form.name = attributeOf(element, "name");
            form.action = Text::trimWhitespaceAndNewlines(attributeOf(element, "action"));
            // Any method other than "post" (trimmed, any case) gives "get"; "PUT" gives "get".
            form.method = Text::lowercase(Text::trimWhitespaceAndNewlines(attributeOf(element, "method"))) == "post"
                              ? "post"
                              : "get";
            // A later form with the same id replaces the entry, so a control's "form" attribute
            // finds the nearest such form before it.
            if (!form.id.empty()) walk.lastFormWithId[form.id] = walk.forms.size();
            walk.forms.push_back(std::move(form));
            inner.form = walk.forms.size() - 1;
        } else if (tag == GUMBO_TAG_LABEL) {
            // Every label gets a slot, with or without "for", so labels that contain controls have
            // text to give.
            walk.labelTexts.emplace_back();
            const std::string target = attributeOf(element, "for");
            if (!target.empty()) walk.lastLabelFor[target] = walk.labelTexts.size() - 1;
            inner.label = walk.labelTexts.size() - 1;
        } else if (tag == GUMBO_TAG_INPUT || tag == GUMBO_TAG_BUTTON || tag == GUMBO_TAG_TEXTAREA ||
                   tag == GUMBO_TAG_SELECT) {
            Control control;
            control.tag = std::string(node.name());
            control.name = attributeOf(element, "name");
            control.disabled = hasAttribute(element, "disabled");
            if (tag == GUMBO_TAG_INPUT) {
                control.type = inputType(element);
                control.value = attributeOf(element, "value");
                control.checked = hasAttribute(element, "checked");
                // A checkbox or radio with no value attribute sends "on"; an explicit empty value
                // stays "".
                if ((control.type == "checkbox" || control.type == "radio") && !hasAttribute(element, "value"))
                    control.value = "on";
            } else if (tag == GUMBO_TAG_BUTTON) {
                const std::string type = Text::lowercase(attributeOf(element, "type"));
                // The type is lowercased but not trimmed: "button" and "reset" are kept, and
                // anything else, absent included, becomes "submit".
                control.type = type == "button" || type == "reset" ? type : "submit";
                control.value = attributeOf(element, "value");
            } else {
                control.type = tag == GUMBO_TAG_TEXTAREA ? "textarea" : "select";
            }
            if (control.isSubmitButton()) {
                if (hasAttribute(element, "formaction")) control.formAction = attributeOf(element, "formaction");
                if (hasAttribute(element, "formmethod")) control.formMethod = attributeOf(element, "formmethod");
            }
            const std::string formId = attributeOf(element, "form");
            // (A plain index: the compiler cannot follow an optional here.)
            constexpr std::size_t kNoForm = static_cast<std::size_t>(-1);
            // A non-empty "form" attribute overrides the enclosing form, even when it names no
            // form seen yet.
            std::size_t owner = frame.form.value_or(kNoForm);
            if (!formId.empty()) {
                auto named = walk.lastFormWithId.find(formId);
                owner = named == walk.lastFormWithId.end() ? kNoForm : named->second;
            }
            // The subtree is skipped, so an unowned text area or select collects no text or option
            // value.
            if (owner == kNoForm) {
                // A later form may carry that id; anything else belongs to no form.
                if (!formId.empty()) walk.orphans.push_back({formId, std::move(control)});
                i = node.end();
                continue;
            }
            auto& controls = walk.forms[owner].controls;
            controls.push_back(std::move(control));
            const std::size_t index = controls.size() - 1;
            // Kept to resolve labels after the walk. Orphans get no entry, so their label stays
            // empty.
            walk.extras.push_back(
                {owner, index, attributeOf(element, "id"), frame.label, attributeOf(element, "placeholder")});
            // A text area's text becomes its value, and a button's text becomes its caption.
            if (tag == GUMBO_TAG_TEXTAREA || tag == GUMBO_TAG_BUTTON) {
                inner.textOf = std::pair{owner, index};
                inner.textIsLabel = tag == GUMBO_TAG_BUTTON;
            }
            if (tag == GUMBO_TAG_SELECT) {
                walk.select = std::pair{owner, index};
                walk.selectChosen = walk.selectExplicit = false;
            }
            // Stops text inside a button from also adding to an enclosing label's text.
            if (tag == GUMBO_TAG_BUTTON) inner.label.reset();  // its caption is not its label's text
        } else if (tag == GUMBO_TAG_OPTION && walk.select) {
            auto& control = walk.forms[walk.select->first].controls[walk.select->second];
            const bool selected = hasAttribute(element, "selected");
            // The first option is taken for now, and the first one marked selected replaces it and
            // then stays: with options A, B (selected), C (selected) the value is B's.
            if (!walk.selectChosen || (selected && !walk.selectExplicit)) {
                control.value = attributeOf(element, "value");
                walk.selectChosen = true;
                walk.selectExplicit = selected;
                // The value was just set to "", so this option's text appends to an empty value
                // and becomes it.
                if (!hasAttribute(element, "value")) {
                    inner.textOf = walk.select;
                    inner.textIsLabel = false;
                }
            }
        }
        // Its children next, in what it set.
        stack.push_back(std::move(inner));
        ++i;
    }

    // An orphan joins the first form of the page with its id.
    std::unordered_map<std::string, std::size_t, KeyedHasher> firstFormWithId;
    // Walks backwards so that, for a repeated id, the lowest index is what stays.
    for (std::size_t i = walk.forms.size(); i > 0; --i)
        if (!walk.forms[i - 1].id.empty()) firstFormWithId[walk.forms[i - 1].id] = i - 1;
    for (auto& orphan : walk.orphans) {
        auto form = firstFormWithId.find(orphan.formId);
        // Orphans are appended after the form's other controls, not in document order. An orphan
        // whose id names no form is dropped.
        if (form != firstFormWithId.end()) walk.forms[form->second].controls.push_back(std::move(orphan.control));
    }
    for (const auto& extra : walk.extras) {
        HTMLForm::Control& control = walk.forms[extra.form].controls[extra.control];
        // A select's value may be the text of an option without a value attribute, so its blanks
        // are collapsed.
        if (control.tag == "select") control.value = HTMLDocument::collapseWhitespace(control.value);
        if (control.tag == "button") {
            // The caption is what the user reads; the value attribute is sent.
            control.label = HTMLDocument::collapseWhitespace(control.label);
            continue;
        }
        std::optional<std::size_t> label = extra.label;
        // A label whose "for" names this control's id wins over the label that contains it.
        if (!extra.id.empty()) {
            auto named = walk.lastLabelFor.find(extra.id);
            if (named != walk.lastLabelFor.end()) label = named->second;
        }
        if (label) control.label = HTMLDocument::collapseWhitespace(walk.labelTexts[*label]);
        // The fallback order is the label, then a submit button's value, then the placeholder,
        // then the name.
        if (control.label.empty() && control.isSubmitButton()) control.label = control.value;
        if (control.label.empty()) control.label = HTMLDocument::collapseWhitespace(extra.placeholder);
        if (control.label.empty()) control.label = control.name;
    }
    return std::move(walk.forms);
}

std::vector<std::pair<std::string, std::string>> HTMLForm::entries(std::optional<std::size_t> submitter) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const Control& control = controls[i];
        // Disabled or unnamed controls are never sent.
        if (control.disabled || control.name.empty()) continue;
        if (control.tag == "button" || control.type == "submit" || control.type == "image" || control.type == "reset" ||
            control.type == "button") {
            // A button is sent only when it is the submitter and a submit button. An image button
            // sends name.x and name.y as "0", with no click point.
            if (!submitter || *submitter != i || !control.isSubmitButton()) continue;
            if (control.type == "image") {
                out.emplace_back(control.name + ".x", "0");
                out.emplace_back(control.name + ".y", "0");
            } else {
                out.emplace_back(control.name, control.value);
            }
            continue;
        }
        if ((control.type == "checkbox" || control.type == "radio") && !control.checked) continue;
        if (control.type == "file") continue;  // no file is ever chosen here
        // A text area's line breaks become CRLF, as browsers submit them.
        out.emplace_back(control.name, control.tag == "textarea" ? normalisedLineBreaks(control.value) : control.value);
    }
    return out;
}

std::string HTMLForm::urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs) {
    static const char hex[] = "0123456789ABCDEF";
    auto encode = [](std::string_view text) {
        std::string out;
        for (unsigned char c : text) {
            // Letters, digits and "*-._" are kept, a blank becomes "+", and all else is escaped
            // per byte: "x y&z" becomes "x+y%26z".
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                c == '.' || c == '_') {
                out += static_cast<char>(c);
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 0xF];
            }
        }
        return out;
    };
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        out += encode(name) + "=" + encode(value);
    }
    return out;
}

std::optional<URLRequest> HTMLForm::submission(const URL& page, std::optional<std::size_t> submitter) const {
    // An out-of-range index, a control that does not submit, or a disabled button gives no
    // request, before any control is read.
    if (submitter &&
        (*submitter >= controls.size() || !controls[*submitter].isSubmitButton() || controls[*submitter].disabled))
        return std::nullopt;
    std::string actionText = action;
    std::string methodText = method;
    if (submitter) {
        const Control& button = controls[*submitter];
        // A submitter's formaction or formmethod replaces the form's own whenever the attribute is
        // present, even when empty.
        if (button.formAction) actionText = Text::trimWhitespaceAndNewlines(*button.formAction);
        if (button.formMethod) methodText = Text::lowercase(Text::trimWhitespaceAndNewlines(*button.formMethod));
    }
    // The action is escaped first so that blanks or non-ASCII bytes in it still form a URL, then
    // resolved against the page.
    auto target = URL::fromString(escapedForURL(actionText), page);
    if (!target) return std::nullopt;
    const std::string scheme = Text::lowercase(target->scheme());
    // Only http and https are submitted (in any case), so an action such as "javascript:" or
    // "mailto:" gives nothing.
    if (scheme != "http" && scheme != "https") return std::nullopt;
    const std::string body = urlencoded(entries(submitter));
    if (methodText == "post") {
        std::string address = target->absoluteString();
        // The fragment is dropped and any query is kept, since the pairs go in the body.
        address = address.substr(0, address.find('#'));
        auto url = URL::fromString(address);
        if (!url) return std::nullopt;
        URLRequest request(*url);
        request.setHTTPMethod("POST");
        request.setValueForHTTPHeaderField(std::string("application/x-www-form-urlencoded"), "Content-Type");
        request.setHTTPBody(Text::toData(body));
        return request;
    }
    std::string address = target->absoluteString();
    address = address.substr(0, address.find_first_of("?#")) + "?" + body;
    auto url = URL::fromString(address);
    if (!url) return std::nullopt;
    return URLRequest(*url);
}

}  // namespace clipora::platform
