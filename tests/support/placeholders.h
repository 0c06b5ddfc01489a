// The {placeholders} of a catalogue text, for checking that every language keeps English's.
#pragma once

#include <regex>
#include <set>
#include <string>
#include <string_view>

inline std::multiset<std::string> placeholders(std::string_view text)
{
    static const std::regex brace(R"(\{[^{}]*\})");
    std::multiset<std::string> found;
    const std::string s(text);
    for (auto it = std::sregex_iterator(s.begin(), s.end(), brace); it != std::sregex_iterator(); ++it)
        found.insert(it->str());
    return found;
}
