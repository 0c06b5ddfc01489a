/*
 * Repacks a status's named arguments, in order, for `t`.
 */
#include "texts/status_text.h"

#include "texts/texts.h"

#include <vector>

std::string status_text(const Status& status)
{
    // Stays empty for a status without arguments.
    std::vector<TextValue> values;
    values.reserve(status.args.size());
    for (const auto& arg : status.args) values.emplace_back(arg.name, arg.value);
    return t(status.key, values);
}
