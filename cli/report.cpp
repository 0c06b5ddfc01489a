// What both reporters say alike.
#include "cli/report.h"

#include <algorithm>

#include "texts/texts.h"

#include <cstdio>

std::string failure_message(const StageResult& result)
{
    // Blocks are counted from 1 for a person: block j of blocks 0..total is "j + 1 of total + 1".
    return cli_t(outcome_info(result.outcome).message_key,
                 {{"block", result.block + 1LL}, {"blocks", result.total + 1LL}, {"detail", result.detail}});
}

std::string usb_id_text(std::uint16_t id)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", id);
    return text;
}

std::string unit_result_text(const UnitRecord& unit)
{
    if (unit.result == "completed") return cli_t("cli_unit_completed");
    return cli_t("cli_unit_failed", {{"reason", unit.reason.value_or("")}});
}

std::string seconds_text(long long milliseconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(milliseconds) / 1000);
    return text;
}

void StationSummary::add(const UnitRecord& unit)
{
    count++;
    if (unit.result == "completed") {
        completed++;
    } else {
        const std::string reason = unit.reason.value_or("failed");
        auto found = std::find_if(failed.begin(), failed.end(), [&](const auto& f) { return f.first == reason; });
        if (found == failed.end())
            failed.emplace_back(reason, 1);
        else
            found->second++;
    }
    if (!tallied) units.push_back(unit);
}
