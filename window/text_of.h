// Catalogue texts as Qt strings, for widgets.
#pragma once

#include "texts/texts.h"

#include <QString>

// The text of `key` in the current language.
inline QString text_of(std::string_view key, std::initializer_list<TextValue> values = {})
{
    return QString::fromStdString(t(key, values));
}
