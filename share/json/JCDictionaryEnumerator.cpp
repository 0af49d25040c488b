/*
 * Hands out a dictionary's keys one by one in pair order, skipping removed pairs, while the shared
 * pointer it holds keeps the dictionary and its document alive.
 */
#include "share/json/JCDictionaryEnumerator.h"

#include <utility>

#include "share/json/JCDictionary.h"

namespace clipora {

JCDictionaryEnumerator::JCDictionaryEnumerator(std::shared_ptr<const JCDictionary> dictionary)
    : dictionary_(std::move(dictionary)) {}

const JCString* JCDictionaryEnumerator::nextObject() {
    if (!dictionary_) return nullptr;
    // next_ advances past removed pairs too, so each call resumes after the last key given; past
    // the end every call answers nullptr.
    while (next_ < dictionary_->entriesUsed()) {
        const JCHashTableEntry& entry = dictionary_->entryAt(next_++);
        if (entry.key) return entry.key;
    }
    return nullptr;
}

std::vector<const JCString*> JCDictionaryEnumerator::allObjects() {
    std::vector<const JCString*> keys;
    while (const JCString* key = nextObject()) keys.push_back(key);
    return keys;
}

}  // namespace clipora
