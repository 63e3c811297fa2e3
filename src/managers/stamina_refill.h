// The stamina refill of a march: when the game answers a march tap with its
// out-of-stamina dialog, the bot uses stamina items up to the account's
// refill target, goes back to the march screen and marches again.
//
// Runs on the bot's worker thread; a stop leaves it as BotStoppedException
// from the bot's stop-aware waits.
#pragma once

namespace talmyr {

class TalmyrBot;

// What the stamina step found after a march tap.
enum class StaminaOutcome {
    NoDialog,            // no out-of-stamina dialog: the march went out
    RefilledAndMarched,  // refilled, marched again, and the join was counted there
    Failed,              // the dialog was there, but the refill or the march again failed
};

struct StaminaRefill {
    StaminaOutcome outcome = StaminaOutcome::NoDialog;
    int consumed_stamina = 0;  // what the items gave, set with RefilledAndMarched
};

// Looks for the dialog on a new capture and, when it is there, refills and
// taps the march again. Logs the success line but counts nothing: the join
// and its cooldown are the caller's.
StaminaRefill refill_stamina_and_march(TalmyrBot& bot);

}  // namespace talmyr
