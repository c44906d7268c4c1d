#pragma once

// Delivering a listener's messages exactly once.
//
// Messages stay in the inbox; what has been delivered is the journal `delivered` beside it: one
// line per delivered message, its file name as printable_field() gives it, appended after the
// message's line has been written and flushed. A message is any regular file (links followed)
// in the inbox whose name ends in ".msg" and is not in the journal, whenever it arrived and
// whoever put it there. Each pass delivers them in name order, which for the names `send` gives
// is the order of sending.
//
// One deliverer at a time: a pass holds an exclusive lock on the journal from reading it to its
// last record. A listener killed between writing a message's line and recording it delivers
// that message again; nothing else is delivered twice. The journal is not synced to disk: after
// a crash of the machine its last records may be lost, and those messages come again.

#include "listener.hpp"

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>

namespace zell {

struct DeliveryOutcome {
    // Messages whose line was written and flushed and whose delivery was recorded.
    std::size_t delivered = 0;
    // Set when a pass stopped at a failure: what failed and what becomes of the message, for
    // stderr. The failed message counts as delivered only when its line was written but could
    // not be recorded, and is then delivered again.
    std::optional<std::string> failure;
};

// One pass: prints every undelivered message as "MESSAGE <name> <text>" (the name as
// printable_field() gives it, the text as printable() does) on
// `out`, flushing after each line, and records each in the journal. Stops at the first line
// that cannot be written or recorded. Does nothing while another deliverer holds the journal.
// Throws filesystem_error when the journal cannot be opened, read or sealed.
DeliveryOutcome deliver_new_messages(const ListenerPaths& paths, std::ostream& out);

}  // namespace zell
