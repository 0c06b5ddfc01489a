// --check-release: a release verified as --release verifies it, and what it holds said, with
// nothing flashed and no device looked for.
#include "cli/client.h"
#include "cli/release/release.h"

#include "engine/trace.h"
#include "engine/utf8_text.h"
#include "outcomes/outcome_table.h"

// Checks the release, reports it and returns the exit code. Both branches only fill `end`, so a
// good release and a refused one finish through the same run_finished call.
int check_release_run(const FlashOptions& options, Output& output)
{
    const ReleaseCheck checked = check_release(options.check_release, options.trusted_keys);
    RunEnd end;
    if (checked.refusal.problem == ReleaseProblem::none) {
        const Release& release = checked.release;
        debug_print("Release", release.version, "verifies: signed with the key", printable_text(release.key),
                    "(" + release.key_id + ")");
        // The release is told before its images, the order Reporter sets. Reason and message stay
        // empty on this branch.
        output.release(release);
        output.images(release.facts);
        end.outcome = Outcome::verified;
    } else {
        // The word goes into the run's end for programs, the refusal's text for a person.
        const std::string_view word = release_problem_info(checked.refusal.problem).word;
        debug_print("Release refused:", options.check_release + ":", word);
        end.outcome = Outcome::bad_release;
        end.reason = std::string(word);
        end.message = refusal_text(checked.refusal);
    }
    // Set before run_finished, which is handed the whole RunEnd, so the code reported is the one
    // returned.
    end.exit_code = exit_status({end.outcome});
    output.run_finished(end);
    return end.exit_code;
}
