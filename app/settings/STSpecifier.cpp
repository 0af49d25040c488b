/*
 * Wraps one settings-schema entry dictionary and answers typed questions about it, mapping its
 * string options to text-field enums and falling back to defaults when a key is missing or has the
 * wrong kind. For multi-value and title-value entries the constructor copies Values and Titles
 * aside. titleForCurrentValue finds a stored value's position among those values and returns the
 * title at the same position, localized through the settings reader when there is one.
 */
#include "app/settings/STSpecifier.h"

#include "app/settings/STSettingsReader.h"
#include "platform/foundation/CoreFoundationVersion.h"
#include "platform/foundation/ValueNumbers.h"

namespace clipora {

using namespace platform;

STSpecifier::STSpecifier(Value::Dictionary specifier) : specifierDict_(std::move(specifier)) {
    const auto kind = type();
    // Only these two kinds keep Values and Titles; for any other kind multipleValues is null and
    // multipleValuesCount is 0, even if the dictionary has those keys.
    if (kind == kMultiValue || kind == kTitleValue) reinterpretValues();
}

void STSpecifier::reinterpretValues() {
    // Copies whatever kind the keys hold; a non-array is later seen as absent by multipleValues.
    if (auto* values = objectForKey("Values")) multipleValuesDict_["Values"] = *values;
    if (auto* titles = objectForKey("Titles")) multipleValuesDict_["Titles"] = *titles;
}

const Value* STSpecifier::objectForKey(const std::string& key) const {
    auto found = specifierDict_.find(key);
    // Points into specifierDict_, so it stays valid only while this specifier lives and its
    // dictionary is unchanged.
    return found == specifierDict_.end() ? nullptr : &found->second;
}

std::optional<Value> STSpecifier::valueForKey(const std::string& key) const {
    if (auto* value = objectForKey(key)) return *value;
    return std::nullopt;
}

std::optional<std::string> STSpecifier::stringForKey(const std::string& key) const {
    auto* value = objectForKey(key);
    // A present key holding a number or other non-text gives nullopt, the same as a missing key.
    if (!value || !value->string()) return std::nullopt;
    return *value->string();
}

std::string STSpecifier::localizedObjectForKey(const std::string& key) const {
    auto text = stringForKey(key);
    if (auto reader = settingsReader()) return reader->titleForStringId(text);
    // Without a reader the raw text is returned, or an empty string when the key is missing or not
    // text.
    return text.value_or(std::string());
}

std::optional<Value> STSpecifier::defaultValue() const { return valueForKey("DefaultValue"); }
std::optional<Value> STSpecifier::trueValue() const { return valueForKey("TrueValue"); }
std::optional<Value> STSpecifier::falseValue() const { return valueForKey("FalseValue"); }

std::string STSpecifier::defaultStringValue() const {
    auto value = defaultValue();
    return value ? value->description() : std::string();
}

bool STSpecifier::defaultBoolValue() const {
    auto value = defaultValue();
    if (!value) return false;
    // TrueValue is checked first: with TrueValue 0, FalseValue 1 and DefaultValue 0 the result is
    // true, although boolValue of 0 would give false.
    if (auto yes = trueValue(); yes && platform::isEqualToNumber(*value, *yes)) return true;
    if (auto no = falseValue(); no && platform::isEqualToNumber(*value, *no)) return false;
    return value->boolValue();
}

float STSpecifier::minimumValue() const {
    auto* value = objectForKey("MinimumValue");
    // A missing bound reads as 0, so a schema giving only a maximum gets a minimum of 0.
    return value ? static_cast<float>(value->doubleValue()) : 0.0f;
}

float STSpecifier::maximumValue() const {
    auto* value = objectForKey("MaximumValue");
    return value ? static_cast<float>(value->doubleValue()) : 0.0f;
}

bool STSpecifier::isSecure() const {
    auto* value = objectForKey("IsSecure");
    return value && value->boolValue();
}

TextField::KeyboardType STSpecifier::keyboardType() const {
    const auto name = stringForKey("KeyboardType").value_or(std::string());
    if (name == "Alphabet") return TextField::KeyboardTypeASCIICapable;
    if (name == "NumbersAndPunctuation") return TextField::KeyboardTypeNumbersAndPunctuation;
    if (name == "NumberPad") return TextField::KeyboardTypeNumberPad;
    // Falls back to NumbersAndPunctuation when the running CoreFoundation version is below
    // kDecimalPadVersion.
    if (name == "DecimalPad")
        return CoreFoundationVersion::number() >= CoreFoundationVersion::kDecimalPadVersion
                   ? TextField::KeyboardTypeDecimalPad
                   : TextField::KeyboardTypeNumbersAndPunctuation;
    if (name == "URL") return TextField::KeyboardTypeURL;
    if (name == "EmailAddress") return TextField::KeyboardTypeEmailAddress;
    // Names match case-sensitively; an unknown or missing name gives the default keyboard.
    return TextField::KeyboardTypeDefault;
}

TextField::AutocapitalizationType STSpecifier::autocapitalizationType() const {
    const auto name = stringForKey("AutocapitalizationType").value_or(std::string());
    if (name == "Sentences") return TextField::AutocapitalizationSentences;
    if (name == "Words") return TextField::AutocapitalizationWords;
    if (name == "AllCharacters") return TextField::AutocapitalizationAllCharacters;
    return TextField::AutocapitalizationNone;
}

TextField::AutocorrectionType STSpecifier::autoCorrectionType() const {
    const auto name = stringForKey("AutocorrectionType").value_or(std::string());
    if (name == "No") return TextField::AutocorrectionNo;
    if (name == "Yes") return TextField::AutocorrectionYes;
    return TextField::AutocorrectionDefault;
}

const Value::Array* STSpecifier::multipleValues() const {
    auto found = multipleValuesDict_.find("Values");
    return found == multipleValuesDict_.end() ? nullptr : found->second.array();
}

const Value::Array* STSpecifier::multipleTitles() const {
    auto found = multipleValuesDict_.find("Titles");
    return found == multipleValuesDict_.end() ? nullptr : found->second.array();
}

std::size_t STSpecifier::multipleValuesCount() const {
    auto* values = multipleValues();
    return values ? values->size() : 0;
}

std::optional<std::size_t> STSpecifier::indexOfValue(const Value& value) const {
    auto* values = multipleValues();
    if (!values) return std::nullopt;
    // A number matches by its value: a default written 2.0 or true chooses
    // the value 2 or 1, as a property list may write either.
    for (std::size_t i = 0; i < values->size(); ++i)
        if (platform::isEqualToNumber((*values)[i], value)) return i;
    return std::nullopt;
}

std::optional<std::string> STSpecifier::titleForCurrentValue(const Value& value) const {
    auto* values = multipleValues();
    auto* titles = multipleTitles();
    const std::size_t valueCount = values ? values->size() : 0;
    const std::size_t titleCount = titles ? titles->size() : 0;
    // Values pair with titles by position, so the lengths must match; this also means a found
    // index always has a title to index below.
    if (valueCount != titleCount) return std::nullopt;
    auto index = indexOfValue(value);
    if (!index) return std::nullopt;
    const Value& title = (*titles)[*index];
    std::optional<std::string> id = title.string() ? std::optional<std::string>(*title.string()) : std::nullopt;
    if (!id) return std::nullopt;  // a title that is no text has nothing to show
    // The title is used as a string id for the reader to localize; without a reader the raw title
    // is shown.
    if (auto reader = settingsReader()) return reader->titleForStringId(id);
    return id;
}

}  // namespace clipora
